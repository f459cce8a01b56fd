// DDE over Unix-domain sockets. One background thread per instance owns all
// of the instance's sockets (listeners, accepted and client connections);
// transactions that need the application's callback are queued for the
// instance's owner thread, which runs them in PumpPending. Every piece of
// state sits behind one process-wide mutex; callbacks run without it.

#include "platform/dde.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ddewire.h"
#include "platform/runtimedir.h"
#include "unixsocket.h"

namespace platform::dde {

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using wire::Kind;

// A peer that has not asked for a conversation by then is dropped.
constexpr std::chrono::milliseconds kHandshakeTimeout{5000};
constexpr std::size_t kMaxUnconfirmedLinks = 32;
constexpr int kListenBacklog = 16;

struct StringEntry {
    Instance instance;
    std::wstring text;
    int references;
};

struct DataEntry {
    Instance instance;
    Bytes bytes;
    std::uint32_t format;
};

// One socket connection: accepted by a server or opened by Connect.
struct Link {
    std::uint64_t id = 0;
    int fd = -1;
    bool serverSide = false;
    std::wstring acceptedOn; // the service whose listener accepted it
    Bytes in, out;
    bool gotConnect = false;
    bool awaitingOwner = false; // a frame of this link waits for the callback
    bool closeAfterFlush = false;
    bool closeNow = false;
    Clock::time_point handshakeDeadline;
    ConversationHandle conversation = 0;
    // Client side: the reply the owner thread waits for.
    std::uint32_t waitSeq = 0;
    bool replied = false;
    std::uint32_t replyStatus = 0;
    bool replyHasData = false;
    Bytes replyData;
};

struct Conversation {
    Instance instance;
    std::uint64_t link;
    bool serverSide;
    std::wstring service, topic;
    std::set<std::pair<std::wstring, std::uint32_t>> adviseLoops;
};

struct Job {
    enum class Kind { Connect, Transaction, Disconnect, AdviseData };
    explicit Job(Kind k = Kind::Transaction) : kind(k) {}
    Kind kind;
    std::uint64_t link = 0;
    ConversationHandle conversation = 0;
    std::uint32_t seq = 0, type = 0, format = 0;
    std::wstring first, second; // service+topic, or item (+topic for advise data)
    Bytes data;
};

struct Service {
    int fd;
    std::string path;
};

struct InstanceState {
    Instance id = 0;
    Callback callback = nullptr;
    std::thread::id owner;
    std::uint32_t lastError = DMLERR_NO_ERROR;
    std::string lastErrorDetail;
    WakeHook wake;
    int eventFd = -1;
    std::thread io;
    bool stopping = false;
    std::map<std::wstring, Service> services;
    std::vector<int> listenersToClose;
    std::map<std::uint64_t, std::unique_ptr<Link>> links;
    std::deque<Job> jobs;
};

std::mutex g_mutex;
std::condition_variable g_replied;
std::map<Instance, std::unique_ptr<InstanceState>> g_instances;
std::map<std::uintptr_t, StringEntry> g_strings;
std::map<std::uintptr_t, DataEntry> g_data;
std::map<ConversationHandle, Conversation> g_conversations;
Instance g_nextInstance = 1;
std::uintptr_t g_nextHandle = 0x10001; // one sequence for every handle kind
std::uint64_t g_nextLink = 1;
std::uint32_t g_nextSeq = 1;

// ---- helpers; all expect g_mutex held ----

InstanceState* FindInstance(Instance id)
{
    auto it = g_instances.find(id);
    return it == g_instances.end() ? nullptr : it->second.get();
}

void Fail(InstanceState* state, std::uint32_t code, std::string detail = {})
{
    if (state) {
        state->lastError = code;
        state->lastErrorDetail = std::move(detail);
    }
}

void Signal(InstanceState& state)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] auto ignored = write(state.eventFd, &one, sizeof one);
}

