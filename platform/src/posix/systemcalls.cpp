/*
 * Routes system calls through a table of function pointers that can be exchanged at run time.
 * Callers fetch the current table through Sys() for each call, while UseSystemCalls puts another
 * in its place.
 */
#include "platform/posix/systemcalls.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace platform::posix {

namespace {

// The entries are matched to the members of SystemCalls by position, so their order must follow
// that declaration.
const SystemCalls kReal = {
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    [](int fd, void* buffer, size_t size) { return ::read(fd, buffer, size); },
    [](int fd, const void* buffer, size_t size) { return ::write(fd, buffer, size); },
    [](int fd) { return ::fsync(fd); },
    [](int fd) { return ::close(fd); },
    [](const char* from, const char* to) { return ::rename(from, to); },
    [](char* pattern, int flags) { return ::mkostemp(pattern, flags); },
    [](int domain, int type, int protocol) { return ::socket(domain, type, protocol); },
    [](int fd, const sockaddr* address, socklen_t length) { return ::bind(fd, address, length); },
    [](int fd, const sockaddr* address, socklen_t length) { return ::connect(fd, address, length); },
};

// Atomic: a test swaps the table while threads of earlier tests may still
// read it.
std::atomic<const SystemCalls*> g_inUse{&kReal};

} // namespace

const SystemCalls& RealSystemCalls()
{
    return kReal;
}

const SystemCalls& Sys()
{
    return *g_inUse.load(std::memory_order_acquire);
}

// Returns the table used before, so the caller can put it back; null selects the real calls. Only
// the pointer is kept, so a table must outlive its last reader.
const SystemCalls* UseSystemCalls(const SystemCalls* calls)
{
    return g_inUse.exchange(calls ? calls : &kReal, std::memory_order_acq_rel);
}

} // namespace platform::posix
