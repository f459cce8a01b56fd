/*
 * Runs an epoll loop on one thread that accepts clients, holds their sockets between requests and
 * lends a connection to a worker for one answer. A connection has one owner at a time:
 * m_connections while the loop reads it, the worker while it is answered, then m_returned until
 * the loop takes it back. That is why the connection map and the address counts need no lock,
 * while m_returned has a mutex and an eventfd to wake the loop. The calls go Bind, Start, Stop,
 * and Stop joins the loop before touching its state.
 */
#include "service/connectionfront.h"

#include <algorithm>
#include <cerrno>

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

#include "service/frontconnection.h"
#include "service/processors.h"
#include "service/requestbudget.h"

using Clock = std::chrono::steady_clock;

namespace {

// How often the loop closes connections whose deadline passed.
constexpr auto kSweepInterval = std::chrono::milliseconds(50);

std::size_t QuickWorkerCount(int asked)
{
    if (asked > 0)
        return static_cast<std::size_t>(asked);
    // With no number asked for, 1 processor gives 4 workers and 8 give 16.
    return std::max(4u, 2 * UsableProcessors());
}

} // namespace

ConnectionFront::ConnectionFront(FrontLimits limits, FrontHandlers handlers, SSL_CTX* tls)
    : m_limits(limits), m_handlers(std::move(handlers)), m_tls(tls)
{
    if (!m_limits.budget)
        m_limits.budget = std::make_shared<RequestBudget>(DefaultRequestBudget());
}

ConnectionFront::~ConnectionFront()
{
    // The loop and the workers use the members, so they must have ended before any are destroyed.
    // Stop returns at once if the loop was never started.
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
    // Tries the resolved addresses in order and keeps the first that both binds and listens; a
    // failed one is closed before the next.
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
    // Asks the socket for its port, because with port 0 the system has picked one.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    int boundPort = -1;
    if (getsockname(m_listener, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
        AddressText(bound, boundPort);
    return boundPort;
}

bool ConnectionFront::Start()
{
    // Needs a successful Bind first, and refuses a second start while the loop thread is still
    // joinable.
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
    m_quickWorkers = std::make_unique<httplib::ThreadPool>(QuickWorkerCount(m_limits.quickWorkers));
    // Set before the thread exists: Loop clears it when it ends, and setting it afterwards could
    // overwrite that.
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
    // The flag goes up before the wake-up, so the loop sees it as soon as epoll_wait returns.
    m_stopRequested = true;
    const std::uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
    m_thread.join();
    // The loop has closed what it held; workers finish their replies (a
    // stalled reader gets its write time-out) and hand back the rest.
    m_workers->shutdown();
    m_quickWorkers->shutdown();
    // Runs after both pools have ended, so nothing more can be added to m_returned. As a stop was
    // requested, each connection taken back is closed.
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
        m_heartbeat = Clock::now().time_since_epoch().count();
        // The time-out equals the sweep interval, so deadlines are checked even when no socket has
        // anything to report.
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
                // Looked up again for each event, since an earlier event of the same batch may
                // have closed this connection.
                const auto found = m_connections.find(fd);
                if (found != m_connections.end())
                    Serve(*found->second, events[i].events);
            }
        }
        // Goes by the clock and not by an epoll time-out, which a busy loop might not reach.
        if (Clock::now() >= nextSweep) {
            ExpireDeadlines();
            nextSweep = Clock::now() + kSweepInterval;
        }
    }
    // Close what the loop holds; busy connections come back through
    // m_returned after the workers end.
    std::vector<int> open;
    // The descriptors are copied first because Close erases from the map being walked.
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
        // Connections with a worker are not in the map, so they are added: 4000 waiting and 96
        // busy reach a limit of 4096, and the next client is closed.
        if (m_connections.size() + m_busy >= m_limits.connections) {
            ::close(fd);
            continue;
        }
        const int yes = 1;
        // Headers and body go out in separate writes; with Nagle's algorithm
        // the body would wait for the client's delayed ACK.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        connection->address = AddressText(peer, connection->port);
        connection->deadline = Clock::now() + m_limits.headDeadline;
        // A balancer's connection is counted once its header names the
        // client; the header, then the TLS handshake, share one deadline.
        const bool balancer = AnyRangeContains(m_limits.proxyFrom, peer);
        bool ready = true;
        if (SSL_CTX* tls = m_tls.load()) {
            connection->ssl = SSL_new(tls);
            ready = connection->ssl && SSL_set_fd(connection->ssl, fd) == 1;
            if (ready)
                SSL_set_accept_state(connection->ssl);
            connection->phase = Connection::Phase::Handshake;
        }
        // Overrides the Handshake phase set above: the PROXY header comes in plain bytes ahead of
        // TLS. ReadProxyHeader moves on to Handshake when ssl is set.
        if (balancer)
            connection->phase = Connection::Phase::Proxy;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        Connection& added = *connection;
        // Stored even if the TLS setup failed, because Close finds the connection through the map
        // and frees its ssl and socket there.
        m_connections[fd] = std::move(connection);
        if (!ready || epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0)
            Close(fd);
        else if (!balancer)
            CountAddress(added);
    }
}

