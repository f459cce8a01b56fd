/*
 * Drives one client connection over a plain socket, with OpenSSL on top when asked, so that a test
 * decides what goes out and sees how the server ends the connection. The order is Connect,
 * StartTls if wanted, then Send and the reading calls; Connect first closes what an earlier use
 * left. A null m_ssl selects the plain path in Send and Read. ReadResponse and ClosedWithin both
 * loop over Read and pass it the time left until their own deadline, so a server that trickles
 * bytes cannot stretch the wait.
 */
#include "tests/service/rawclient.h"

#include <algorithm>
#include <cctype>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>

RawClient::~RawClient()
{
    Close();
}

// Works from any state, also after a Connect or StartTls that stopped halfway, and may be repeated
// because the members are reset. SSL_free does not close a descriptor set with SSL_set_fd, so that
// is done here. No TLS closing message is sent; the server just sees the socket end.
void RawClient::Close()
{
    if (m_ssl)
        SSL_free(m_ssl);
    if (m_context)
        SSL_CTX_free(m_context);
    if (m_fd >= 0)
        ::close(m_fd);
    m_ssl = nullptr;
    m_context = nullptr;
    m_fd = -1;
}

bool RawClient::Connect(int port, const std::string& source)
{
    Close();
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    // The port stays zero, so the system picks a free one; only the source address is fixed.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    // The bind has to come before the connect, which would otherwise choose the source address
    // itself. After a failure the socket stays in m_fd until Close.
    return ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
           ::connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
}

// Needs a connected socket. The context is set up completely before SSL_new, because the new
// object takes its settings over at that moment. When a step fails, the objects made so far stay
// in the members for Close to free.
bool RawClient::StartTls(const TlsOptions& options)
{
    m_context = SSL_CTX_new(TLS_client_method());
    if (!m_context)
        return false;
    if (options.maxVersion)
        SSL_CTX_set_max_proto_version(m_context, options.maxVersion);
    // This list governs TLS 1.2 and older only; the TLS 1.3 suites are set elsewhere in OpenSSL.
    // The call fails if no cipher in the list can be used.
    if (!options.cipherList.empty() && SSL_CTX_set_cipher_list(m_context, options.cipherList.c_str()) != 1)
        return false;
    if (!options.caPath.empty()) {
        SSL_CTX_load_verify_locations(m_context, options.caPath.c_str(), nullptr);
        // With SSL_VERIFY_PEER the handshake itself fails when the server's certificate does not
        // lead to the given CA.
        SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
    }
    m_ssl = SSL_new(m_context);
    if (!m_ssl || SSL_set_fd(m_ssl, m_fd) != 1)
        return false;
    SSL_set_tlsext_host_name(m_ssl, "localhost");
    // The socket still blocks during the handshake, so a silent server would hang SSL_connect. The
    // limit applies to each receive, not to the handshake as a whole.
    timeval timeout{10, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ERR_clear_error();
    const bool ok = SSL_connect(m_ssl) == 1;
    ERR_clear_error();
    // From here on reads wait in poll() with the caller's time limit, never
    // inside OpenSSL.
    if (ok)
        fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    return ok;
}

bool RawClient::Send(const std::string& bytes)
{
    if (m_ssl) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // SSL_get_error also looks at the thread's error queue, so an old entry there could
            // make it misjudge this call.
            ERR_clear_error();
            const int wrote = SSL_write(m_ssl, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
            if (wrote > 0) {
                sent += static_cast<std::size_t>(wrote);
                continue;
            }
            const int error = SSL_get_error(m_ssl, wrote);
            // TLS may have to read before it can go on writing, so both directions are waited for.
            // The next SSL_write then repeats the same bytes and length, as OpenSSL requires,
            // because sent has not changed.
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                return false;
            pollfd wait{m_fd, static_cast<short>(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
            if (::poll(&wait, 1, 10000) <= 0)
                return false;
        }
        return true;
    }
    // The plain socket blocks, so one send takes all the bytes or fails. MSG_NOSIGNAL turns a
    // write to a closed connection into an error where SIGPIPE would end the test program.
    return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

long RawClient::Read(char* buffer, std::size_t size, std::chrono::milliseconds timeout, bool& timedOut)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    timedOut = false;
    for (;;) {
        // Bytes that OpenSSL has already decrypted no longer show on the socket; polling for them
        // could wait until the time-out with data at hand.
        if (!m_ssl || SSL_pending(m_ssl) == 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd wait{m_fd, POLLIN, 0};
            // Clamped at zero, because a negative time would make poll wait without end.
            const int ready = ::poll(&wait, 1, static_cast<int>(std::max<long long>(0, left.count())));
            if (ready == 0) {
                timedOut = true;
                return -1;
            }
            if (ready < 0)
                return -1;
        }
        if (!m_ssl) {
            const ssize_t got = ::recv(m_fd, buffer, size, 0);
            // A reset counts as the end of the stream, like an orderly close.
            return got < 0 && errno == ECONNRESET ? 0 : static_cast<long>(got);
        }
        ERR_clear_error();
        const int got = SSL_read(m_ssl, buffer, static_cast<int>(size));
        if (got > 0)
            return got;
        const int error = SSL_get_error(m_ssl, got);
        ERR_clear_error();
        // Session tickets and other records without data: wait on.
        if (error == SSL_ERROR_WANT_READ)
            continue;
        // The stream can end with a TLS closing message, without one, or with a reset; callers get
        // 0 for each.
        if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && (errno == 0 || errno == ECONNRESET)))
            return 0;
        return -1;
    }
}

