#pragma once
// A byte-level client for the attack cases: plain TCP or TLS over loopback,
// from a chosen loopback source address (127.0.0.0/8 all reaches the local
// machine), so one test can play many client addresses.

#include <chrono>
#include <map>
#include <string>

#include <openssl/ssl.h>

struct RawResponse {
    int status = 0;                            // 0: no status line arrived
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    bool closed = false;                       // the server closed the connection

    // The value of a header (name in lower case); empty when absent.
    std::string Header(const std::string& name) const
    {
        const auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

struct TlsOptions {
    std::string caPath;        // empty: the server is not verified
    std::string cipherList;    // TLS 1.2 suites to offer; empty: OpenSSL's default
    int maxVersion = 0;        // e.g. TLS1_2_VERSION; 0: the newest
};

class RawClient {
public:
    RawClient() = default;
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connect(int port, const std::string& source = "127.0.0.1");
    // A full TLS handshake; false when the server refuses it.
    bool StartTls(const TlsOptions& options = TlsOptions());
    bool Send(const std::string& bytes);
    // One response: head, then Content-Length bytes (or up to the close).
    RawResponse ReadResponse(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // True when the server closes the connection (end of stream or reset)
    // within the time; what arrives meanwhile is dropped.
    bool ClosedWithin(std::chrono::milliseconds timeout);
    // True when bytes wait to be read within the time (plain connections;
    // nothing is read).
    bool ReadableWithin(std::chrono::milliseconds timeout);
    void Close();

private:
    // Bytes read within the time; 0 at the end of the stream, -1 on an
    // error or time-out (timedOut tells which).
    long Read(char* buffer, std::size_t size, std::chrono::milliseconds timeout, bool& timedOut);

    int m_fd = -1;
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
};

// A complete request with Content-Length.
std::string RawRequest(const std::string& method, const std::string& target, const std::string& body = std::string(),
                       const std::string& contentType = "application/x-msgpack", const std::string& extraHeaders = "");
