/*
 * Opens and connects Unix-domain stream sockets, identifies their peers and writes to them with a
 * time limit. ListenUnix and ConnectUnix build the address with FillAddress, create the socket
 * through the Sys() table and give the caller a descriptor to close. Neither checks who is at the
 * other end: CheckPeerIsSameUser is a separate step for the caller, on a connected descriptor.
 */
#include "unixsocket.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/posix/systemcalls.h"

namespace platform::posix {

bool IsPeerAllowed(uid_t peer, uid_t self)
{
    return peer == self;
}

bool CheckPeerIsSameUser(int fd, std::string& error)
{
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        error = "SO_PEERCRED: " + SystemErrorText(errno);
        return false;
    }
    if (!IsPeerAllowed(credentials.uid, geteuid())) {
        error = "peer runs as uid " + std::to_string(credentials.uid) + ", refused";
        return false;
    }
    return true;
}

pid_t PeerProcessId(int fd)
{
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 ? credentials.pid : -1;
}

namespace {
bool FillAddress(const std::string& path, sockaddr_un& address, std::string& error)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The path needs room for its NUL, which the copy below includes. errno is set by hand because
    // no system call has failed, yet callers such as IsEndpointAlive read it.
    if (path.size() >= sizeof address.sun_path) {
        error = "socket path too long: " + path;
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}
}

int ListenUnix(const std::string& path, int backlog, std::string& error)
{
    sockaddr_un address;
    if (!FillAddress(path, address, error))
        return -1;
    const int fd = Sys().Socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = "socket: " + SystemErrorText(errno);
        return -1;
    }
    // The folder is already private; the mode keeps the socket so if it is
    // ever moved. It is set on the socket before it is bound (Linux gives the
    // socket file the socket's own mode, less the umask), never through the
    // process-wide umask: another thread may be starting the game meanwhile.
    // Afterwards the file is made exactly 0600: a stricter umask would have
    // taken the owner's write permission, without which nobody can connect.
    if (fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        // close and the text building may change errno, so it is saved first and restored for the
        // caller.
        const int saved = errno;
        error = "fchmod " + path + ": " + SystemErrorText(saved);
        close(fd);
        errno = saved;
        return -1;
    }
    const int bound = Sys().Bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Taken at once so that the bind failure, EADDRINUSE above all, reaches the caller unchanged.
    const int bindError = errno;
    if (bound == 0 && chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0) {
        const int saved = errno;
        error = "chmod " + path + ": " + SystemErrorText(saved);
        // bind has already created the file; left behind, it would make the next bind to this path
        // fail with EADDRINUSE.
        unlink(path.c_str());
        close(fd);
        errno = saved;
        return -1;
    }
    if (bound != 0 || listen(fd, backlog) != 0) {
        const int saved = bound != 0 ? bindError : errno;
        error = std::string(bound != 0 ? "bind " : "listen ") + path + ": " + SystemErrorText(saved);
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

int ConnectUnix(const std::string& path, bool nonBlocking, std::string& error)
{
    sockaddr_un address;
    if (!FillAddress(path, address, error))
        return -1;
    const int fd = Sys().Socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = "socket: " + SystemErrorText(errno);
        return -1;
    }
    if (Sys().Connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int saved = errno;
        error = "connect " + path + ": " + SystemErrorText(saved);
        close(fd);
        errno = saved;
        return -1;
    }
    if (nonBlocking)
        SetNonBlocking(fd);
    return fd;
}

bool IsEndpointAlive(const std::string& path)
{
    std::string ignored;
    // Probes by really connecting, so the listener sees a connection that closes at once. A socket
    // file whose listener is gone refuses the connection and counts as dead.
    const int fd = ConnectUnix(path, false, ignored);
    if (fd < 0)
        return errno == EAGAIN; // a full backlog still means a live listener
    close(fd);
    return true;
}

bool SetNonBlocking(int fd)
{
    // The current flags are read first so that setting O_NONBLOCK does not clear the others.
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool WriteAll(int fd, const void* data, std::size_t size, int timeoutMs)
{
    // One deadline covers the whole transfer, so a peer that drains slowly cannot restart the wait
    // with every partial write. When false is returned, some of the bytes may already have been
    // sent.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // With MSG_NOSIGNAL, a peer that has closed shows up as EPIPE instead of a SIGPIPE that
        // could end the process.
        const ssize_t written = send(fd, bytes, size, MSG_NOSIGNAL);
        if (written > 0) {
            bytes += written;
            size -= static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        // EAGAIN only means the socket buffer is full, so it leads on to the wait below; other
        // errors are final.
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLOUT, 0};
        // A time-out or an interrupted poll is no failure here: the loop tries send again, and the
        // deadline check ends it.
        if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR)
            return false;
    }
    return true;
}

} // namespace platform::posix
