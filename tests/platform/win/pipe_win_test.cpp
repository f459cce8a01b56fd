// Named pipes against the Windows API: the service-name exchange with a
// client in another process, one server per name, one client per server,
// time-outs, cancelling and a peer that goes away.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "platform/pipe.h"
#include "platform/process.h"

using namespace std::chrono_literals;
using platform::PipeClient;
using platform::PipeServer;
using platform::PipeWait;

namespace {

std::wstring UniquePipeName()
{
    static std::atomic<unsigned> counter{0};
    return L"VeltraTest-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
}

std::wstring PeerProgram()
{
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size())));
    return (std::filesystem::path(path).parent_path() / L"pipe_peer.exe").wstring();
}

std::string ReadExactly(PipeServer& server, std::size_t size)
{
    std::string received;
    char buffer[256];
    while (received.size() < size) {
        std::size_t got = 0;
        if (server.Read(buffer, sizeof buffer, got, 10s) != PipeWait::Done)
            break;
        received.append(buffer, got);
    }
    return received;
}

struct ExchangeCase {
    const wchar_t* answer;
    bool accepted;
    std::uint32_t peerExit;
};

TEST(PipeWinTest, ServiceNameExchangeWithAnotherProcess)
{
    const ExchangeCase cases[] = {
        {L"ReceiveServiceName", true, 0},
        {L"receiveservicename", false, 4},
    };
    for (const ExchangeCase& c : cases) {
        const std::wstring name = UniquePipeName();
        PipeServer server;
        ASSERT_TRUE(server.Create(name)) << server.LastError();
        platform::Process peer;
        ASSERT_TRUE(peer.Start(PeerProgram(), {name, c.answer}));
        ASSERT_EQ(server.WaitForClient(10s), PipeWait::Done) << server.LastError();
        const std::string serviceName = "1f9a3c0b7e";
        ASSERT_TRUE(server.Write(serviceName.data(), serviceName.size())) << server.LastError();
        const std::wstring answer = c.answer;
        const std::string expected(answer.begin(), answer.end());
        const std::string received = ReadExactly(server, expected.size());
        EXPECT_EQ(received, expected);
        if (c.accepted && received == "ReceiveServiceName") {
            EXPECT_TRUE(server.Write("StartService", 12)) << server.LastError();
        }
        server.Close();
        ASSERT_EQ(peer.Wait(20000), platform::WaitResult::Exited);
        EXPECT_EQ(peer.ExitCode(), c.peerExit);
    }
}

TEST(PipeWinTest, OneServerPerNameAndOneClientPerServer)
{
    const std::wstring name = UniquePipeName();
    PipeServer first;
    ASSERT_TRUE(first.Create(name)) << first.LastError();
    PipeServer second;
    EXPECT_FALSE(second.Create(name));
    EXPECT_FALSE(second.LastError().empty());

    PipeClient client;
    ASSERT_EQ(client.Connect(name, 5s), PipeWait::Done) << client.LastError();
    ASSERT_EQ(first.WaitForClient(5s), PipeWait::Done);
    PipeClient another;
    EXPECT_EQ(another.Connect(name, 100ms), PipeWait::TimedOut) << "the one instance is taken";

    first.Close();
    EXPECT_TRUE(second.Create(name)) << "the name is free again: " << second.LastError();
}

// Only the client of the expected process is taken: one of another process
// that came first is cut off unanswered, and the expected one gets through.
TEST(PipeWinTest, ClientOfAnotherProcessIsRefused)
{
    const std::wstring name = UniquePipeName();
    PipeServer server;
    ASSERT_TRUE(server.Create(name)) << server.LastError();
    PipeClient impostor;
    ASSERT_EQ(impostor.Connect(name, 5s), PipeWait::Done) << impostor.LastError();
    platform::Process peer;
    ASSERT_TRUE(peer.Start(PeerProgram(), {name, L"ReceiveServiceName"}));
    server.AcceptOnlyProcess(peer.Id());
    ASSERT_EQ(server.WaitForClient(10s), PipeWait::Done) << server.LastError();
    EXPECT_NE(server.LastError().find("not the one expected"), std::string::npos) << server.LastError();
    ASSERT_TRUE(server.Write("1f9a3c0b7e", 10));
    EXPECT_EQ(ReadExactly(server, 18), "ReceiveServiceName");
    EXPECT_TRUE(server.Write("StartService", 12));
    server.Close();
    ASSERT_EQ(peer.Wait(20000), platform::WaitResult::Exited);
    EXPECT_EQ(peer.ExitCode(), 0u);

    char buffer[64];
    std::size_t got = 0;
    EXPECT_EQ(impostor.Read(buffer, sizeof buffer, got, 2s), PipeWait::Failed);
    EXPECT_EQ(got, 0u) << "the impostor heard nothing";
}

