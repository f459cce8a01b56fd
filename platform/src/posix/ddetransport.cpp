// The POSIX DDE transport's I/O thread: one per instance, it owns all of the
// instance's sockets (listeners, accepted and client connections), turns
// incoming frames into jobs for the owner thread or replies for a waiting
// client, and sends what the owner thread queued.

#include "ddestate.h"

#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "unixsocket.h"

namespace platform::dde::detail {

void Signal(InstanceState& state)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] auto ignored = write(state.eventFd, &one, sizeof one);
}

// Sends what it can at once and leaves the rest to the I/O thread. Only the
// I/O thread closes descriptors, and it does so under the mutex we hold.
void Send(InstanceState& state, Link& link, Bytes frame)
{
    if (link.closeNow)
        return;
    if (link.out.empty()) {
        const ssize_t sent = send(link.fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0)
            frame.erase(frame.begin(), frame.begin() + sent);
    }
    link.out.insert(link.out.end(), frame.begin(), frame.end());
    Signal(state);
}

// Queues a job for the owner; true when the queue was empty before, i.e.
// the owner needs waking.
bool QueueJob(InstanceState& state, Job job)
{
    const bool wasEmpty = state.jobs.empty();
    state.jobs.push_back(std::move(job));
    return wasEmpty;
}

namespace {

// A peer that has not asked for a conversation by then is dropped.
constexpr std::chrono::milliseconds kHandshakeTimeout{5000};
constexpr std::size_t kMaxUnconfirmedLinks = 32;

// How long ending an instance waits for its I/O thread. The thread sees
// `stopping` as soon as it is signalled; only the owner's wake hook, which it
// runs without the mutex, can hold it longer.
constexpr std::chrono::milliseconds kIoThreadEndBound{2000};

// Removes a link; an established conversation ends with XTYP_DISCONNECT to
// the owner, and a client waiting on the link is released.
bool DropLink(InstanceState& state, std::uint64_t id)
{
    auto it = state.links.find(id);
    if (it == state.links.end())
        return false;
    Link& link = *it->second;
    close(link.fd);
    bool wake = false;
    if (link.conversation && g_conversations.count(link.conversation)) {
        Job job(Job::Kind::Disconnect);
        job.conversation = link.conversation;
        wake = QueueJob(state, std::move(job));
    }
    state.links.erase(it);
    g_replied.notify_all();
    return wake;
}

// Parses one frame of a server-side link into a job. False drops the link.
bool ServerFrame(InstanceState& state, Link& link, wire::PayloadReader& reader, bool& wake)
{
    std::uint8_t kind;
    if (!reader.U8(kind))
        return false;
    Job job(Job::Kind::Transaction);
    job.link = link.id;
    if (!link.gotConnect) {
        std::uint32_t magic;
        if (kind != std::uint8_t(Kind::Connect) || !reader.U32(magic) || magic != wire::kMagic ||
            !reader.U32(job.seq) || !reader.Text(job.first) || !reader.Text(job.second) ||
            !reader.AtEnd())
            return false;
        job.kind = Job::Kind::Connect;
        link.gotConnect = true;
    } else {
        if (kind != std::uint8_t(Kind::Transaction) || !link.conversation || !reader.U32(job.seq) ||
            !reader.U32(job.type) || !reader.U32(job.format) || !reader.Text(job.first) ||
            !reader.Bytes(job.data) || !reader.AtEnd())
            return false;
        job.conversation = link.conversation;
    }
    link.awaitingOwner = true;
    wake = QueueJob(state, std::move(job)) || wake;
    return true;
}

bool ClientFrame(InstanceState& state, Link& link, wire::PayloadReader& reader, bool& wake)
{
    std::uint8_t kind;
    if (!reader.U8(kind))
        return false;
    std::uint32_t seq;
    if (kind == std::uint8_t(Kind::ConnectReply)) {
        std::uint8_t accepted;
        if (!reader.U32(seq) || !reader.U8(accepted) || !reader.AtEnd())
            return false;
        if (seq == link.waitSeq) {
            link.replied = true;
            link.replyStatus = accepted;
            g_replied.notify_all();
        }
        return true;
    }
    if (kind == std::uint8_t(Kind::Reply)) {
        std::uint32_t status;
        std::uint8_t hasData;
        Bytes data;
        if (!reader.U32(seq) || !reader.U32(status) || !reader.U8(hasData) || !reader.Bytes(data) ||
            !reader.AtEnd())
            return false;
        // A reply to a transaction that already timed out is stale: drop it.
        if (seq == link.waitSeq && !link.replied) {
            link.replied = true;
            link.replyStatus = status;
            link.replyHasData = hasData != 0;
            link.replyData = std::move(data);
            g_replied.notify_all();
        }
        return true;
    }
    if (kind == std::uint8_t(Kind::AdviseData)) {
        Job job(Job::Kind::AdviseData);
        if (!reader.U32(job.format) || !reader.Text(job.second) || !reader.Text(job.first) ||
            !reader.Bytes(job.data) || !reader.AtEnd() || !link.conversation)
            return false;
        job.conversation = link.conversation;
        wake = QueueJob(state, std::move(job)) || wake;
        return true;
    }
    return false;
}

// Turns buffered bytes into jobs or replies, one frame at a time for a
// server link (the next waits until the owner has answered).
bool ParseFrames(InstanceState& state, Link& link, bool& wake)
{
    while (!link.awaitingOwner && !link.closeAfterFlush) {
        std::size_t offset, size, total;
        switch (wire::NextFrame(link.in, offset, size, total)) {
        case wire::Split::NeedMore: return true;
        case wire::Split::Invalid: return false;
        case wire::Split::Complete: break;
        }
        wire::PayloadReader reader(link.in.data() + offset, size);
        const bool ok = link.serverSide ? ServerFrame(state, link, reader, wake)
                                        : ClientFrame(state, link, reader, wake);
        if (!ok)
            return false;
        link.in.erase(link.in.begin(), link.in.begin() + total);
    }
    return true;
}

// Reads what is there. False when the peer is gone or broke the protocol.
bool ReadLink(InstanceState& state, Link& link, bool& wake)
{
    std::uint8_t chunk[65536];
    for (int rounds = 0; rounds < 16; ++rounds) {
        const ssize_t got = recv(link.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got == 0)
            return false;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            return false;
        }
        link.in.insert(link.in.end(), chunk, chunk + got);
        if (link.in.size() > wire::kMaxFramePayload + 4 + sizeof chunk)
            return false;
        if (!ParseFrames(state, link, wake))
            return false;
    }
    return true;
}