Link* FindLink(InstanceState& state, std::uint64_t id)
{
    auto it = state.links.find(id);
    return it == state.links.end() ? nullptr : it->second.get();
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

StringHandle NewStringHandle(Instance instance, const std::wstring& text)
{
    for (auto& [handle, entry] : g_strings)
        if (entry.instance == instance && entry.text == text) {
            ++entry.references;
            return handle;
        }
    const StringHandle handle = g_nextHandle++;
    g_strings.emplace(handle, StringEntry{instance, text, 1});
    return handle;
}

void ReleaseStringHandle(StringHandle handle)
{
    auto it = g_strings.find(handle);
    if (it != g_strings.end() && --it->second.references <= 0)
        g_strings.erase(it);
}

std::wstring StringOf(StringHandle handle)
{
    auto it = g_strings.find(handle);
    return it == g_strings.end() ? std::wstring() : it->second.text;
}

DataHandle NewDataHandle(Instance instance, Bytes bytes, std::uint32_t format)
{
    const DataHandle handle = g_nextHandle++;
    g_data.emplace(handle, DataEntry{instance, std::move(bytes), format});
    return handle;
}

std::uint32_t TimeoutError(std::uint32_t type)
{
    switch (type & ~(XTYPF_NODATA | XTYPF_ACKREQ)) {
    case XTYP_POKE: return DMLERR_POKEACKTIMEOUT;
    case XTYP_EXECUTE: return DMLERR_EXECACKTIMEOUT;
    case XTYP_ADVSTART: return DMLERR_ADVACKTIMEOUT;
    case XTYP_ADVSTOP: return DMLERR_UNADVACKTIMEOUT;
    default: return DMLERR_DATAACKTIMEOUT;
    }
}

// ---- the I/O thread ----

// Queues a job for the owner; true when the queue was empty before, i.e.
// the owner needs waking.
bool QueueJob(InstanceState& state, Job job)
{
    const bool wasEmpty = state.jobs.empty();
    state.jobs.push_back(std::move(job));
    return wasEmpty;
}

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

void IoLoop(InstanceState* state)
{
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> owners; // link id per pollfd, 0 for the rest
    std::vector<std::wstring> listenerServices;
    std::unique_lock lock(g_mutex);
    while (!state->stopping) {
        for (int fd : state->listenersToClose)
            close(fd);
        state->listenersToClose.clear();

        fds.assign(1, pollfd{state->eventFd, POLLIN, 0});
        owners.assign(1, 0);
        listenerServices.assign(1, L"");
        for (auto& [name, service] : state->services) {
            fds.push_back(pollfd{service.fd, POLLIN, 0});
            owners.push_back(0);
            listenerServices.push_back(name);
        }
        int timeout = -1;
        const auto now = Clock::now();
        for (auto& [id, link] : state->links) {
            short events = 0;
            if (!link->awaitingOwner && !link->closeAfterFlush)
                events |= POLLIN;
            if (!link->out.empty())
                events |= POLLOUT;
            fds.push_back(pollfd{link->fd, events, 0});
            owners.push_back(id);
            listenerServices.emplace_back();
            if (link->serverSide && !link->gotConnect) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      link->handshakeDeadline - now).count() + 1;
                timeout = timeout < 0 ? int(std::max<long long>(left, 0))
                                      : std::min(timeout, int(std::max<long long>(left, 0)));
            }
        }
        lock.unlock();
        poll(fds.data(), fds.size(), timeout);
        lock.lock();
        if (state->stopping)
            break;

        bool wake = false;
        std::uint64_t drained;
        while (read(state->eventFd, &drained, sizeof drained) > 0) {}
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!owners[i]) {
                auto service = state->services.find(listenerServices[i]);
                if ((fds[i].revents & POLLIN) && service != state->services.end() &&
                    service->second.fd == fds[i].fd)
                    AcceptPeers(*state, service->first, fds[i].fd);
                continue;
            }
            Link* link = FindLink(*state, owners[i]);
            if (!link)
                continue;
            bool alive = !link->closeNow;
            if (alive && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                alive = ReadLink(*state, *link, wake);
            // Frames that arrived while the owner was busy with the last one.
            if (alive && !link->awaitingOwner && !link->in.empty())
                alive = ParseFrames(*state, *link, wake);
            if (alive)
                alive = FlushLink(*link);
            if (alive && link->closeAfterFlush && link->out.empty())
                alive = false;
            if (!alive)
                wake = DropLink(*state, owners[i]) || wake;
        }
        // Links the owner asked to close, and peers that never said hello.
        const auto later = Clock::now();
        std::vector<std::uint64_t> expired;
        for (auto& [id, link] : state->links)
            if (link->closeNow || (link->serverSide && !link->gotConnect && later >= link->handshakeDeadline))
                expired.push_back(id);
        for (auto id : expired)
            wake = DropLink(*state, id) || wake;

        if (wake && state->wake) {
            WakeHook hook = state->wake;
            lock.unlock();
            hook();
            lock.lock();
        }
    }
}

