/*
 * Sends a state message as one datagram to the manager's socket, and works out from the
 * environment how often the watchdog is to be pinged.
 */
#include "service/notify.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

bool NotifyServiceManager(const std::string& message)
{
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (!path || (path[0] != '/' && path[0] != '@'))
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(path);
    // Leaves room for the terminating zero, which the zeroed address supplies.
    if (length >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path, length);
    if (path[0] == '@')
        address.sun_path[0] = '\0'; // an abstract socket
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // The length counts only the bytes of the name: in an abstract name trailing zeros would be
    // part of it and address another socket.
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    const bool sent = ::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&address), size) == static_cast<ssize_t>(message.size());
    ::close(fd);
    return sent;
}

std::chrono::milliseconds WatchdogInterval()
{
    const char* usec = std::getenv("WATCHDOG_USEC");
    const char* pid = std::getenv("WATCHDOG_PID");
    if (!usec || (pid && std::strtol(pid, nullptr, 10) != static_cast<long>(::getpid())))
        return std::chrono::milliseconds(0);
    const long long value = std::strtoll(usec, nullptr, 10);
    // Microseconds to milliseconds is a division by 1000, and half of that a division by 2000:
    // 30000000 gives 15000.
    return std::chrono::milliseconds(value > 0 ? value / 2000 : 0);
}
