#pragma once
// Small helpers over Unix-domain sockets shared by the DDE transport and the
// service-name pipe. Internal to the POSIX side of the platform layer.

#include <string>

#include <sys/types.h>

#include "utf8.h"

namespace platform::posix {

// Only the user running this process may talk to it, root included: a
// launcher run by root must not take orders from other users either.
bool IsPeerAllowed(uid_t peer, uid_t self);

// Reads the connected peer's credentials (SO_PEERCRED) and applies
// IsPeerAllowed. False with the reason in `error`.
bool CheckPeerIsSameUser(int fd, std::string& error);

// The process id of the connected peer (SO_PEERCRED); -1 when unknown.
pid_t PeerProcessId(int fd);

// A listening, non-blocking, close-on-exec socket bound at `path`
// (mode 0600). -1 with the reason in `error`; EADDRINUSE is kept in errno.
int ListenUnix(const std::string& path, int backlog, std::string& error);

// A connected, close-on-exec socket; non-blocking when asked. -1 with the
// reason in `error` and errno kept.
int ConnectUnix(const std::string& path, bool nonBlocking, std::string& error);

// True when something accepts connections at `path` right now.
bool IsEndpointAlive(const std::string& path);

bool SetNonBlocking(int fd);

// Writes all bytes, waiting at most `timeoutMs` for room; false on error or
// time-out. Works on blocking and non-blocking descriptors.
bool WriteAll(int fd, const void* data, std::size_t size, int timeoutMs);

} // namespace platform::posix