// ---- jobs on the owner thread (called without the mutex) ----

void Reply(Instance instance, std::uint64_t linkId, Bytes frame, bool close)
{
    std::lock_guard guard(g_mutex);
    InstanceState* state = FindInstance(instance);
    if (!state)
        return;
    if (Link* link = FindLink(*state, linkId)) {
        Send(*state, *link, std::move(frame));
        link->awaitingOwner = false;
        link->closeAfterFlush = link->closeAfterFlush || close;
        Signal(*state);
    }
}

void RunConnect(Instance instance, Callback callback, Job& job)
{
    StringHandle topic, service;
    bool knownService;
    {
        std::lock_guard guard(g_mutex);
        InstanceState* state = FindInstance(instance);
        Link* link = state ? FindLink(*state, job.link) : nullptr;
        if (!link)
            return;
        knownService = link->acceptedOn == job.first && state->services.count(job.first);
        service = NewStringHandle(instance, job.first);
        topic = NewStringHandle(instance, job.second);
    }
    ConversationHandle conversation = 0;
    if (knownService && callback(XTYP_CONNECT, 0, 0, topic, service, 0, 0, 0) != 0) {
        {
            std::lock_guard guard(g_mutex);
            InstanceState* state = FindInstance(instance);
            Link* link = state ? FindLink(*state, job.link) : nullptr;
            if (link) {
                conversation = g_nextHandle++;
                g_conversations.emplace(conversation,
                                        Conversation{instance, job.link, true, job.first, job.second, {}});
                link->conversation = conversation;
            }
        }
        if (conversation)
            callback(XTYP_CONNECT_CONFIRM, 0, conversation, topic, service, 0, 0, 0);
    }
    {
        std::lock_guard guard(g_mutex);
        ReleaseStringHandle(topic);
        ReleaseStringHandle(service);
    }
    Reply(instance, job.link,
          wire::FrameWriter(Kind::ConnectReply).U32(job.seq).U8(conversation ? 1 : 0).Finish(),
          conversation == 0);
}

void RunTransaction(Instance instance, Callback callback, Job& job)
{
    StringHandle topic, item = 0;
    DataHandle data = 0;
    const std::uint32_t type = job.type & ~(XTYPF_NODATA | XTYPF_ACKREQ);
    {
        std::lock_guard guard(g_mutex);
        auto conversation = g_conversations.find(job.conversation);
        if (conversation == g_conversations.end())
            return;
        topic = NewStringHandle(instance, conversation->second.topic);
        if (type != XTYP_EXECUTE)
            item = NewStringHandle(instance, job.first);
        if (type == XTYP_POKE || type == XTYP_EXECUTE)
            data = NewDataHandle(instance, job.data, job.format);
    }
    std::uint32_t status = 0;
    bool hasData = false;
    Bytes replyData;
    switch (type) {
    case XTYP_POKE:
    case XTYP_EXECUTE:
        status = static_cast<std::uint32_t>(callback(type, job.format, job.conversation, topic, item, data, 0, 0));
        break;
    case XTYP_REQUEST:
        if (DataHandle answer = callback(type, job.format, job.conversation, topic, item, 0, 0, 0)) {
            std::lock_guard guard(g_mutex);
            auto it = g_data.find(answer);
            if (it != g_data.end()) {
                replyData = it->second.bytes;
                hasData = true;
                status = DDE_FACK;
                g_data.erase(it);
            }
        }
        break;
    case XTYP_ADVSTART:
    case XTYP_ADVSTOP: {
        const bool accepted = callback(type, job.format, job.conversation, topic, item, 0, 0, 0) != 0;
        status = accepted ? DDE_FACK : 0;
        std::lock_guard guard(g_mutex);
        auto conversation = g_conversations.find(job.conversation);
        if (conversation != g_conversations.end()) {
            auto& loops = conversation->second.adviseLoops;
            if (type == XTYP_ADVSTART && accepted)
                loops.emplace(job.first, job.format);
            else if (type == XTYP_ADVSTOP)
                loops.erase({job.first, job.format});
        }
        break;
    }
    default:
        break; // not a client transaction: answered with "not processed"
    }
    {
        std::lock_guard guard(g_mutex);
        ReleaseStringHandle(topic);
        ReleaseStringHandle(item);
        g_data.erase(data);
    }
    Reply(instance, job.link,
          wire::FrameWriter(Kind::Reply).U32(job.seq).U32(status).U8(hasData)
              .Bytes(replyData.data(), replyData.size()).Finish(),
          false);
}