bool ConnectionFront::CountAddress(Connection& connection)
{
    // Creates a zero entry for a new address. With a cap of 64 the 65th connection is closed; with
    // a cap of 0 the new entry is removed again.
    std::size_t& fromAddress = m_perAddress[connection.address];
    if (fromAddress >= m_limits.connectionsPerAddress) {
        if (fromAddress == 0)
            m_perAddress.erase(connection.address);
        if (m_handlers.capRefused)
            m_handlers.capRefused();
        Close(connection.fd);
        return false;
    }
    // The count stays up while a worker holds the connection; Close lowers it, and only if counted
    // is set.
    ++fromAddress;
    connection.counted = true;
    return true;
}

void ConnectionFront::Watch(Connection& connection, std::uint32_t events)
{
    // EPOLL_CTL_MOD replaces the whole event mask, so events must name everything still wanted.
    epoll_event event{};
    event.events = events;
    event.data.fd = connection.fd;
    epoll_ctl(m_epoll, EPOLL_CTL_MOD, connection.fd, &event);
}

void ConnectionFront::Dispatch(Connection& connection, std::size_t requestBytes)
{
    const int fd = connection.fd;
    // Taken out of epoll so that the loop does not read the socket while a worker is writing to
    // it. The descriptor stays open, so accept4 cannot hand out the same number meanwhile.
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    auto found = m_connections.find(fd);
    std::unique_ptr<Connection> owned = std::move(found->second);
    m_connections.erase(found);
    // Still counted in the connection's share of the budget until the
    // worker hands it back. The usual single request moves without a copy.
    if (requestBytes == owned->buffer.size()) {
        owned->request.swap(owned->buffer);
        owned->buffer.clear();
    } else {
        // Bytes behind the request stay for the next one: of 700 buffered bytes with a 500-byte
        // request, 200 remain and requestStarted becomes true.
        owned->request = owned->buffer.substr(0, requestBytes);
        owned->buffer.erase(0, requestBytes);
    }
    owned->chunks.reset();
    const std::string method = std::move(owned->head.method);
    const std::string path = std::move(owned->head.path);
    owned->head = RequestHead();
    owned->phase = Connection::Phase::Head;
    owned->requestStarted = !owned->buffer.empty();
    ++m_busy;
    // With a limit of 100, the request that finds served at 99 is the last on its connection.
    const bool closeAfter = owned->peerClosed || owned->served + 1 >= m_limits.keepAliveRequests || m_draining;
    httplib::ThreadPool& lane = m_handlers.quick && m_handlers.quick(method, path) ? *m_quickWorkers : *m_workers;
    // The pool's job is a std::function, which must be copyable, so the lambda carries a raw
    // pointer and takes ownership again when it runs.
    Connection* raw = owned.release();
    lane.enqueue([this, raw, closeAfter] {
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
        // Written after the push, so the loop finds the connection in m_returned when it wakes.
        const std::uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
    });
}

void ConnectionFront::TakeBackReturned()
{
    // Swapped out under the lock and handled outside it, so workers can hand back more while
    // connections are closed or advanced.
    std::vector<std::unique_ptr<Connection>> returned;
    {
        std::lock_guard<std::mutex> lock(m_returnedLock);
        returned.swap(m_returned);
    }
    for (auto& connection : returned) {
        --m_busy;
        const int fd = connection->fd;
        const bool close = connection->closeAfterAnswer || m_stopRequested;
        // Gives back the answered request's bytes and keeps the share for what is still in the
        // buffer.
        Release(*connection, connection->buffer.size());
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
        // SSL_shutdown is valid only after a finished handshake; for a Draining connection, Refuse
        // has already called it.
        if (connection.phase == Connection::Phase::Head || connection.phase == Connection::Phase::Body)
            SSL_shutdown(connection.ssl);
        SSL_free(connection.ssl);
    }
    ::close(fd);
    Release(connection, 0);
    const auto counted = connection.counted ? m_perAddress.find(connection.address) : m_perAddress.end();
    // Dropping an address at zero keeps the map to addresses that still have connections.
    if (counted != m_perAddress.end() && --counted->second == 0)
        m_perAddress.erase(counted);
    // Destroys the connection, so callers must not use their reference after Close.
    m_connections.erase(found);
}

void ConnectionFront::ExpireDeadlines()
{
    const Clock::time_point now = Clock::now();
    // Collected first, as Close changes the map. Connections with a worker are not in it and do
    // not expire here.
    std::vector<int> expired;
    for (const auto& entry : m_connections) {
        if (now >= entry.second->deadline)
            expired.push_back(entry.first);
    }
    for (int fd : expired)
        Close(fd);
}
