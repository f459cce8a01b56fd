/*
 * Builds the server-side OpenSSL context from a certificate chain and a key file; the caller gets
 * a context it must free, or nullptr with nothing left allocated.
 */
#include "service/servertls.h"

SSL_CTX* MakeServerTlsContext(const std::string& certPath, const std::string& keyPath)
{
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context)
        return nullptr;
    // TLS 1.2 only with forward-secret key exchange and authenticated
    // encryption; TLS 1.3 suites all are both.
    const bool configured =
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
        SSL_CTX_set_cipher_list(context, "ECDHE+AESGCM:ECDHE+CHACHA20") == 1 &&
        SSL_CTX_use_certificate_chain_file(context, certPath.c_str()) == 1 &&
        SSL_CTX_use_PrivateKey_file(context, keyPath.c_str(), SSL_FILETYPE_PEM) == 1 &&
        SSL_CTX_check_private_key(context) == 1;
    if (!configured) {
        SSL_CTX_free(context);
        return nullptr;
    }
    SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // A write may end after part of the buffer, and a retry may pass the same bytes from another
    // address; without the second mode OpenSSL fails such a retry.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return context;
}