void RunDisconnect(Callback callback, Job& job)
{
    {
        std::lock_guard guard(g_mutex);
        if (!g_conversations.erase(job.conversation))
            return; // this side ended it already
    }
    callback(XTYP_DISCONNECT, 0, job.conversation, 0, 0, 0, 0, 0);
}

void RunAdviseData(Instance instance, Callback callback, Job& job)
{
    StringHandle topic, item;
    DataHandle data;
    {
        std::lock_guard guard(g_mutex);
        if (!g_conversations.count(job.conversation))
            return;
        topic = NewStringHandle(instance, job.second);
        item = NewStringHandle(instance, job.first);
        data = NewDataHandle(instance, std::move(job.data), job.format);
    }
    callback(XTYP_ADVDATA, job.format, job.conversation, topic, item, data, 0, 0);
    std::lock_guard guard(g_mutex);
    ReleaseStringHandle(topic);
    ReleaseStringHandle(item);
    g_data.erase(data);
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

} // namespace

// ---- instances ----

std::uint32_t Initialize(Instance& instance, Callback callback, std::uint32_t commands)
{
    auto state = std::make_unique<InstanceState>();
    state->callback = callback;
    state->owner = std::this_thread::get_id();
    state->eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state->eventFd < 0)
        return DMLERR_SYS_ERROR;
    std::lock_guard guard(g_mutex);
    state->id = g_nextInstance++;
    instance = state->id;
    InstanceState* raw = state.get();
    g_instances.emplace(instance, std::move(state));
    raw->io = std::thread(IoLoop, raw);
    return DMLERR_NO_ERROR;
}

bool Uninitialize(Instance instance)
{
    std::unique_ptr<InstanceState> state;
    {
        std::lock_guard guard(g_mutex);
        auto it = g_instances.find(instance);
        if (it == g_instances.end())
            return false;
        it->second->stopping = true;
        Signal(*it->second);
    }
    // The I/O thread takes the mutex to see `stopping`: join without it.
    std::thread io;
    {
        std::lock_guard guard(g_mutex);
        io = std::move(g_instances.at(instance)->io);
    }
    io.join();
    std::lock_guard guard(g_mutex);
    auto it = g_instances.find(instance);
    state = std::move(it->second);
    g_instances.erase(it);
    for (auto& [name, service] : state->services) {
        close(service.fd);
        unlink(service.path.c_str());
    }
    for (int fd : state->listenersToClose)
        close(fd);
    for (auto& [id, link] : state->links)
        close(link->fd);
    close(state->eventFd);
    for (auto it2 = g_conversations.begin(); it2 != g_conversations.end();)
        it2 = it2->second.instance == instance ? g_conversations.erase(it2) : std::next(it2);
    for (auto it2 = g_strings.begin(); it2 != g_strings.end();)
        it2 = it2->second.instance == instance ? g_strings.erase(it2) : std::next(it2);
    for (auto it2 = g_data.begin(); it2 != g_data.end();)
        it2 = it2->second.instance == instance ? g_data.erase(it2) : std::next(it2);
    g_replied.notify_all();
    return true;
}

std::uint32_t GetLastError(Instance instance)
{
    std::lock_guard guard(g_mutex);
    InstanceState* state = FindInstance(instance);
    if (!state)
        return DMLERR_DLL_NOT_INITIALIZED;
    return std::exchange(state->lastError, DMLERR_NO_ERROR);
}

