#include "service/connectionfront.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <openssl/err.h>

#include "service/requestframe.h"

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
// A worker's write waits at most this long for the socket to take more.
constexpr int kWriteWaitMs = 10000;
constexpr auto kSweepInterval = std::chrono::milliseconds(50);

const char* StatusText(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
    }
}

std::string AddressText(const sockaddr_storage& address, int& port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    return text;
}

} // namespace

struct ConnectionFront::Connection {
    enum class Phase { Handshake, Head, Body, Draining };

    int fd = -1;
    SSL* ssl = nullptr;
    std::string address;
    int port = 0;
    Phase phase = Phase::Head;
    Clock::time_point deadline;
    bool requestStarted = false; // a byte of the next request has arrived
    bool peerClosed = false;
    std::string buffer;          // received, not yet handed to a worker
    RequestHead head;
    std::unique_ptr<ChunkedBodyScanner> chunks;
    std::uint64_t bodyLimit = 0;
    std::size_t drained = 0;
    int served = 0;
    // Set by the worker: the request handed over, and whether to close.
    std::string request;
    bool closeAfterAnswer = false;
};

namespace {

// One complete request read from memory; the reply goes straight to the
// socket, waiting for it to drain when it is full.
class FrontStream : public httplib::Stream {
public:
    explicit FrontStream(ConnectionFront::Connection& connection) : m_connection(connection) {}

    bool is_readable() const override { return m_offset < m_connection.request.size(); }
    bool is_writable() const override { return !m_failed; }

    ssize_t read(char* ptr, size_t size) override
    {
        const std::size_t count = std::min(size, m_connection.request.size() - m_offset);
        std::memcpy(ptr, m_connection.request.data() + m_offset, count);
        m_offset += count;
        return static_cast<ssize_t>(count);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        std::size_t written = 0;
        while (written < size && !m_failed) {
            const ssize_t sent = WriteOnce(ptr + written, size - written);
            if (sent > 0)
                written += static_cast<std::size_t>(sent);
        }
        return m_failed ? -1 : static_cast<ssize_t>(written);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        ip = m_connection.address;
        port = m_connection.port;
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        port = 0;
        ip.clear();
        if (getsockname(m_connection.fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            ip = AddressText(address, port);
    }

    socket_t socket() const override { return m_connection.fd; }

    bool Failed() const { return m_failed; }

private:
    // One write attempt; waits for the socket when it is full. Returns the
    // bytes taken (0 after a wait) and sets m_failed on errors.
    ssize_t WriteOnce(const char* ptr, std::size_t size)
    {
        short waitFor = POLLOUT;
        if (m_connection.ssl) {
            ERR_clear_error();
            const int sent = SSL_write(m_connection.ssl, ptr, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
            if (sent > 0)
                return sent;
            const int error = SSL_get_error(m_connection.ssl, sent);
            if (error == SSL_ERROR_WANT_READ)
                waitFor = POLLIN;
            else if (error != SSL_ERROR_WANT_WRITE)
                return Fail();
        } else {
            const ssize_t sent = ::send(m_connection.fd, ptr, size, MSG_NOSIGNAL);
            if (sent > 0)
                return sent;
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return Fail();
        }
        pollfd wait{m_connection.fd, waitFor, 0};
        if (::poll(&wait, 1, kWriteWaitMs) <= 0 || (wait.revents & (POLLERR | POLLHUP | POLLNVAL)))
            return Fail();
        return 0;
    }

    ssize_t Fail()
    {
        m_failed = true;
        return -1;
    }

    ConnectionFront::Connection& m_connection;
    std::size_t m_offset = 0;
    bool m_failed = false;
};

} // namespace

ConnectionFront::ConnectionFront(FrontLimits limits, FrontHandlers handlers, SSL_CTX* tls)
    : m_limits(limits), m_handlers(std::move(handlers)), m_tls(tls)
{
}

ConnectionFront::~ConnectionFront()
{
    Stop();
    if (m_listener >= 0)
        ::close(m_listener);
}

int ConnectionFront::Bind(const std::string& host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return -1;
    for (addrinfo* at = found; at && m_listener < 0; at = at->ai_next) {
        const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
        if (fd < 0)
            continue;
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, at->ai_addr, at->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0)
            m_listener = fd;
        else
            ::close(fd);
    }
    freeaddrinfo(found);
    if (m_listener < 0)
        return -1;
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    int boundPort = -1;
    if (getsockname(m_listener, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
        AddressText(bound, boundPort);
    return boundPort;
}

bool ConnectionFront::Start()
{
    if (m_listener < 0 || m_thread.joinable())
        return false;
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_epoll < 0 || m_wake < 0)
        return false;
    epoll_event listen{};
    listen.events = EPOLLIN;
    listen.data.fd = m_listener;
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = m_wake;
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listener, &listen) != 0 ||
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &wake) != 0)
        return false;
    m_workers = std::make_unique<httplib::ThreadPool>(static_cast<std::size_t>(std::max(1, m_limits.workers)));
    m_running = true;
    m_thread = std::thread([this] { Loop(); });
    return true;
}

