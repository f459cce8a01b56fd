// Frames a peer sends to a registered DDE service of the POSIX transport:
// the real service (its I/O thread, frame splitting and decoding, the
// callbacks on the owner thread) with this process as a raw socket peer. Any
// bytes may come, in any order; the service must drop bad peers and stay up.
#include <chrono>
#include <cstdlib>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/dde.h"
#include "platform/runtimedir.h"
#include "tests/fuzz/fuzzsupport.h"

namespace dde = platform::dde;

namespace {

dde::Instance g_instance = 0;
std::string g_path;

dde::DataHandle AcceptEverything(std::uint32_t type, std::uint32_t, dde::ConversationHandle, dde::StringHandle,
                                 dde::StringHandle, dde::DataHandle data, std::uintptr_t, std::uintptr_t)
{
    switch (type) {
    case dde::XTYP_CONNECT:
    case dde::XTYP_ADVSTART:
        return 1;
    case dde::XTYP_POKE:
    case dde::XTYP_EXECUTE:
        if (data) {
            char bytes[64];
            dde::GetData(data, bytes, sizeof bytes, 0);
        }
        return dde::DDE_FACK;
    default:
        return 0;
    }
}

int ConnectRaw()
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    g_path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        __builtin_trap(); // the service no longer listens
    return fd;
}

} // namespace

void veltra_fuzz::SetUpTarget()
{
    if (dde::Initialize(g_instance, &AcceptEverything, 0) != dde::DMLERR_NO_ERROR)
        __builtin_trap();
    const std::wstring service = L"FuzzService";
    const auto handle = dde::CreateStringHandle(g_instance, service, dde::CP_WINUNICODE);
    if (!dde::NameService(g_instance, handle, 0, dde::DNS_REGISTER))
        __builtin_trap();
    // As the launcher does before it ends: an instance left running at exit
    // would be torn down under its own I/O thread.
    std::atexit([] { dde::Uninitialize(g_instance); });
    std::string error;
    if (!platform::GetEndpointPath(platform::DdeEndpointName(service), g_path, error))
        __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int fd = ConnectRaw();
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break; // the service dropped us part-way
        sent += static_cast<std::size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    // Serve the callbacks and take the replies until the service closes the
    // link (it must, now that we said everything), or give up after a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        dde::PumpPending(g_instance);
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2) > 0) {
            char reply[4096];
            if (recv(fd, reply, sizeof reply, 0) <= 0)
                break;
        }
        if (std::chrono::steady_clock::now() > deadline)
            break;
    }
    close(fd);
    dde::PumpPending(g_instance);
    return 0;
}
