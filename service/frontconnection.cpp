/*
 * Lets the HTTP library read a request already held in memory and write its reply to a
 * non-blocking socket as if it blocked. Writing repeats single attempts, each of which sends
 * something, waits for the socket or fails. The first failure is final: later writes send nothing.
 */
#include "service/frontconnection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <openssl/err.h>

namespace {

// A worker's write waits at most this long for the socket to take more.
constexpr int kWriteWaitMs = 10000;

} // namespace

// For other address families port keeps the value the caller gave it.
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

ssize_t FrontStream::read(char* ptr, size_t size)
{
    // The offset never passes the request's size, so the subtraction cannot wrap. With 10 bytes
    // held and 8 read, asking for 4 gives 2, and the next call gives 0, the end of input.
    const std::size_t count = std::min(size, m_connection.request.size() - m_offset);
    std::memcpy(ptr, m_connection.request.data() + m_offset, count);
    m_offset += count;
    return static_cast<ssize_t>(count);
}

ssize_t FrontStream::write(const char* ptr, size_t size)
{
    std::size_t written = 0;
    while (written < size && !m_failed) {
        const ssize_t sent = WriteOnce(ptr + written, size - written);
        if (sent > 0)
            written += static_cast<std::size_t>(sent);
    }
    // A failure gives -1 even when part of the data has already gone out.
    return m_failed ? -1 : static_cast<ssize_t>(written);
}

void FrontStream::get_remote_ip_and_port(std::string& ip, int& port) const
{
    ip = m_connection.address;
    port = m_connection.port;
}

void FrontStream::get_local_ip_and_port(std::string& ip, int& port) const
{
    if (m_connection.localPort < 0) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        // Replacing the -1 before the lookup means it runs once per connection; if it fails, the
        // address stays empty and the port 0.
        m_connection.localPort = 0;
        if (getsockname(m_connection.fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_connection.localAddress = AddressText(address, m_connection.localPort);
    }
    ip = m_connection.localAddress;
    port = m_connection.localPort;
}

ssize_t FrontStream::WriteOnce(const char* ptr, std::size_t size)
{
    short waitFor = POLLOUT;
    if (m_connection.ssl) {
        // SSL_get_error also looks at this thread's error queue, so an old entry could be mistaken
        // for a failure of this write.
        ERR_clear_error();
        const int sent = SSL_write(m_connection.ssl, ptr, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
        if (sent > 0)
            return sent;
        // TLS may need to receive before it can send, so the wait follows what it asks for. The
        // write loop then retries with the same pointer and length, as SSL_write requires by
        // default.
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
    // The time limit covers one wait, not the whole reply, so a slow client that keeps taking
    // bytes is not cut off.
    pollfd wait{m_connection.fd, waitFor, 0};
    if (::poll(&wait, 1, kWriteWaitMs) <= 0 || (wait.revents & (POLLERR | POLLHUP | POLLNVAL)))
        return Fail();
    return 0;
}

ssize_t FrontStream::Fail()
{
    m_failed = true;
    return -1;
}
