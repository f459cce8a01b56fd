#pragma once
// A peer of the POSIX DDE transport made of a bare socket, for tests that
// need a client to misbehave or vanish at a chosen moment, and a look at
// which peers an instance's I/O thread still holds.

#include <cstring>
#include <mutex>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/dde.h"
#include "platform/src/posix/ddestate.h"
#include "platform/src/posix/ddewire.h"

// Connects to a socket path; -1 when nobody listens there.
inline int RawConnect(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Asks for a conversation the way a client instance does.
inline bool RawAskForConversation(int fd, const std::wstring& service, const std::wstring& topic)
{
    const auto hello = platform::dde::wire::FrameWriter(platform::dde::wire::Kind::Connect)
                           .U32(platform::dde::wire::kMagic).U32(1).Text(service).Text(topic).Finish();
    return write(fd, hello.data(), hello.size()) == static_cast<ssize_t>(hello.size());
}

// Socket connections the instance's I/O thread still holds (peers it has not
// dropped).
inline std::size_t LinkCount(platform::dde::Instance instance)
{
    namespace detail = platform::dde::detail;
    std::lock_guard lock(detail::g_mutex);
    detail::InstanceState* state = detail::FindInstance(instance);
    return state ? state->links.size() : 0;
}
