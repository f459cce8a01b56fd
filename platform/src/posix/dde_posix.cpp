// DDE over Unix-domain sockets: the DDEML-shaped functions of platform/dde.h
// (instances, servers, clients) and the jobs the owner thread runs in
// PumpPending. The state they share, and how the work is split between the
// owner thread and each instance's I/O thread, is described in ddestate.h.

#include "ddestate.h"

#include <cerrno>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/runtimedir.h"
#include "unixsocket.h"

namespace platform::dde {

using namespace detail;

namespace {

// The number of incoming connections the system may hold on a service's socket before they are
// accepted.
constexpr int kListenBacklog = 16;

// Picks the error code for a transaction whose answer did not come in time. The flag bits are
// masked off first, so XTYP_ADVSTART | XTYPF_NODATA is matched as XTYP_ADVSTART and gives
// DMLERR_ADVACKTIMEOUT. XTYP_REQUEST has no case of its own and takes the default.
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

// ---- jobs on the owner thread (called without the mutex) ----

void Reply(Instance instance, std::uint64_t linkId, Bytes frame, bool close)
{
    // The link is looked up by its id, not kept as a pointer across the callback, because the
    // connection or the whole instance may be gone by now. The answer is then dropped.
    std::lock_guard guard(g_mutex);
    InstanceState* state = FindInstance(instance);
    if (!state)
        return;
    if (Link* link = FindLink(*state, linkId)) {
        Send(*state, *link, std::move(frame));
        link->awaitingOwner = false;
        // A close that was already asked for stays in force when this reply does not ask for one.
        link->closeAfterFlush = link->closeAfterFlush || close;
        Signal(*state);
    }
}

// Decides on a client's wish to connect: the callback is asked with XTYP_CONNECT, an accepted
// conversation enters the table and is confirmed, and then the client gets its answer. The mutex
// is released around both callbacks, since they may call functions of this layer that lock it, and
// it cannot be locked twice by one thread.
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
        // The service named in the frame must be the one whose socket took the connection, and it
        // must still be registered. A name unregistered while the job waited is refused without
        // asking the callback.
        knownService = link->acceptedOn == job.first && state->services.count(job.first);
        service = NewStringHandle(instance, job.first);
        topic = NewStringHandle(instance, job.second);
    }
    // Zero stands for a refusal right to the end of the function: it skips the confirmation, sends
    // 0 to the client and closes the link.
    ConversationHandle conversation = 0;
    if (knownService && callback(XTYP_CONNECT, 0, 0, topic, service, 0, 0, 0) != 0) {
        {
            std::lock_guard guard(g_mutex);
            // The callback may have ended the instance. No conversation is then made, and the
            // reply below finds no link either.
            if (InstanceState* state = FindInstance(instance)) {
                conversation = g_nextHandle++;
                g_conversations.emplace(conversation,
                                        Conversation{instance, job.link, true, job.first, job.second, {}});
                if (Link* link = FindLink(*state, job.link)) {
                    link->conversation = conversation;
                } else {
                    // The peer hung up while the callback decided. The
                    // callback has accepted a conversation all the same, so
                    // it hears the end of it, right after the confirmation
                    // (this pump runs the job before it returns).
                    Job ended(Job::Kind::Disconnect);
                    ended.conversation = conversation;
                    QueueJob(*state, std::move(ended));
                }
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
    // The reply carries the client's own sequence number back, so that its waiting Connect can
    // tell which answer is meant. Only a refusal closes the link, and only after the reply has
    // gone out.
    Reply(instance, job.link,
          wire::FrameWriter(Kind::ConnectReply).U32(job.seq).U8(conversation ? 1 : 0).Finish(),
          conversation == 0);
}

// Runs one client transaction on the server side: makes handles for the callback, turns its result
// into a status and perhaps data, and replies with the request's sequence number. Handles made
// here end with the job, so a callback that wants to keep a string needs KeepStringHandle.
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
        // An execute has no item, so its item handle stays 0, which ReleaseStringHandle ignores.
        if (type != XTYP_EXECUTE)
            item = NewStringHandle(instance, job.first);
        if (type == XTYP_POKE || type == XTYP_EXECUTE)
            data = NewDataHandle(instance, job.data, job.format);
    }
    // A status of 0 has neither DDE_FACK nor DDE_FBUSY set, and the client reports it as
    // DMLERR_NOTPROCESSED.
    std::uint32_t status = 0;
    bool hasData = false;
    Bytes replyData;
    switch (type) {
    case XTYP_POKE:
    case XTYP_EXECUTE:
        status = static_cast<std::uint32_t>(callback(type, job.format, job.conversation, topic, item, data, 0, 0));
        break;
    case XTYP_REQUEST:
        // The data handle the callback returns passes to this function, which copies the bytes and
        // frees the handle. A result of 0 or an unknown handle leaves hasData false, which is how
        // the client learns that there is no answer.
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
        // The conversation is looked up again because the callback ran without the mutex and may
        // have ended it.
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

// Tells the callback that the other side has ended a conversation. Erasing the table entry decides
// whether the callback runs, so a conversation gets XTYP_DISCONNECT at most once, and its handle
// is already invalid when the callback sees it.
void RunDisconnect(Callback callback, Job& job)
{
    {
        std::lock_guard guard(g_mutex);
        if (!g_conversations.erase(job.conversation))
            return; // this side ended it already
    }
    callback(XTYP_DISCONNECT, 0, job.conversation, 0, 0, 0, 0, 0);
}

// Hands data from an advise loop to the client's callback. In this job `first` is the item and
// `second` the topic. The data handle is freed after the callback, so the bytes must be read with
// GetData before it returns.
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

// A program may end without uninitialising an instance (a window that was
// never destroyed, an early return from main). Its I/O thread must not
// outlive the program's static objects, and a joinable thread left at exit
// aborts the program: every instance still there is ended here, its service
// names leaving the runtime folder as with Uninitialize.
struct UninitializeAtExit {
    ~UninitializeAtExit()
    {
        std::vector<Instance> left;
        {
            // The ids are collected first because Uninitialize locks the same mutex and erases
            // from the map being walked here.
            std::lock_guard guard(g_mutex);
            for (auto& [id, state] : g_instances)
                if (state->process == getpid()) // not one inherited without its thread
                    left.push_back(id);
        }
        for (Instance id : left)
            Uninitialize(id);
    }
} g_uninitializeAtExit;

} // namespace

// ---- instances ----

std::uint32_t Initialize(Instance& instance, Callback callback, std::uint32_t commands)
{
    auto state = std::make_unique<InstanceState>();
    state->callback = callback;
    // The calling thread becomes the owner: PumpPending runs jobs, and with them their callbacks,
    // on this thread only.
    state->owner = std::this_thread::get_id();
    state->process = getpid();
    state->eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state->eventFd < 0)
        return DMLERR_SYS_ERROR;
    // The mutex stays held until the state is in the map and the I/O thread has started, so no
    // other thread can find the instance half set up. The thread's raw pointer stays good because
    // the map owns the state through a unique_ptr, which does not move the object.
    std::lock_guard guard(g_mutex);
    state->id = g_nextInstance++;
    instance = state->id;
    InstanceState* raw = state.get();
    g_instances.emplace(instance, std::move(state));
    raw->io = std::thread(IoLoop, raw);
    return DMLERR_NO_ERROR;
}

// Ends an instance in a fixed order: the I/O thread first, as it works with the sockets closed
// below, then the state's descriptors, then the conversations and handles belonging to the
// instance.
bool Uninitialize(Instance instance)
{
    std::unique_lock lock(g_mutex);
    auto it = g_instances.find(instance);
    if (it == g_instances.end() || it->second->stopping)
        return false; // unknown, or another thread is ending it
    const bool ioEnded = StopIoThread(lock, *it->second);
    // The entry is looked up anew because StopIoThread works with the caller's lock and other
    // threads may have changed the table meanwhile. Moving the state out and erasing the entry
    // makes the instance unknown to every later FindInstance.
    it = g_instances.find(instance);
    std::unique_ptr<InstanceState> state = std::move(it->second);
    g_instances.erase(it);
    for (auto& [name, service] : state->services) {
        close(service.fd);
        // The socket's name stays in the folder after its descriptor is closed and has to be
        // removed separately.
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
    // Wakes the threads waiting for replies, so that they can notice that their instance is gone.
    g_replied.notify_all();
    // A thread still running reads its state when it gets back from the wake
    // hook (only to see `stopping` and end): that state stays.
    if (!ioEnded)
        state.release();
    return true;
}

std::uint32_t GetLastError(Instance instance)
{
    std::lock_guard guard(g_mutex);
    InstanceState* state = FindInstance(instance);
    if (!state)
        return DMLERR_DLL_NOT_INITIALIZED;
    // Reading the code resets it, so a second call returns DMLERR_NO_ERROR. The detail text is
    // left alone, so GetLastErrorDetail can still be called afterwards.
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
    // Jobs queued before the hook was set would otherwise wait unannounced, so the hook is called
    // once for them. This happens after the mutex is released, which lets the hook call back into
    // this layer.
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

// Runs queued jobs until none is left and returns how many ran; on any thread but the owner it
// returns 0. Jobs that a job adds, such as the disconnect queued by RunConnect, run in the same
// call.
std::size_t PumpPending(Instance instance)
{
    std::size_t ran = 0;
    for (;;) {
        Job job;
        Callback callback;
        {
            std::lock_guard guard(g_mutex);
            // The instance is looked up for each job because the callback of the previous one may
            // have ended it.
            InstanceState* state = FindInstance(instance);
            if (!state || state->owner != std::this_thread::get_id() || state->jobs.empty())
                return ran;
            // The job leaves the queue before it runs, so a callback that pumps again goes on with
            // the next job and does not repeat this one.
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

// ---- servers ----

DataHandle NameService(Instance instance, StringHandle serviceHandle, StringHandle,
                       std::uint32_t command)
{
    std::lock_guard guard(g_mutex);
    InstanceState* state = FindInstance(instance);
    if (!state)
        return 0;
    // A handle that is unknown yields an empty text, so it is refused here together with a truly
    // empty name.
    const std::wstring service = StringOf(serviceHandle);
    if (service.empty()) {
        Fail(state, DMLERR_INVALIDPARAMETER);
        return 0;
    }
    // Unregistering is tested first and wins if both flags are given. It removes the name and the
    // listener only; conversations already open on the service go on.
    if (command & DNS_UNREGISTER) {
        auto it = state->services.find(service);
        if (it == state->services.end()) {
            Fail(state, DMLERR_INVALIDPARAMETER);
            return 0;
        }
        unlink(it->second.path.c_str());
        // The listener is not closed here but handed over through this list, followed by a signal
        // to the I/O thread. What is still listed when the instance ends is closed by
        // Uninitialize.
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
    // An address in use may mean a running server or just a leftover socket file. Only when nobody
    // answers is the file removed and the listening tried once more; a living server keeps its
    // name and the call fails.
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

// Asks the callback for fresh data for each advise loop on this topic and item, and sends it to
// the clients. One conversation that watches the item in two formats and another in one give three
// targets and so three XTYP_ADVREQ calls. With no loop at all it still returns true.
bool PostAdvise(Instance instance, StringHandle topicHandle, StringHandle itemHandle)
{
    struct Target {
        ConversationHandle conversation;
        std::uint32_t format;
    };
    // The targets are copied out under the mutex because the callbacks run without it and may
    // change the conversation table.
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
        // The callback may have returned 0 or ended the conversation or the instance. That target
        // is passed over and the others still get their data.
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
        // Copies of the names are taken so that the mutex can be released while the socket
        // connects.
        service = StringOf(serviceHandle);
        topic = StringOf(topicHandle);
        if (service.empty()) {
            Fail(state, DMLERR_INVALIDPARAMETER);
            return 0;
        }
    }
    std::string path, error;
    // Stays -1 if the path cannot be made or the connection fails; `error` then holds the reason
    // for either.
    int fd = -1;
    if (GetEndpointPath(DdeEndpointName(service), path, error))
        fd = posix::ConnectUnix(path, true, error);
    std::unique_lock lock(g_mutex);
    InstanceState* state = FindInstance(instance);
    // The instance may have ended during the connection attempt. No link owns the descriptor yet,
    // so it is closed here.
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
    // The awaited sequence number is set before the frame is sent, and the server repeats it in
    // its answer.
    link->waitSeq = g_nextSeq++;
    state->links.emplace(linkId, std::move(owned));
    Send(*state, *link,
         wire::FrameWriter(Kind::Connect).U32(wire::kMagic).U32(link->waitSeq).Text(service).Text(topic).Finish());
    // The link may be gone after the wait, in which case the pointer is null. If it is still there
    // after a refusal or a timeout, the I/O thread is told to close it.
    if (!AwaitReply(lock, instance, linkId, kConnectTimeoutMs, link) || link->replyStatus != 1) {
        state = FindInstance(instance);
        if (link) {
            link->closeNow = true;
            Signal(*state);
        }
        Fail(state, DMLERR_NO_CONV_ESTABLISHED, "the server refused or did not answer: " + path);
        return 0;
    }
    // Clears the connect answer so that the first transaction does not take it for its own.
    link->replied = false;
    const ConversationHandle conversation = g_nextHandle++;
    g_conversations.emplace(conversation, Conversation{instance, linkId, false, service, topic, {}});
    link->conversation = conversation;
    return conversation;
}

// Ends a conversation from either side. Once it has left the table, jobs still queued for it find
// no entry and return without calling the callback.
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

// Sends one transaction and blocks until the answer, the timeout or the loss of the link. A
// request returns a data handle that the caller frees with FreeDataHandle, other types return 1,
// and 0 means failure. Only the client side of a conversation may call it.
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
    // As DDEML: only a poke or an execute carries data; a request or an
    // advise start or stop given some is refused.
    const std::uint32_t baseType = type & ~(XTYPF_NODATA | XTYPF_ACKREQ);
    if (data && (baseType == XTYP_REQUEST || baseType == XTYP_ADVSTART || baseType == XTYP_ADVSTOP)) {
        Fail(state, DMLERR_INVALIDPARAMETER);
        return 0;
    }
    const std::uint64_t linkId = link->id;
    // Each transaction gets a new number and a cleared reply flag before it is sent, so an earlier
    // answer is not mistaken for this one.
    link->waitSeq = g_nextSeq++;
    link->replied = false;
    Send(*state, *link,
         wire::FrameWriter(Kind::Transaction).U32(link->waitSeq).U32(type).U32(format)
             .Text(StringOf(itemHandle)).Bytes(data, data ? size : 0).Finish());
    const bool answered = AwaitReply(lock, instance, linkId, timeoutMs, link);
    state = FindInstance(instance);
    if (!answered) {
        // A link that is still there means that the server was too slow; a null one means that the
        // connection was lost.
        Fail(state, link ? TimeoutError(type) : DMLERR_NO_CONV_ESTABLISHED);
        return 0;
    }
    link->replied = false;
    if (result)
        *result = link->replyStatus;
    if ((type & ~(XTYPF_NODATA | XTYPF_ACKREQ)) == XTYP_REQUEST) {
        // A request succeeds by having data, not by its status bits, so an empty but present
        // answer still gives a valid handle.
        if (!link->replyHasData) {
            Fail(state, DMLERR_NOTPROCESSED);
            return 0;
        }
        return NewDataHandle(instance, std::move(link->replyData), format);
    }
    // A status with DDE_FACK succeeds whatever other bits are set. Without it, DDE_FBUSY gives
    // DMLERR_BUSY and a plain 0 gives DMLERR_NOTPROCESSED.
    if (!(link->replyStatus & DDE_FACK)) {
        Fail(state, (link->replyStatus & DDE_FBUSY) ? DMLERR_BUSY : DMLERR_NOTPROCESSED);
        return 0;
    }
    return 1;
}

} // namespace platform::dde
