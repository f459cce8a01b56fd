// The named pipe as a Unix-domain socket. Every wait polls the socket
// together with an eventfd that Cancel() signals, so no thread ever stays
// blocked on a peer that went quiet.

#include "platform/pipe.h"

#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/runtimedir.h"
#include "unixsocket.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;
// Handed to posix::WriteAll as its time limit, because Write() takes no timeout from its caller as
// Read() does.
constexpr int kWriteTimeoutMs = 5000;
constexpr std::chrono::milliseconds kConnectRetry{20};

// Setting fd to -1 makes a second call do nothing, so a number the system has since given to
// another file is not closed by mistake.
void CloseFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Rounds down and never goes below 0, since a negative timeout would make poll() wait without end:
// 0.4 ms left gives 0, and so does a deadline already past.
int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on fd or for the cancel signal.
PipeWait WaitOn(int fd, short events, int cancelFd, Clock::time_point deadline, std::string& error)
{
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
        // The remaining time is worked out anew on each pass, so signals that interrupt poll() do
        // not lengthen the wait.
        const int ready = poll(fds, 2, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            error = "poll: " + posix::SystemErrorText(errno);
            return PipeWait::Failed;
        }
        // Cancel wins over data that is ready at the same moment. Nothing here reads the eventfd
        // back, so once signalled it ends each later wait on this object too.
        if (fds[1].revents)
            return PipeWait::Cancelled;
        // A hang-up or socket error also sets revents and counts as Done; the caller's next socket
        // call then reports it.
        if (fds[0].revents)
            return PipeWait::Done;
        // Tested after the descriptors, so a zero timeout still takes one look at them. When
        // rounding down woke poll() just short of the deadline, the loop goes round again.
        if (Clock::now() >= deadline)
            return PipeWait::TimedOut;
    }
}

// got stays 0 unless the result is Done, and may then be less than max. A timeout or cancel leaves
// error as it was.
PipeWait ReadSome(int fd, int cancelFd, void* buffer, std::size_t max, std::size_t& got,
                  std::chrono::milliseconds timeout, std::string& error)
{
    got = 0;
    if (fd < 0) {
        error = "the pipe is not connected";
        return PipeWait::Failed;
    }
    const PipeWait waited = WaitOn(fd, POLLIN, cancelFd, Clock::now() + timeout, error);
    if (waited != PipeWait::Done)
        return waited;
    // MSG_DONTWAIT keeps recv() from blocking, out of Cancel()'s reach, if the readiness that
    // poll() saw is gone.
    ssize_t count;
    do
        count = recv(fd, buffer, max, MSG_DONTWAIT);
    while (count < 0 && errno == EINTR);
    if (count <= 0) {
        error = count == 0 ? "the other end closed the pipe" : "recv: " + posix::SystemErrorText(errno);
        return PipeWait::Failed;
    }
    got = static_cast<std::size_t>(count);
    return PipeWait::Done;
}

bool WriteBytes(int fd, const void* data, std::size_t size, std::string& error)
{
    if (fd < 0 || !posix::WriteAll(fd, data, size, kWriteTimeoutMs)) {
        error = fd < 0 ? "the pipe is not connected" : "send: " + posix::SystemErrorText(errno);
        return false;
    }
    return true;
}

// Adds one to the eventfd's counter, which makes it readable. A full counter would refuse the
// write, but then it is readable already, so the result does not matter.
void SignalCancel(int cancelFd)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] auto ignored = write(cancelFd, &one, sizeof one);
}

} // namespace

// ---- server ----

struct PipeServer::Impl {
    int lockFd = -1, listenFd = -1, clientFd = -1;
    bool onlyOneProcess = false;
    pid_t acceptedProcess = 0;
    // Lives as long as the object, not the connection, so Cancel() has a descriptor to signal
    // before Create() and after Close().
    int cancelFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::string path;
    std::string error;

    ~Impl() { CloseFd(cancelFd); }
    bool IsAcceptedProcess(int fd, std::string& why) const
    {
        if (!onlyOneProcess)
            return true;
        const pid_t peer = posix::PeerProcessId(fd);
        // An expected id of 0 matches nobody: after AcceptOnlyProcess(0) each client is refused.
        if (acceptedProcess > 0 && peer == acceptedProcess)
            return true;
        why = "a client in process " + std::to_string(peer) + " is not the one expected, refused";
        return false;
    }
    void StopListening()
    {
        // The path is removed only while this object listens, so a repeated Close() cannot delete
        // the socket of a server that took the name later.
        if (listenFd >= 0) {
            unlink(path.c_str());
            CloseFd(listenFd);
        }
    }
};

PipeServer::PipeServer() : m_impl(std::make_unique<Impl>()) {}
PipeServer::~PipeServer() { Close(); }