std::string GetLastErrorDetail(Instance instance)
{
    std::lock_guard guard(g_mutex);
    InstanceState* state = FindInstance(instance);
    return state ? state->lastErrorDetail : std::string();
}

void SetWakeHook(Instance instance, WakeHook hook)
{
    bool pending = false;
    {
        std::lock_guard guard(g_mutex);
        InstanceState* state = FindInstance(instance);
        if (!state)
            return;
        state->wake = hook;
        pending = !state->jobs.empty();
    }
    if (pending && hook)
        hook();
}

std::size_t PumpPending(Instance instance)
{
    std::size_t ran = 0;
    for (;;) {
        Job job;
        Callback callback;
        {
            std::lock_guard guard(g_mutex);
            InstanceState* state = FindInstance(instance);
            if (!state || state->owner != std::this_thread::get_id() || state->jobs.empty())
                return ran;
            job = std::move(state->jobs.front());
            state->jobs.pop_front();
            callback = state->callback;
        }
        switch (job.kind) {
        case Job::Kind::Connect: RunConnect(instance, callback, job); break;
        case Job::Kind::Transaction: RunTransaction(instance, callback, job); break;
        case Job::Kind::Disconnect: RunDisconnect(callback, job); break;
        case Job::Kind::AdviseData: RunAdviseData(instance, callback, job); break;
        }
        ++ran;
    }
}

// ---- strings and data ----

StringHandle CreateStringHandle(Instance instance, const std::wstring& text, int codePage)
{
    std::lock_guard guard(g_mutex);
    InstanceState* state = FindInstance(instance);
    if (!state)
        return 0;
    if (text.size() > wire::kMaxStringLength || (codePage != CP_WINUNICODE && codePage != CP_WINANSI)) {
        Fail(state, DMLERR_INVALIDPARAMETER);
        return 0;
    }
    return NewStringHandle(instance, text);
}

bool FreeStringHandle(Instance instance, StringHandle handle)
{
    std::lock_guard guard(g_mutex);
    auto it = g_strings.find(handle);
    if (it == g_strings.end() || it->second.instance != instance)
        return false;
    ReleaseStringHandle(handle);
    return true;
}

bool KeepStringHandle(Instance instance, StringHandle handle)
{
    std::lock_guard guard(g_mutex);
    auto it = g_strings.find(handle);
    if (it == g_strings.end() || it->second.instance != instance)
        return false;
    ++it->second.references;
    return true;
}

std::uint32_t QueryString(Instance instance, StringHandle handle, wchar_t* buffer,
                          std::uint32_t max, int codePage)
{
    std::lock_guard guard(g_mutex);
    auto it = g_strings.find(handle);
    if (it == g_strings.end() || it->second.instance != instance)
        return 0;
    const std::wstring& text = it->second.text;
    if (buffer && max > 0) {
        const std::size_t count = std::min<std::size_t>(text.size(), max - 1);
        std::copy_n(text.begin(), count, buffer);
        buffer[count] = L'\0';
    }
    return static_cast<std::uint32_t>(text.size());
}

DataHandle CreateDataHandle(Instance instance, const void* source, std::uint32_t size,
                            std::uint32_t offset, StringHandle item, std::uint32_t format,
                            std::uint32_t commands)
{
    std::lock_guard guard(g_mutex);
    InstanceState* state = FindInstance(instance);
    if (!state)
        return 0;
    Bytes bytes(std::size_t(offset) + size);
    if (source && size)
        std::memcpy(bytes.data() + offset, source, size);
    return NewDataHandle(instance, std::move(bytes), format);
}

std::uint32_t GetData(DataHandle data, void* destination, std::uint32_t max, std::uint32_t offset)
{
    std::lock_guard guard(g_mutex);
    auto it = g_data.find(data);
    if (it == g_data.end())
        return 0;
    const Bytes& bytes = it->second.bytes;
    if (!destination)
        return static_cast<std::uint32_t>(bytes.size());
    if (offset >= bytes.size())
        return 0;
    const std::size_t count = std::min<std::size_t>(max, bytes.size() - offset);
    std::memcpy(destination, bytes.data() + offset, count);
    return static_cast<std::uint32_t>(count);
}