bool FlushLink(Link& link)
{
    while (!link.out.empty()) {
        const ssize_t sent = send(link.fd, link.out.data(), link.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        link.out.erase(link.out.begin(), link.out.begin() + sent);
    }
    return true;
}

void AcceptPeers(InstanceState& state, const std::wstring& service, int listener)
{
    for (;;) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        std::string why;
        std::size_t unconfirmed = 0;
        for (auto& [id, link] : state.links)
            unconfirmed += link->serverSide && !link->conversation;
        if (!posix::CheckPeerIsSameUser(fd, why) || unconfirmed >= kMaxUnconfirmedLinks) {
            close(fd);
            continue;
        }
        auto link = std::make_unique<Link>();
        link->id = g_nextLink++;
        link->fd = fd;
        link->serverSide = true;
        link->acceptedOn = service;
        link->handshakeDeadline = Clock::now() + kHandshakeTimeout;
        state.links.emplace(link->id, std::move(link));
    }
}

// What one poll waits on: the event descriptor first, then the listeners
// (owner 0, with their service name), then the links (owner: the link id).
struct PollSet {
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> owners;
    std::vector<std::wstring> listenerServices;
};

// Fills the set from the instance; returns the poll timeout, which is the
// nearest handshake deadline (-1: none).
int BuildPollSet(InstanceState& state, PollSet& set)
{
    set.fds.assign(1, pollfd{state.eventFd, POLLIN, 0});
    set.owners.assign(1, 0);
    set.listenerServices.assign(1, L"");
    for (auto& [name, service] : state.services) {
        set.fds.push_back(pollfd{service.fd, POLLIN, 0});
        set.owners.push_back(0);
        set.listenerServices.push_back(name);
    }
    int timeout = -1;
    const auto now = Clock::now();
    for (auto& [id, link] : state.links) {
        short events = 0;
        if (!link->awaitingOwner && !link->closeAfterFlush)
            events |= POLLIN;
        if (!link->out.empty())
            events |= POLLOUT;
        set.fds.push_back(pollfd{link->fd, events, 0});
        set.owners.push_back(id);
        set.listenerServices.emplace_back();
        if (link->serverSide && !link->gotConnect) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  link->handshakeDeadline - now).count() + 1;
            timeout = timeout < 0 ? int(std::max<long long>(left, 0))
                                  : std::min(timeout, int(std::max<long long>(left, 0)));
        }
    }
    return timeout;
}