bool PipeServer::Create(const std::wstring& name)
{
    Impl& d = *m_impl;
    // The lock descriptor marks the pipe as created; it stays open after a client connects, so
    // Create() works again only after Close().
    if (d.lockFd >= 0) {
        d.error = "the pipe is already created";
        return false;
    }
    if (!GetEndpointPath(name, d.path, d.error))
        return false;
    const std::string lockPath = d.path + ".lock";
    // O_CLOEXEC matters to the lock: flock() belongs to the open file, so a started program that
    // inherited the descriptor would keep the name taken after Close().
    d.lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (d.lockFd < 0) {
        d.error = "open " + lockPath + ": " + posix::SystemErrorText(errno);
        return false;
    }
    // The lock dies with its holder, so a crashed server never blocks the
    // name; its socket file is then stale and is replaced below.
    if (flock(d.lockFd, LOCK_EX | LOCK_NB) != 0) {
        // The message is built before CloseFd(), which may change errno.
        d.error = errno == EWOULDBLOCK ? "another server holds " + d.path
                                       : "flock " + lockPath + ": " + posix::SystemErrorText(errno);
        CloseFd(d.lockFd);
        return false;
    }
    // Done only with the lock held; without it this could remove the socket of a running server.
    unlink(d.path.c_str());
    d.listenFd = posix::ListenUnix(d.path, 1, d.error);
    if (d.listenFd < 0) {
        CloseFd(d.lockFd);
        return false;
    }
    return true;
}

void PipeServer::AcceptOnlyProcess(unsigned long processId)
{
    m_impl->onlyOneProcess = true;
    m_impl->acceptedProcess = static_cast<pid_t>(processId);
}

PipeWait PipeServer::WaitForClient(std::chrono::milliseconds timeout)
{
    Impl& d = *m_impl;
    if (d.clientFd >= 0)
        return PipeWait::Done;
    if (d.listenFd < 0) {
        d.error = "the pipe is not created";
        return PipeWait::Failed;
    }
    // One deadline covers the whole call, so refused clients do not extend it.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const PipeWait waited = WaitOn(d.listenFd, POLLIN, d.cancelFd, deadline, d.error);
        if (waited != PipeWait::Done)
            return waited;
        const int fd = accept4(d.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::string why;
        if (!posix::CheckPeerIsSameUser(fd, why) || !d.IsAcceptedProcess(fd, why)) {
            // The loop goes on after a refusal, so LastError() can still give this reason when the
            // call ends with another result.
            d.error = why;
            close(fd);
            continue;
        }
        d.clientFd = fd;
        // One client for each Create(): the socket goes, but the lock is kept until Close(), so no
        // other server can take the name meanwhile.
        d.StopListening();
        return PipeWait::Done;
    }
}

PipeWait PipeServer::Read(void* buffer, std::size_t max, std::size_t& got, std::chrono::milliseconds timeout)
{
    return ReadSome(m_impl->clientFd, m_impl->cancelFd, buffer, max, got, timeout, m_impl->error);
}

bool PipeServer::Write(const void* data, std::size_t size)
{
    return WriteBytes(m_impl->clientFd, data, size, m_impl->error);
}

void PipeServer::Cancel()
{
    SignalCancel(m_impl->cancelFd);
}

void PipeServer::Close()
{
    Impl& d = *m_impl;
    // The socket path must go before the lock is released; otherwise a new server could create its
    // socket in between and lose it to this unlink.
    d.StopListening();
    CloseFd(d.clientFd);
    CloseFd(d.lockFd);
}

const std::string& PipeServer::LastError() const
{
    return m_impl->error;
}

// ---- client ----

struct PipeClient::Impl {
    int fd = -1;
    int cancelFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::string error;

    ~Impl() { CloseFd(cancelFd); }
};

PipeClient::PipeClient() : m_impl(std::make_unique<Impl>()) {}
PipeClient::~PipeClient() { Close(); }

PipeWait PipeClient::Connect(const std::wstring& name, std::chrono::milliseconds timeout)
{
    Impl& d = *m_impl;
    std::string path;
    if (!GetEndpointPath(name, path, d.error))
        return PipeWait::Failed;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        d.fd = posix::ConnectUnix(path, false, d.error);
        if (d.fd >= 0)
            return PipeWait::Done;
        // These three can pass with time: no socket file yet, a file nobody listens on, or a full
        // queue. The test relies on the errno that ConnectUnix leaves.
        if (errno != ENOENT && errno != ECONNREFUSED && errno != EAGAIN)
            return PipeWait::Failed;
        pollfd cancel{d.cancelFd, POLLIN, 0};
        // Polling the eventfd doubles as the pause between attempts, so Cancel() cuts it short.
        // With 7 ms left it waits 7 ms, otherwise at most 20.
        const int wait = std::min<int>(MillisecondsLeft(deadline), int(kConnectRetry.count()));
        if (poll(&cancel, 1, wait) > 0)
            return PipeWait::Cancelled;
        if (Clock::now() >= deadline)
            return PipeWait::TimedOut;
    }
}

PipeWait PipeClient::Read(void* buffer, std::size_t max, std::size_t& got, std::chrono::milliseconds timeout)
{
    return ReadSome(m_impl->fd, m_impl->cancelFd, buffer, max, got, timeout, m_impl->error);
}

bool PipeClient::Write(const void* data, std::size_t size)
{
    return WriteBytes(m_impl->fd, data, size, m_impl->error);
}

void PipeClient::Cancel()
{
    SignalCancel(m_impl->cancelFd);
}

void PipeClient::Close()
{
    CloseFd(m_impl->fd);
}

const std::string& PipeClient::LastError() const
{
    return m_impl->error;
}

} // namespace platform