bool FreeDataHandle(DataHandle data)
{
    std::lock_guard guard(g_mutex);
    return g_data.erase(data) > 0;
}

// ---- servers ----

DataHandle NameService(Instance instance, StringHandle serviceHandle, StringHandle,
                       std::uint32_t command)
{
    std::lock_guard guard(g_mutex);
    InstanceState* state = FindInstance(instance);
    if (!state)
        return 0;
    const std::wstring service = StringOf(serviceHandle);
    if (service.empty()) {
        Fail(state, DMLERR_INVALIDPARAMETER);
        return 0;
    }
    if (command & DNS_UNREGISTER) {
        auto it = state->services.find(service);
        if (it == state->services.end()) {
            Fail(state, DMLERR_INVALIDPARAMETER);
            return 0;
        }
        unlink(it->second.path.c_str());
        state->listenersToClose.push_back(it->second.fd);
        state->services.erase(it);
        Signal(*state);
        return 1;
    }
    if (!(command & DNS_REGISTER) || state->services.count(service)) {
        Fail(state, DMLERR_INVALIDPARAMETER);
        return 0;
    }
    std::string path, error;
    if (!GetEndpointPath(DdeEndpointName(service), path, error)) {
        Fail(state, DMLERR_SYS_ERROR, error);
        return 0;
    }
    int fd = posix::ListenUnix(path, kListenBacklog, error);
    if (fd < 0 && errno == EADDRINUSE && !posix::IsEndpointAlive(path)) {
        // Left behind by a process that died: nobody answers there.
        unlink(path.c_str());
        fd = posix::ListenUnix(path, kListenBacklog, error);
    }
    if (fd < 0) {
        Fail(state, DMLERR_SYS_ERROR, errno == EADDRINUSE ? "service name in use: " + path : error);
        return 0;
    }
    state->services.emplace(service, Service{fd, path});
    Signal(*state);
    return 1;
}

bool PostAdvise(Instance instance, StringHandle topicHandle, StringHandle itemHandle)
{
    struct Target {
        ConversationHandle conversation;
        std::uint32_t format;
    };
    std::vector<Target> targets;
    std::wstring topic, item;
    Callback callback;
    {
        std::lock_guard guard(g_mutex);
        InstanceState* state = FindInstance(instance);
        if (!state)
            return false;
        callback = state->callback;
        topic = StringOf(topicHandle);
        item = StringOf(itemHandle);
        for (auto& [handle, conversation] : g_conversations)
            if (conversation.instance == instance && conversation.serverSide && conversation.topic == topic)
                for (auto& [loopItem, format] : conversation.adviseLoops)
                    if (loopItem == item)
                        targets.push_back({handle, format});
    }
    for (const Target& target : targets) {
        const DataHandle data = callback(XTYP_ADVREQ, target.format, target.conversation, topicHandle,
                                         itemHandle, 0, targets.size(), 0);
        std::lock_guard guard(g_mutex);
        auto entry = g_data.find(data);
        InstanceState* state = FindInstance(instance);
        auto conversation = g_conversations.find(target.conversation);
        if (entry == g_data.end() || !state || conversation == g_conversations.end())
            continue;
        if (Link* link = FindLink(*state, conversation->second.link))
            Send(*state, *link,
                 wire::FrameWriter(Kind::AdviseData).U32(target.format).Text(topic).Text(item)
                     .Bytes(entry->second.bytes.data(), entry->second.bytes.size()).Finish());
        g_data.erase(entry);
    }
    return true;
}

// ---- clients ----

