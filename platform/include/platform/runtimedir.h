#pragma once
// The per-user folder that holds the launcher's local sockets (the DDE
// services and the service-name pipe). POSIX only: Windows names its pipes
// and DDE services in the kernel's own namespaces.
//
// The folder is $XDG_RUNTIME_DIR/veltra, or $XDG_STATE_HOME/veltra-runtime
// (default ~/.local/state) when that variable is unset: never a shared folder
// where another user could make it first. It is created with mode 0700 and accepted only when it
// is a real folder (not a symbolic link) owned by the calling user with no
// access for group or others, so no other user can plant or reach a socket.

#include <string>

namespace platform {

// A real folder (not a symbolic link) owned by the calling user with no
// access for group or others; false with the reason otherwise.
bool IsPrivateFolder(const std::string& path, std::string& error);

// The folder, created if missing. False with a reason in `error` when it
// cannot be made or fails the ownership checks.
bool GetRuntimeDirectory(std::string& out, std::string& error);

// The socket path for an endpoint name inside the runtime folder. Letters,
// digits, '.', '_' and '-' are kept; every other character becomes "%XX"
// per UTF-8 byte, so a name can never leave the folder. False when the
// folder is unusable or the path is too long for a socket address.
bool GetEndpointPath(const std::wstring& name, std::string& out, std::string& error);

// The endpoint name of the DDE service `service` ("dde-" + the name).
std::wstring DdeEndpointName(const std::wstring& service);

} // namespace platform