bool ConnectionFront::Running() const
{
    return m_running;
}

void ConnectionFront::Stop()
{
    if (!m_thread.joinable())
        return;
    m_stopRequested = true;
    const std::uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
    m_thread.join();
    // The loop has closed what it held; workers finish their replies (a
    // stalled reader gets its write time-out) and hand back the rest.
    m_workers->shutdown();
    TakeBackReturned();
    for (auto& entry : m_connections) {
        if (entry.second->ssl)
            SSL_free(entry.second->ssl);
        ::close(entry.first);
    }
    m_connections.clear();
    ::close(m_epoll);
    ::close(m_wake);
    m_epoll = m_wake = -1;
    m_running = false;
}

void ConnectionFront::Loop()
{
    std::vector<epoll_event> events(256);
    Clock::time_point nextSweep = Clock::now() + kSweepInterval;
    while (!m_stopRequested) {
        const int count = epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()),
                                     static_cast<int>(kSweepInterval.count()));
        if (count < 0 && errno != EINTR)
            break;
        for (int i = 0; i < count; ++i) {
            const int fd = events[i].data.fd;
            if (fd == m_listener) {
                Accept();
            } else if (fd == m_wake) {
                std::uint64_t ignored = 0;
                (void)!::read(m_wake, &ignored, sizeof ignored);
                TakeBackReturned();
            } else {
                const auto found = m_connections.find(fd);
                if (found != m_connections.end())
                    Serve(*found->second, events[i].events);
            }
        }
        if (Clock::now() >= nextSweep) {
            ExpireDeadlines();
            nextSweep = Clock::now() + kSweepInterval;
        }
    }
    // Close what the loop holds; busy connections come back through
    // m_returned after the workers end.
    std::vector<int> open;
    for (const auto& entry : m_connections)
        open.push_back(entry.first);
    for (int fd : open)
        Close(fd);
    m_running = false;
}

void ConnectionFront::Accept()
{
    for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(m_listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return; // EAGAIN, or out of descriptors: the sweep comes back
        int port = 0;
        const std::string address = AddressText(peer, port);
        std::size_t& fromAddress = m_perAddress[address];
        if (fromAddress >= m_limits.connectionsPerAddress ||
            m_connections.size() + m_busy >= m_limits.connections) {
            if (fromAddress == 0)
                m_perAddress.erase(address);
            ::close(fd);
            continue;
        }
        const int yes = 1;
        // Headers and body go out in separate writes; with Nagle's algorithm
        // the body would wait for the client's delayed ACK.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        connection->address = address;
        connection->port = port;
        connection->deadline = Clock::now() + m_limits.headDeadline;
        bool ready = true;
        if (m_tls) {
            connection->ssl = SSL_new(m_tls);
            ready = connection->ssl && SSL_set_fd(connection->ssl, fd) == 1;
            if (ready)
                SSL_set_accept_state(connection->ssl);
            connection->phase = Connection::Phase::Handshake;
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (!ready || epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
            if (connection->ssl)
                SSL_free(connection->ssl);
            ::close(fd);
            if (fromAddress == 0)
                m_perAddress.erase(address);
            continue;
        }
        ++fromAddress;
        m_connections[fd] = std::move(connection);
    }
}

void ConnectionFront::Watch(Connection& connection, std::uint32_t events)
{
    epoll_event event{};
    event.events = events;
    event.data.fd = connection.fd;
    epoll_ctl(m_epoll, EPOLL_CTL_MOD, connection.fd, &event);
}

void ConnectionFront::Serve(Connection& connection, std::uint32_t events)
{
    if (connection.phase == Connection::Phase::Handshake) {
        if (!Handshake(connection))
            return;
    }
    const int fd = connection.fd;
    const bool open = ReadAvailable(connection);
    if (!open) {
        Close(fd);
        return;
    }
    Advance(connection);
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
    const std::string body = m_handlers.refusal(status, connection.head.method, connection.head.path);
    std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) +
                        "\r\nContent-Type: application/x-msgpack\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body;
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
    connection.chunks.reset();
    connection.phase = Connection::Phase::Draining;
    connection.deadline = Clock::now() + kDrainTime;
}

