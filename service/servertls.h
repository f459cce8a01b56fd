#pragma once
// The TLS settings of the service's HTTPS listener.

#include <string>

#include <openssl/ssl.h>

// An SSL_CTX for the HTTPS listener: TLS 1.2 with ECDHE and AEAD suites only,
// and TLS 1.3. nullptr when the files do not load.
SSL_CTX* MakeServerTlsContext(const std::string& certPath, const std::string& keyPath);
