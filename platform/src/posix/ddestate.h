#pragma once
// The POSIX DDE transport's shared state, split over three units:
//   ddehandles.cpp    the handle table: instances, string and data handles
//   ddetransport.cpp  the I/O thread: sockets, frames, replies to clients
//   dde_posix.cpp     the DDEML-shaped functions and the owner-thread jobs
// One background thread per instance owns all of the instance's sockets
// (listeners, accepted and client connections); transactions that need the
// application's callback are queued for the instance's owner thread, which
// runs them in PumpPending. Every piece of state sits behind one
// process-wide mutex, g_mutex; callbacks run without it. Every function
// declared here expects g_mutex held unless it says otherwise.

#include "platform/dde.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "ddewire.h"

namespace platform::dde::detail {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using wire::Kind;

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
    pid_t process = 0; // a child made by fork() inherits the state, not the threads
    std::uint32_t lastError = DMLERR_NO_ERROR;
    std::string lastErrorDetail;
    WakeHook wake;
    int eventFd = -1;
    std::thread io;
    bool stopping = false;
    bool ioEnded = false; // the I/O thread has left its loop for good
    std::map<std::wstring, Service> services;
    std::vector<int> listenersToClose;
    std::map<std::uint64_t, std::unique_ptr<Link>> links;
    std::deque<Job> jobs;
};

// Never destroyed: an I/O thread still running while the program's static
// objects go (see UninitializeAtExit in dde_posix.cpp) finds them whole.
extern std::mutex& g_mutex;
extern std::condition_variable& g_replied; // a client link got its reply or went away
extern std::condition_variable& g_ioEnded; // an I/O thread left its loop
extern std::map<Instance, std::unique_ptr<InstanceState>>& g_instances;
extern std::map<std::uintptr_t, StringEntry>& g_strings;
extern std::map<std::uintptr_t, DataEntry>& g_data;
extern std::map<ConversationHandle, Conversation>& g_conversations;
extern Instance g_nextInstance;
extern std::uintptr_t g_nextHandle; // one sequence for every handle kind
extern std::uint64_t g_nextLink;
extern std::uint32_t g_nextSeq;

// ---- the handle table (ddehandles.cpp) ----

InstanceState* FindInstance(Instance id);
void Fail(InstanceState* state, std::uint32_t code, std::string detail = {});
Link* FindLink(InstanceState& state, std::uint64_t id);
StringHandle NewStringHandle(Instance instance, const std::wstring& text);
void ReleaseStringHandle(StringHandle handle);
std::wstring StringOf(StringHandle handle);
DataHandle NewDataHandle(Instance instance, Bytes bytes, std::uint32_t format);

// ---- the transport (ddetransport.cpp) ----

// Wakes the instance's I/O thread.
void Signal(InstanceState& state);
// Sends what it can at once and leaves the rest to the I/O thread.
void Send(InstanceState& state, Link& link, Bytes frame);
// Queues a job for the owner; true when the owner needs waking.
bool QueueJob(InstanceState& state, Job job);
// The body of an instance's I/O thread; takes g_mutex itself.
void IoLoop(InstanceState* state);
// Stops and joins the instance's I/O thread within a bound (releasing the
// lock meanwhile); false when it had to be detached and still uses `state`.
bool StopIoThread(std::unique_lock<std::mutex>& lock, InstanceState& state);
// Waits for the reply to the link's `waitSeq` on a client link; false on
// time-out or when the link goes away. `link` is looked up again on return.
bool AwaitReply(std::unique_lock<std::mutex>& lock, Instance instance, std::uint64_t linkId,
                std::uint32_t timeoutMs, Link*& link);

} // namespace platform::dde::detail