void ConnectionFront::Dispatch(Connection& connection, std::size_t requestBytes)
{
    const int fd = connection.fd;
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    auto found = m_connections.find(fd);
    std::unique_ptr<Connection> owned = std::move(found->second);
    m_connections.erase(found);
    owned->request = owned->buffer.substr(0, requestBytes);
    owned->buffer.erase(0, requestBytes);
    owned->chunks.reset();
    owned->head = RequestHead();
    owned->phase = Connection::Phase::Head;
    owned->requestStarted = !owned->buffer.empty();
    ++m_busy;
    const bool closeAfter = owned->peerClosed || owned->served + 1 >= m_limits.keepAliveRequests;
    Connection* raw = owned.release();
    m_workers->enqueue([this, raw, closeAfter] {
        std::unique_ptr<Connection> connection(raw);
        FrontStream stream(*connection);
        bool closed = false;
        m_handlers.answer(stream, closeAfter || m_stopRequested, closed);
        ++connection->served;
        connection->closeAfterAnswer = closed || closeAfter || stream.Failed();
        connection->request.clear();
        connection->request.shrink_to_fit();
        {
            std::lock_guard<std::mutex> lock(m_returnedLock);
            m_returned.push_back(std::move(connection));
        }
        const std::uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
    });
}

void ConnectionFront::TakeBackReturned()
{
    std::vector<std::unique_ptr<Connection>> returned;
    {
        std::lock_guard<std::mutex> lock(m_returnedLock);
        returned.swap(m_returned);
    }
    for (auto& connection : returned) {
        --m_busy;
        const int fd = connection->fd;
        const bool close = connection->closeAfterAnswer || m_stopRequested;
        connection->deadline = Clock::now() + (connection->requestStarted ? m_limits.headDeadline : m_limits.keepAliveIdle);
        Connection& kept = *connection;
        m_connections[fd] = std::move(connection);
        if (close) {
            Close(fd);
            continue;
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
            Close(fd);
            continue;
        }
        // A request that came in behind the last one is answered now.
        if (!kept.buffer.empty())
            Advance(kept);
    }
}

void ConnectionFront::Close(int fd)
{
    const auto found = m_connections.find(fd);
    if (found == m_connections.end())
        return;
    Connection& connection = *found->second;
    if (m_epoll >= 0)
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    if (connection.ssl) {
        if (connection.phase != Connection::Phase::Handshake && connection.phase != Connection::Phase::Draining)
            SSL_shutdown(connection.ssl);
        SSL_free(connection.ssl);
    }
    ::close(fd);
    const auto counted = m_perAddress.find(connection.address);
    if (counted != m_perAddress.end() && --counted->second == 0)
        m_perAddress.erase(counted);
    m_connections.erase(found);
}

void ConnectionFront::ExpireDeadlines()
{
    const Clock::time_point now = Clock::now();
    std::vector<int> expired;
    for (const auto& entry : m_connections) {
        if (now >= entry.second->deadline)
            expired.push_back(entry.first);
    }
    for (int fd : expired)
        Close(fd);
}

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
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return context;
}
