// A program that ends with its DDE instances still initialised, as a program
// does whose window was never destroyed: a server with its service name
// registered and, with "connected", a client in a conversation with it.
// Usage: dde_exit_child SERVICE [connected]. Exit code 0 when it got that
// far; what happens after main returns is what the test looks at.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/dde.h"

namespace dde = platform::dde;

namespace {

dde::DataHandle Accept(std::uint32_t type, std::uint32_t, dde::ConversationHandle, dde::StringHandle,
                       dde::StringHandle, dde::DataHandle, std::uintptr_t, std::uintptr_t)
{
    return type == dde::XTYP_CONNECT ? 1 : 0;
}

std::wstring Wide(const char* text)
{
    return std::wstring(text, text + std::strlen(text));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::wstring service = Wide(argv[1]);
    dde::Instance server = 0;
    if (dde::Initialize(server, &Accept, 0) != dde::DMLERR_NO_ERROR)
        return 3;
    const auto name = dde::CreateStringHandle(server, service, dde::CP_WINUNICODE);
    if (!dde::NameService(server, name, 0, dde::DNS_REGISTER))
        return 4;
    if (argc > 2 && std::strcmp(argv[2], "connected") == 0) {
        // The client's thread ends; its instance stays, in the conversation.
        std::atomic<bool> done{false};
        dde::ConversationHandle conversation = 0;
        std::thread connecting([&] {
            dde::Instance client = 0;
            if (dde::Initialize(client, &Accept, 0) == dde::DMLERR_NO_ERROR)
                conversation = dde::Connect(client, dde::CreateStringHandle(client, service, dde::CP_WINUNICODE),
                                            dde::CreateStringHandle(client, L"IPC_CONNECTION", dde::CP_WINUNICODE));
            done = true;
        });
        // The server answers on this, its owner thread; Connect gives up by
        // itself after its time-out.
        while (!done) {
            dde::PumpPending(server);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        connecting.join();
        if (conversation == 0)
            return 5;
    }
    std::puts("ready");
    return 0; // no Uninitialize
}
