#pragma once
// One client connection of the front, and the stream a worker answers it
// through: the request comes from memory, the reply goes straight to the
// socket (plain or TLS), waiting for it to drain when it is full.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <httplib.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include "service/connectionfront.h"
#include "service/requestframe.h"

struct ConnectionFront::Connection {
    enum class Phase { Proxy, Handshake, Head, Body, Draining };

    int fd = -1;
    SSL* ssl = nullptr;
    std::string address;         // the client's: from the balancer's PROXY header when it sent one
    int port = 0;
    bool counted = false;        // in the per-address count
    // Our end of the connection, looked up at its first request.
    std::string localAddress;
    int localPort = -1;
    Phase phase = Phase::Head;
    std::chrono::steady_clock::time_point deadline;
    bool requestStarted = false; // a byte of the next request has arrived
    bool peerClosed = false;
    std::string buffer;          // received, not yet handed to a worker
    RequestHead head;
    std::unique_ptr<ChunkedBodyScanner> chunks;
    std::uint64_t bodyLimit = 0;
    std::uint64_t reserved = 0;  // taken from the request budget
    bool overBudget = false;     // a read found the budget spent
    std::size_t drained = 0;
    int served = 0;
    // Set by the worker: the request handed over, and whether to close.
    std::string request;
    bool closeAfterAnswer = false;
};

// The numeric address and port of a socket address ("" for other families).
std::string AddressText(const sockaddr_storage& address, int& port);

// One complete request read from memory; the reply goes straight to the
// socket, waiting for it to drain when it is full.
class FrontStream : public httplib::Stream {
public:
    explicit FrontStream(ConnectionFront::Connection& connection) : m_connection(connection) {}

    bool is_readable() const override { return m_offset < m_connection.request.size(); }
    bool is_writable() const override { return !m_failed; }
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return m_connection.fd; }

    bool Failed() const { return m_failed; }

private:
    // One write attempt; waits for the socket when it is full. Returns the
    // bytes taken (0 after a wait) and sets m_failed on errors.
    ssize_t WriteOnce(const char* ptr, std::size_t size);
    ssize_t Fail();

    ConnectionFront::Connection& m_connection;
    std::size_t m_offset = 0;
    bool m_failed = false;
};
