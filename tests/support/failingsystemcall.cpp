/*
 * Makes chosen system calls fail with a chosen errno while the others reach the real functions.
 * The first FailingSystemCall alive installs the kFaking table through UseSystemCalls, and the end
 * of the last one puts the real table back. In between, each table entry asks ShouldFail, which
 * looks up the state kept for that kind of call, lets a set number of calls pass and fails those
 * after it. Objects for different calls can therefore be alive together.
 */
#include "tests/support/failingsystemcall.h"

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/posix/systemcalls.h"

namespace test_support {

namespace {

using platform::posix::RealSystemCalls;
using platform::posix::SystemCalls;

// Relies on Connect being the last enumerator: one added behind it would index past g_states and
// the name table.
constexpr int kCallCount = static_cast<int>(SystemCall::Connect) + 1;

// Atomic because ShouldFail reads and counts without taking g_lock, on whichever thread makes the
// call.
struct FailureState {
    std::atomic<bool> active{false};
    std::atomic<int> error{0};
    std::atomic<int> passing{0};
    std::atomic<int> failures{0};
};

FailureState g_states[kCallCount];

// True (errno set) when this call is to fail.
bool ShouldFail(SystemCall call)
{
    FailureState& state = g_states[static_cast<int>(call)];
    // With passing at 2, fetch_sub returns 2 and 1 for the calls let through, then 0 and negative
    // numbers, so the third call and later ones fail. An inactive state is left before the
    // countdown is touched.
    if (!state.active.load() || state.passing.fetch_sub(1) > 0)
        return false;
    ++state.failures;
    errno = state.error.load();
    return true;
}

// The real table, each call first asking whether it is to fail.
const SystemCalls kFaking = {
    [](const char* path, int flags, mode_t mode) {
        return ShouldFail(SystemCall::Open) ? -1 : RealSystemCalls().Open(path, flags, mode);
    },
    [](int fd, void* buffer, size_t size) -> ssize_t {
        return ShouldFail(SystemCall::Read) ? -1 : RealSystemCalls().Read(fd, buffer, size);
    },
    [](int fd, const void* buffer, size_t size) -> ssize_t {
        return ShouldFail(SystemCall::Write) ? -1 : RealSystemCalls().Write(fd, buffer, size);
    },
    [](int fd) { return ShouldFail(SystemCall::Fsync) ? -1 : RealSystemCalls().Fsync(fd); },
    // A failed close still releases the descriptor, as on Linux.
    [](int fd) {
        // The real close runs first, so the errno that ShouldFail sets afterwards is the one the
        // caller sees.
        const int result = RealSystemCalls().Close(fd);
        return ShouldFail(SystemCall::Close) ? -1 : result;
    },
    [](const char* from, const char* to) {
        return ShouldFail(SystemCall::Rename) ? -1 : RealSystemCalls().Rename(from, to);
    },
    [](char* pattern, int flags) {
        return ShouldFail(SystemCall::MakeTemp) ? -1 : RealSystemCalls().MakeTemp(pattern, flags);
    },
    [](int domain, int type, int protocol) {
        return ShouldFail(SystemCall::Socket) ? -1 : RealSystemCalls().Socket(domain, type, protocol);
    },
    [](int fd, const sockaddr* address, socklen_t length) {
        return ShouldFail(SystemCall::Bind) ? -1 : RealSystemCalls().Bind(fd, address, length);
    },
    [](int fd, const sockaddr* address, socklen_t length) {
        return ShouldFail(SystemCall::Connect) ? -1 : RealSystemCalls().Connect(fd, address, length);
    },
};

// Guards g_activeCount together with the table switch it decides on.
std::mutex g_lock;
int g_activeCount = 0;

} // namespace

FailingSystemCall::FailingSystemCall(SystemCall call, int error, int passing) : m_call(call)
{
    std::lock_guard<std::mutex> lock(g_lock);
    FailureState& state = g_states[static_cast<int>(call)];
    state.error = error;
    state.passing = passing;
    state.failures = 0;
    // Set last: a call on another thread that sees active also sees the new error and count.
    state.active = true;
    if (g_activeCount++ == 0)
        platform::posix::UseSystemCalls(&kFaking);
}

FailingSystemCall::~FailingSystemCall()
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_states[static_cast<int>(m_call)].active = false;
    if (--g_activeCount == 0)
        platform::posix::UseSystemCalls(&RealSystemCalls());
}

int FailingSystemCall::Failures() const
{
    return g_states[static_cast<int>(m_call)].failures.load();
}

const char* SystemCallName(SystemCall call)
{
    // Indexed by the enumerator's value, so the names must keep the order of SystemCall.
    static const char* const kNames[kCallCount] = {"open", "read",     "write",  "fsync", "close",
                                                   "rename", "mkostemp", "socket", "bind",  "connect"};
    return kNames[static_cast<int>(call)];
}

} // namespace test_support