// A process id of 0 (no game was started) takes no client at all.
TEST(PipeWinTest, NoAcceptedProcessTakesNoClient)
{
    const std::wstring name = UniquePipeName();
    PipeServer server;
    ASSERT_TRUE(server.Create(name)) << server.LastError();
    server.AcceptOnlyProcess(0);
    PipeClient client;
    ASSERT_EQ(client.Connect(name, 5s), PipeWait::Done) << client.LastError();
    EXPECT_EQ(server.WaitForClient(300ms), PipeWait::TimedOut);
}

// The pipe's access list names this user and SYSTEM, nobody else.
TEST(PipeWinTest, PipeSecurityAdmitsThisUserAndSystemOnly)
{
    const std::wstring name = UniquePipeName();
    PipeServer server;
    ASSERT_TRUE(server.Create(name)) << server.LastError();
    // Read through a client handle: the one way Wine also answers.
    const std::wstring path = L"\\\\.\\pipe\\" + name;
    const HANDLE pipe = CreateFileW(path.c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read = GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                       nullptr, &descriptor);
    CloseHandle(pipe);
    ASSERT_EQ(read, static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(descriptor, nullptr);
    wchar_t* text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                                     DACL_SECURITY_INFORMATION, &text, nullptr));
    const std::wstring sddl = text;
    LocalFree(text);
    LocalFree(descriptor);
    EXPECT_NE(sddl.find(L";;;SY)"), std::wstring::npos) << std::string(sddl.begin(), sddl.end());
    EXPECT_EQ(sddl.find(L"WD"), std::wstring::npos) << "no access for everyone";
    EXPECT_EQ(sddl.find(L"AN"), std::wstring::npos) << "no access for anonymous logons";
    std::size_t entries = 0;
    for (std::size_t at = sddl.find(L"(A;"); at != std::wstring::npos; at = sddl.find(L"(A;", at + 1))
        ++entries;
    EXPECT_EQ(entries, 2u) << std::string(sddl.begin(), sddl.end());
}

TEST(PipeWinTest, WaitsTimeOut)
{
    const std::wstring name = UniquePipeName();
    PipeServer server;
    ASSERT_TRUE(server.Create(name));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server.WaitForClient(100ms), PipeWait::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);

    PipeClient client;
    ASSERT_EQ(client.Connect(name, 5s), PipeWait::Done);
    ASSERT_EQ(server.WaitForClient(5s), PipeWait::Done) << "a client arriving after a time-out is still taken";
    char buffer[16];
    std::size_t got = 99;
    EXPECT_EQ(server.Read(buffer, sizeof buffer, got, 50ms), PipeWait::TimedOut);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(PipeClient().Connect(UniquePipeName(), 50ms), PipeWait::TimedOut) << "nobody serves that name";
}

TEST(PipeWinTest, CancelWakesAWaitAndStays)
{
    const std::wstring name = UniquePipeName();
    PipeServer server;
    ASSERT_TRUE(server.Create(name));
    PipeClient client;
    ASSERT_EQ(client.Connect(name, 5s), PipeWait::Done);
    ASSERT_EQ(server.WaitForClient(5s), PipeWait::Done);

    std::atomic<int> result{-1};
    std::thread reader([&] {
        char buffer[16];
        std::size_t got = 0;
        result = static_cast<int>(server.Read(buffer, sizeof buffer, got, 60s));
    });
    std::this_thread::sleep_for(50ms);
    server.Cancel();
    reader.join();
    EXPECT_EQ(result.load(), static_cast<int>(PipeWait::Cancelled));

    ASSERT_TRUE(client.Write("late", 4));
    char buffer[16];
    std::size_t got = 0;
    EXPECT_EQ(server.Read(buffer, sizeof buffer, got, 5s), PipeWait::Cancelled) << "cancel is sticky";
    EXPECT_FALSE(server.Write("x", 1));

    client.Cancel();
    EXPECT_EQ(client.Connect(name, 5s), PipeWait::Failed) << "already connected";
    PipeClient fresh;
    fresh.Cancel();
    EXPECT_EQ(fresh.Connect(name, 5s), PipeWait::Cancelled);
}

TEST(PipeWinTest, PeerClosingFailsTheRead)
{
    const std::wstring name = UniquePipeName();
    PipeServer server;
    ASSERT_TRUE(server.Create(name));
    PipeClient client;
    ASSERT_EQ(client.Connect(name, 5s), PipeWait::Done);
    ASSERT_EQ(server.WaitForClient(5s), PipeWait::Done);
    ASSERT_TRUE(server.Write("bye", 3));
    server.Close();

    char buffer[16];
    std::size_t got = 0;
    ASSERT_EQ(client.Read(buffer, sizeof buffer, got, 5s), PipeWait::Done) << "data written before closing arrives";
    EXPECT_EQ(std::string(buffer, got), "bye");
    EXPECT_EQ(client.Read(buffer, sizeof buffer, got, 5s), PipeWait::Failed);
    EXPECT_FALSE(client.LastError().empty());
    EXPECT_FALSE(client.Write("x", 1));
}

} // namespace