// Reads, parses and flushes one polled link; false when it must be dropped.
bool ServiceLink(InstanceState& state, Link& link, short revents, bool& wake)
{
    bool alive = !link.closeNow;
    if (alive && (revents & (POLLIN | POLLHUP | POLLERR)))
        alive = ReadLink(state, link, wake);
    // Frames that arrived while the owner was busy with the last one.
    if (alive && !link.awaitingOwner && !link.in.empty())
        alive = ParseFrames(state, link, wake);
    if (alive)
        alive = FlushLink(link);
    if (alive && link.closeAfterFlush && link.out.empty())
        alive = false;
    return alive;
}

// Acts on what the poll reported: new peers on the listeners that still
// exist, traffic on the links that still exist. True when the owner needs
// waking.
bool ServicePollResults(InstanceState& state, const PollSet& set)
{
    bool wake = false;
    for (std::size_t i = 1; i < set.fds.size(); ++i) {
        const pollfd& polled = set.fds[i];
        if (!set.owners[i]) {
            auto service = state.services.find(set.listenerServices[i]);
            if ((polled.revents & POLLIN) && service != state.services.end() && service->second.fd == polled.fd)
                AcceptPeers(state, service->first, polled.fd);
            continue;
        }
        Link* link = FindLink(state, set.owners[i]);
        if (link && !ServiceLink(state, *link, polled.revents, wake))
            wake = DropLink(state, set.owners[i]) || wake;
    }
    return wake;
}

// Drops the links the owner asked to close and the peers that never said
// hello in time. True when the owner needs waking.
bool DropExpiredLinks(InstanceState& state)
{
    bool wake = false;
    const auto now = Clock::now();
    std::vector<std::uint64_t> expired;
    for (auto& [id, link] : state.links)
        if (link->closeNow || (link->serverSide && !link->gotConnect && now >= link->handshakeDeadline))
            expired.push_back(id);
    for (auto id : expired)
        wake = DropLink(state, id) || wake;
    return wake;
}

} // namespace

void IoLoop(InstanceState* state)
{
    PollSet set;
    std::unique_lock lock(g_mutex);
    while (!state->stopping) {
        for (int fd : state->listenersToClose)
            close(fd);
        state->listenersToClose.clear();

        const int timeout = BuildPollSet(*state, set);
        lock.unlock();
        poll(set.fds.data(), set.fds.size(), timeout);
        lock.lock();
        if (state->stopping)
            break;

        std::uint64_t drained;
        while (read(state->eventFd, &drained, sizeof drained) > 0) {}
        bool wake = ServicePollResults(*state, set);
        wake = DropExpiredLinks(*state) || wake;

        // The owner's hook runs without the mutex: it may call into the layer.
        if (wake && state->wake) {
            WakeHook hook = state->wake;
            lock.unlock();
            hook();
            lock.lock();
        }
    }
    state->ioEnded = true;
    g_ioEnded.notify_all();
}

// Stops the instance's I/O thread and joins it, waiting at most the bound
// (with `lock` released meanwhile). A thread that does not end in time, or
// the calling thread itself (Uninitialize or exit from inside the wake
// hook), is detached instead; false then, and the caller must keep the
// state the thread uses.
bool StopIoThread(std::unique_lock<std::mutex>& lock, InstanceState& state)
{
    state.stopping = true;
    Signal(state);
    if (state.io.get_id() == std::this_thread::get_id()) {
        state.io.detach();
        return false;
    }
    if (!g_ioEnded.wait_for(lock, kIoThreadEndBound, [&] { return state.ioEnded; })) {
        state.io.detach();
        return false;
    }
    lock.unlock();
    state.io.join(); // it has left its loop: returns at once
    lock.lock();
    return true;
}

// Waits for the reply to `seq` on a client link; false on time-out or when
// the link goes away.
bool AwaitReply(std::unique_lock<std::mutex>& lock, Instance instance, std::uint64_t linkId,
                std::uint32_t timeoutMs, Link*& link)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        InstanceState* state = FindInstance(instance);
        link = state ? FindLink(*state, linkId) : nullptr;
        if (!link || link->closeNow)
            return false;
        if (link->replied)
            return true;
        if (g_replied.wait_until(lock, deadline) == std::cv_status::timeout) {
            state = FindInstance(instance);
            link = state ? FindLink(*state, linkId) : nullptr;
            return link && link->replied;
        }
    }
}

} // namespace platform::dde::detail
