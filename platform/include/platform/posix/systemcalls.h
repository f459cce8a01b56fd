#pragma once
// The system calls through which the POSIX backends reach files and sockets.
// They go through one table so that tests can make a call fail the way a
// real disk or kernel rarely does on demand (a full disk, a failed fsync or
// rename, no descriptors left) and check the error paths behind it. The
// programs never change the table.

#include <sys/socket.h>
#include <sys/types.h>

namespace platform::posix {

struct SystemCalls {
    int (*Open)(const char* path, int flags, mode_t mode);
    ssize_t (*Read)(int fd, void* buffer, size_t size);
    ssize_t (*Write)(int fd, const void* buffer, size_t size);
    int (*Fsync)(int fd);
    int (*Close)(int fd);
    int (*Rename)(const char* from, const char* to);
    int (*MakeTemp)(char* pattern, int flags); // mkostemp
    int (*Socket)(int domain, int type, int protocol);
    int (*Bind)(int fd, const sockaddr* address, socklen_t length);
    int (*Connect)(int fd, const sockaddr* address, socklen_t length);
};

// The system's own calls.
const SystemCalls& RealSystemCalls();

// The calls in use: the real ones unless a test replaced them.
const SystemCalls& Sys();

// Puts another table in use (tests only; it must outlive its use, and the
// caller puts the previous one back). Returns the table in use before.
const SystemCalls* UseSystemCalls(const SystemCalls* calls);

} // namespace platform::posix