// Collects bytes until the head is complete, takes the length from it and reads on to that length,
// or to the end of the stream if there is none. A chunked body is not decoded. Without a full head
// the status stays 0 and the body empty.
RawResponse RawClient::ReadResponse(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    RawResponse response;
    std::string bytes;
    std::size_t headEnd = std::string::npos;
    std::size_t wanted = std::string::npos;
    char buffer[16384];
    for (;;) {
        if (headEnd == std::string::npos && (headEnd = bytes.find("\r\n\r\n")) != std::string::npos) {
            headEnd += 4;
            std::size_t at = bytes.find("\r\n");
            const std::string statusLine = bytes.substr(0, at);
            // In "HTTP/1.1 200 OK" the code starts at offset 9. A line of 12 characters or fewer
            // leaves the status at 0.
            if (statusLine.size() > 12)
                response.status = std::atoi(statusLine.c_str() + 9);
            // at is the line break before the next header, and headEnd - 2 is where the blank line
            // starts. For "HTTP/1.1 200 OK", "A: b" and the blank line, at is 15 and headEnd 25:
            // 17 < 23 reads "A: b", then at is 21 and 23 < 23 ends the loop.
            while (at + 2 < headEnd - 2) {
                const std::size_t next = bytes.find("\r\n", at + 2);
                const std::string line = bytes.substr(at + 2, next - at - 2);
                const std::size_t colon = line.find(':');
                std::string name = line.substr(0, colon);
                std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
                std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
                value.erase(0, value.find_first_not_of(' '));
                // When a name comes twice, the later value replaces the earlier one.
                response.headers[name] = value;
                at = next;
            }
            if (response.headers.count("content-length"))
                wanted = headEnd + std::stoull(response.headers["content-length"]);
        }
        if (wanted != std::string::npos && bytes.size() >= wanted)
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        bool timedOut = false;
        const long got = left.count() > 0 ? Read(buffer, sizeof buffer, left, timedOut) : -1;
        if (got <= 0) {
            response.closed = got == 0 || !timedOut;
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    // Bytes beyond the announced length are dropped with the local buffer; a body cut short is
    // returned as far as it came.
    if (headEnd != std::string::npos)
        response.body = bytes.substr(headEnd, wanted == std::string::npos ? std::string::npos : wanted - headEnd);
    return response;
}

// Data that is still under way must be read off first, since the end of the stream comes only
// after it.
bool RawClient::ClosedWithin(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        bool timedOut = false;
        const long got = Read(buffer, sizeof buffer, std::max(left, std::chrono::milliseconds(0)), timedOut);
        if (got > 0)
            continue;
        // An error other than a time-out also counts as closed.
        return !timedOut;
    }
}

// poll also reports the end of the stream as readable, so a connection the server has closed gives
// true as well.
bool RawClient::ReadableWithin(std::chrono::milliseconds timeout)
{
    pollfd wait{m_fd, POLLIN, 0};
    return ::poll(&wait, 1, static_cast<int>(timeout.count())) == 1 && (wait.revents & POLLIN);
}

// Lines in extraHeaders must each bring their own line break, as they are put in unchanged. A POST
// without a body still gets Content-Length: 0, while other methods without a body get neither a
// type nor a length.
std::string RawRequest(const std::string& method, const std::string& target, const std::string& body,
                       const std::string& contentType, const std::string& extraHeaders)
{
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders;
    if (!body.empty() || method == "POST")
        request += "Content-Type: " + contentType + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return request + "\r\n" + body;
}
