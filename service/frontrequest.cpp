// The front's reading of one connection on the loop thread: TLS handshake,
// request head and body under their deadlines, and the refusals the front
// answers itself (431, 413, 400) before draining what the client still sends.
#include "service/connectionfront.h"

#include <cerrno>

#include <sys/epoll.h>
#include <sys/socket.h>

#include <openssl/err.h>

#include "service/frontconnection.h"
#include "service/requestbudget.h"

using Clock = std::chrono::steady_clock;

namespace {

// Bytes read from one connection per wake-up, so one fast sender cannot
// starve the others; level-triggered polling brings the loop back for more.
constexpr std::size_t kReadPerWakeup = 256 * 1024;
constexpr std::size_t kReadChunk = 16 * 1024;
// After a refusal the rest of the request is read and dropped for a moment,
// so the client sees the reply instead of a reset.
constexpr auto kDrainTime = std::chrono::milliseconds(1000);
constexpr std::size_t kDrainBytes = 1u << 20;

const char* StatusText(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

} // namespace

void ConnectionFront::Serve(Connection& connection, std::uint32_t events)
{
    if (connection.phase == Connection::Phase::Proxy) {
        if (!ReadProxyHeader(connection))
            return;
    }
    if (connection.phase == Connection::Phase::Handshake) {
        if (!Handshake(connection))
            return;
    }
    const int fd = connection.fd;
    const bool open = ReadAvailable(connection);
    if (connection.overBudget) {
        Refuse(connection, 503);
        return;
    }
    // Only a named balancer may say who the client is.
    const bool header = connection.phase == Connection::Phase::Head && connection.served == 0 &&
                        LooksLikeProxyHeader(connection.buffer.data(), connection.buffer.size());
    if (!open || header) {
        Close(fd);
        return;
    }
    Advance(connection);
}

// Takes the balancer's header off the socket, never a byte past it: behind
// it the TLS handshake reads the socket itself. Bytes of an unfinished header
// are kept in the buffer. True once the header is read and the client's
// address counted.
bool ConnectionFront::ReadProxyHeader(Connection& connection)
{
    char peeked[kMaxProxyHeaderBytes];
    std::string& seen = connection.buffer;
    const ssize_t got = ::recv(connection.fd, peeked, sizeof peeked - seen.size(), MSG_PEEK);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return false;
    if (got <= 0) {
        Close(connection.fd);
        return false;
    }
    const std::size_t before = seen.size();
    seen.append(peeked, static_cast<std::size_t>(got));
    ProxyHeader header;
    const ProxyResult result = ParseProxyHeader(seen.data(), seen.size(), header);
    if (result == ProxyResult::Malformed || (result == ProxyResult::NeedMore && seen.size() >= kMaxProxyHeaderBytes)) {
        Close(connection.fd);
        return false;
    }
    const std::size_t take = result == ProxyResult::Complete ? header.bytes - before : static_cast<std::size_t>(got);
    if (::recv(connection.fd, peeked, take, 0) != static_cast<ssize_t>(take)) {
        Close(connection.fd);
        return false;
    }
    if (result == ProxyResult::NeedMore)
        return false;
    seen.clear();
    if (!header.local) {
        connection.address = header.address;
        connection.port = header.port;
        if (!CountAddress(connection))
            return false;
    }
    connection.phase = connection.ssl ? Connection::Phase::Handshake : Connection::Phase::Head;
    return true;
}

bool ConnectionFront::Handshake(Connection& connection)
{
    ERR_clear_error();
    const int result = SSL_do_handshake(connection.ssl);
    if (result == 1) {
        connection.phase = Connection::Phase::Head;
        connection.deadline = Clock::now() + m_limits.headDeadline;
        Watch(connection, EPOLLIN);
        return true;
    }
    switch (SSL_get_error(connection.ssl, result)) {
    case SSL_ERROR_WANT_READ:
        Watch(connection, EPOLLIN);
        return false;
    case SSL_ERROR_WANT_WRITE:
        Watch(connection, EPOLLIN | EPOLLOUT);
        return false;
    default:
        Close(connection.fd);
        return false;
    }
}

// Reads what the socket has without blocking. False: close now (an error,
// or the peer closed before a complete request).
bool ConnectionFront::ReadAvailable(Connection& connection)
{
    char chunk[kReadChunk];
    std::size_t taken = 0;
    while (taken < kReadPerWakeup || (connection.ssl && SSL_pending(connection.ssl) > 0)) {
        ssize_t got = 0;
        if (connection.ssl) {
            ERR_clear_error();
            const int result = SSL_read(connection.ssl, chunk, sizeof chunk);
            if (result <= 0) {
                const int error = SSL_get_error(connection.ssl, result);
                if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
                    break;
                connection.peerClosed = true;
                break;
            }
            got = result;
        } else {
            got = ::recv(connection.fd, chunk, sizeof chunk, 0);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                break;
            if (got <= 0) {
                connection.peerClosed = true;
                break;
            }
        }
        taken += static_cast<std::size_t>(got);
        if (connection.phase == Connection::Phase::Draining) {
            connection.drained += static_cast<std::size_t>(got);
            if (connection.drained > kDrainBytes)
                return false;
            continue;
        }
        if (!connection.requestStarted) {
            // The head deadline counts from the first byte of the request.
            connection.requestStarted = true;
            if (connection.phase == Connection::Phase::Head)
                connection.deadline = Clock::now() + m_limits.headDeadline;
        }
        if (connection.phase == Connection::Phase::Body)
            connection.deadline = Clock::now() + m_limits.bodyIdle;
        if (!Reserve(connection, connection.buffer.size() + static_cast<std::size_t>(got))) {
            connection.overBudget = true;
            return true;
        }
        connection.buffer.append(chunk, static_cast<std::size_t>(got));
    }
    if (connection.phase == Connection::Phase::Draining)
        return !connection.peerClosed;
    // A client may send its request and close its side; answer it first.
    return !connection.peerClosed || !connection.buffer.empty();
}

void ConnectionFront::Advance(Connection& connection)
{
    if (connection.phase == Connection::Phase::Head) {
        switch (ReadRequestHead(connection.buffer, connection.head)) {
        case HeadResult::NeedMore:
            if (connection.peerClosed)
                Close(connection.fd);
            return;
        case HeadResult::TooLarge:
            Refuse(connection, 431);
            return;
        case HeadResult::Malformed:
            Refuse(connection, 400);
            return;
        case HeadResult::Complete:
            break;
        }
        RequestHead& head = connection.head;
        connection.bodyLimit = m_handlers.bodyLimit(head.method, head.path);
        if (!head.chunked && head.contentLength > connection.bodyLimit) {
            Refuse(connection, 413);
            return;
        }
        // The whole announced body is taken from the budget before the
        // client sends it, so a refusal comes at once.
        if (!head.chunked && !Reserve(connection, head.headBytes + head.contentLength)) {
            Refuse(connection, 503);
            return;
        }
        if (head.expectContinue) {
            const std::string stripped = WithoutExpectHeader(connection.buffer.substr(0, head.headBytes));
            connection.buffer.replace(0, head.headBytes, stripped);
            head.headBytes = stripped.size();
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            FrontStream stream(connection);
            if (stream.write(kContinue, sizeof kContinue - 1) < 0) {
                Close(connection.fd);
                return;
            }
        }
        connection.chunks = head.chunked ? std::make_unique<ChunkedBodyScanner>(connection.bodyLimit) : nullptr;
        connection.phase = Connection::Phase::Body;
        connection.deadline = Clock::now() + m_limits.bodyIdle;
    }
    if (connection.phase != Connection::Phase::Body)
        return;
    const RequestHead& head = connection.head;
    std::size_t end = 0;
    if (connection.chunks) {
        std::size_t bodyEnd = 0;
        const std::string& buffer = connection.buffer;
        switch (connection.chunks->Scan(buffer.data() + head.headBytes, buffer.size() - head.headBytes, bodyEnd)) {
        case ChunkedBodyScanner::Result::NeedMore:
            if (connection.peerClosed)
                Close(connection.fd);
            return;
        case ChunkedBodyScanner::Result::TooLarge:
            Refuse(connection, 413);
            return;
        case ChunkedBodyScanner::Result::Malformed:
            Refuse(connection, 400);
            return;
        case ChunkedBodyScanner::Result::Complete:
            end = head.headBytes + bodyEnd;
            break;
        }
    } else {
        end = head.headBytes + static_cast<std::size_t>(head.contentLength);
        if (connection.buffer.size() < end) {
            if (connection.peerClosed)
                Close(connection.fd);
            return;
        }
    }
    Dispatch(connection, end);
}

void ConnectionFront::Refuse(Connection& connection, int status)
{
    const std::string body = m_handlers.refusal(status, connection.head.method, connection.head.path, connection.address);
    // A full budget passes: the client may try again in a moment.
    const char* retry = status == 503 ? "\r\nRetry-After: 1" : "";
    std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) +
                        "\r\nContent-Type: application/x-msgpack\r\nContent-Length: " + std::to_string(body.size()) +
                        retry + "\r\nConnection: close\r\n\r\n" + body;
    // Best effort without blocking the loop: a fresh reply this small fits
    // the socket's buffer.
    bool sent = false;
    if (connection.ssl) {
        ERR_clear_error();
        sent = SSL_write(connection.ssl, reply.data(), static_cast<int>(reply.size())) == static_cast<int>(reply.size());
        if (sent)
            SSL_shutdown(connection.ssl);
    } else {
        sent = ::send(connection.fd, reply.data(), reply.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(reply.size());
        if (sent)
            ::shutdown(connection.fd, SHUT_WR);
    }
    if (!sent || connection.peerClosed) {
        Close(connection.fd);
        return;
    }
    connection.buffer.clear();
    connection.buffer.shrink_to_fit();
    Release(connection, 0);
    connection.overBudget = false;
    connection.chunks.reset();
    connection.phase = Connection::Phase::Draining;
    connection.deadline = Clock::now() + kDrainTime;
}

bool ConnectionFront::Reserve(Connection& connection, std::uint64_t bytes)
{
    if (bytes <= connection.reserved)
        return true;
    if (!m_limits.budget->Reserve(bytes - connection.reserved))
        return false;
    connection.reserved = bytes;
    return true;
}

void ConnectionFront::Release(Connection& connection, std::uint64_t bytes)
{
    if (bytes >= connection.reserved)
        return;
    m_limits.budget->Release(connection.reserved - bytes);
    connection.reserved = bytes;
}
