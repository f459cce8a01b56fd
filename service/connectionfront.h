#pragma once
// The accept loop in front of the request handlers. One thread per listener
// owns every connection that is not being answered: it accepts, caps the
// connections of each client address, runs TLS handshakes and reads request
// heads and bodies without blocking, each under a deadline, and counts body
// bytes against the endpoint's limit. Only a complete request reaches a
// worker thread; an idle keep-alive connection waits in the loop, not in a
// worker. Slow or silent clients therefore cost a socket, never a worker.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "service/proxyheader.h"

namespace httplib { class Stream; class ThreadPool; }
class RequestBudget;

struct FrontLimits {
    // From accept to the end of the TLS handshake, and from the first byte of
    // a request to the end of its head: a total, not a per-read, time-out.
    std::chrono::milliseconds headDeadline{10000};
    // How long a kept-alive connection may wait for its next request.
    std::chrono::milliseconds keepAliveIdle{5000};
    // How long a body may go without a single byte arriving.
    std::chrono::milliseconds bodyIdle{10000};
    std::size_t connectionsPerAddress = 64;
    std::size_t connections = 4096;    // all addresses together
    // Balancers whose connections begin with a PROXY header naming the
    // client: only theirs, and every one of theirs. The per-address cap and
    // everything else then see the client's address; the balancer's own
    // address is capped only by the total.
    std::vector<AddressRange> proxyFrom;
    int keepAliveRequests = 100;       // requests per connection
    // Workers for requests that may take long (a password check, a save
    // transfer, a patch file to a slow reader)...
    int workers = 32;
    // ...and a few of their own for the quick ones, so that a flood of
    // sign-ins never queues a version check behind it. Few threads answer
    // quick requests faster than many: they spend less time waking and
    // waiting on each other. 0: two per processor, at least four.
    int quickWorkers = 0;
    // Bytes of requests held in memory, shared by every listener; nullptr:
    // the front makes one of DefaultRequestBudget() for itself.
    std::shared_ptr<RequestBudget> budget;
};

// What the front needs from the service.
struct FrontHandlers {
    // Largest body taken for this method and path (still percent-encoded).
    std::function<std::uint64_t(const std::string& method, const std::string& path)> bodyLimit;
    // True when this method and path are answered quickly (no password
    // check, no large body); empty: every request takes the long lane.
    std::function<bool(const std::string& method, const std::string& path)> quick;
    // Answers one complete request read from the stream; connectionClosed
    // tells whether the connection may carry another request.
    std::function<void(httplib::Stream& stream, bool closeAfter, bool& connectionClosed)> answer;
    // The reply body of a request the front refuses itself (413, 431, 400,
    // 503);
    // also logs the refusal.
    std::function<std::string(int status, const std::string& method, const std::string& path,
                              const std::string& client)>
        refusal;
    // A connection closed at once because its address held its share.
    std::function<void()> capRefused;
};

class ConnectionFront {
public:
    // tls: the context for an HTTPS listener, nullptr for plain HTTP; the
    // front keeps a reference.
    ConnectionFront(FrontLimits limits, FrontHandlers handlers, SSL_CTX* tls);
    ~ConnectionFront();
    ConnectionFront(const ConnectionFront&) = delete;
    ConnectionFront& operator=(const ConnectionFront&) = delete;

    // Binds and listens; returns the port or -1.
    int Bind(const std::string& host, int port);
    // Runs the loop on its own thread.
    bool Start();
    // Ends the loop, waits for the workers, closes every connection.
    void Stop();
    bool Running() const;
    // Every reply from now on says "Connection: close" and ends its
    // connection; the listener still takes new ones.
    void Drain() { m_draining = true; }
    // Handshakes from now on use this context; the caller keeps the old one
    // alive until the front stops (connections made with it still use it).
    void ReplaceTls(SSL_CTX* tls) { m_tls = tls; }
    // When the loop last went round (it wakes at least every 50 ms).
    std::chrono::steady_clock::time_point LastHeartbeat() const
    {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_heartbeat.load()));
    }

    struct Connection;

private:
    // The loop and its connections (connectionfront.cpp).
    void Loop();
    void Accept();
    // Reading one connection's request (frontrequest.cpp).
    void Serve(Connection& connection, std::uint32_t events);
    bool ReadProxyHeader(Connection& connection);
    // Counts the connection against its address's cap; false (closed) when
    // the address already holds its share.
    bool CountAddress(Connection& connection);
    bool Handshake(Connection& connection);
    bool ReadAvailable(Connection& connection);
    void Advance(Connection& connection);
    void Refuse(Connection& connection, int status);
    // The connection's share of the request budget grows to `bytes`; false
    // when the budget cannot give it. Release shrinks it to `bytes`.
    bool Reserve(Connection& connection, std::uint64_t bytes);
    void Release(Connection& connection, std::uint64_t bytes);
    // Handing a complete request to a worker and taking it back.
    void Dispatch(Connection& connection, std::size_t requestBytes);
    void TakeBackReturned();
    void Watch(Connection& connection, std::uint32_t events);
    void Close(int fd);
    void ExpireDeadlines();

    FrontLimits m_limits;
    FrontHandlers m_handlers;
    std::atomic<SSL_CTX*> m_tls;
    std::atomic_bool m_draining{false};
    std::atomic<std::chrono::steady_clock::rep> m_heartbeat{0};
    int m_listener = -1;
    int m_epoll = -1;
    int m_wake = -1; // eventfd: workers hand connections back, Stop ends the loop
    std::thread m_thread;
    std::unique_ptr<httplib::ThreadPool> m_workers;
    std::unique_ptr<httplib::ThreadPool> m_quickWorkers;
    bool m_stopping = false; // loop thread only
    std::atomic_bool m_running{false};
    std::atomic_bool m_stopRequested{false};

    // Loop thread only.
    std::map<int, std::unique_ptr<Connection>> m_connections;
    std::map<std::string, std::size_t> m_perAddress;
    std::size_t m_busy = 0; // connections handed to a worker

    std::mutex m_returnedLock;
    std::vector<std::unique_ptr<Connection>> m_returned;
};