ConversationHandle Connect(Instance instance, StringHandle serviceHandle, StringHandle topicHandle)
{
    std::wstring service, topic;
    {
        std::lock_guard guard(g_mutex);
        InstanceState* state = FindInstance(instance);
        if (!state)
            return 0;
        service = StringOf(serviceHandle);
        topic = StringOf(topicHandle);
        if (service.empty()) {
            Fail(state, DMLERR_INVALIDPARAMETER);
            return 0;
        }
    }
    std::string path, error;
    int fd = -1;
    if (GetEndpointPath(DdeEndpointName(service), path, error))
        fd = posix::ConnectUnix(path, true, error);
    std::unique_lock lock(g_mutex);
    InstanceState* state = FindInstance(instance);
    if (!state) {
        if (fd >= 0)
            close(fd);
        return 0;
    }
    if (fd < 0) {
        Fail(state, DMLERR_NO_CONV_ESTABLISHED, error);
        return 0;
    }
    auto owned = std::make_unique<Link>();
    Link* link = owned.get();
    const std::uint64_t linkId = link->id = g_nextLink++;
    link->fd = fd;
    link->waitSeq = g_nextSeq++;
    state->links.emplace(linkId, std::move(owned));
    Send(*state, *link,
         wire::FrameWriter(Kind::Connect).U32(wire::kMagic).U32(link->waitSeq).Text(service).Text(topic).Finish());
    if (!AwaitReply(lock, instance, linkId, kConnectTimeoutMs, link) || link->replyStatus != 1) {
        state = FindInstance(instance);
        if (link) {
            link->closeNow = true;
            Signal(*state);
        }
        Fail(state, DMLERR_NO_CONV_ESTABLISHED, "the server refused or did not answer: " + path);
        return 0;
    }
    link->replied = false;
    const ConversationHandle conversation = g_nextHandle++;
    g_conversations.emplace(conversation, Conversation{instance, linkId, false, service, topic, {}});
    link->conversation = conversation;
    return conversation;
}

bool Disconnect(ConversationHandle handle)
{
    std::lock_guard guard(g_mutex);
    auto it = g_conversations.find(handle);
    if (it == g_conversations.end())
        return false;
    InstanceState* state = FindInstance(it->second.instance);
    if (state)
        if (Link* link = FindLink(*state, it->second.link)) {
            link->conversation = 0; // no XTYP_DISCONNECT back to the side that ended it
            link->closeNow = true;
            Signal(*state);
        }
    g_conversations.erase(it);
    return true;
}

DataHandle ClientTransaction(const void* data, std::uint32_t size, ConversationHandle handle,
                             StringHandle itemHandle, std::uint32_t format, std::uint32_t type,
                             std::uint32_t timeoutMs, std::uint32_t* result)
{
    if (result)
        *result = 0;
    std::unique_lock lock(g_mutex);
    auto conversation = g_conversations.find(handle);
    if (conversation == g_conversations.end() || conversation->second.serverSide)
        return 0;
    const Instance instance = conversation->second.instance;
    InstanceState* state = FindInstance(instance);
    Link* link = state ? FindLink(*state, conversation->second.link) : nullptr;
    if (!link) {
        Fail(state, DMLERR_NO_CONV_ESTABLISHED);
        return 0;
    }
    if (size > wire::kMaxFramePayload - 64) {
        Fail(state, DMLERR_MEMORY_ERROR);
        return 0;
    }
    const std::uint64_t linkId = link->id;
    link->waitSeq = g_nextSeq++;
    link->replied = false;
    Send(*state, *link,
         wire::FrameWriter(Kind::Transaction).U32(link->waitSeq).U32(type).U32(format)
             .Text(StringOf(itemHandle)).Bytes(data, data ? size : 0).Finish());
    const bool answered = AwaitReply(lock, instance, linkId, timeoutMs, link);
    state = FindInstance(instance);
    if (!answered) {
        Fail(state, link ? TimeoutError(type) : DMLERR_NO_CONV_ESTABLISHED);
        return 0;
    }
    link->replied = false;
    if (result)
        *result = link->replyStatus;
    if ((type & ~(XTYPF_NODATA | XTYPF_ACKREQ)) == XTYP_REQUEST) {
        if (!link->replyHasData) {
            Fail(state, DMLERR_NOTPROCESSED);
            return 0;
        }
        return NewDataHandle(instance, std::move(link->replyData), format);
    }
    if (!(link->replyStatus & DDE_FACK)) {
        Fail(state, (link->replyStatus & DDE_FBUSY) ? DMLERR_BUSY : DMLERR_NOTPROCESSED);
        return 0;
    }
    return 1;
}

} // namespace platform::dde
