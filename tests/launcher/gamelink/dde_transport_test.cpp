// The POSIX DDE transport: what a hostile or broken peer can and cannot do,
// service names on disk, and the runtime folder's checks.

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include <pwd.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/dde.h"
#include "platform/runtimedir.h"
#include "platform/src/posix/ddewire.h"
#include "platform/src/posix/unixsocket.h"
#include "tests/launcher/gamelink/gamelinksupport.h"
#include "tests/launcher/gamelink/rawddepeer.h"

extern char** environ;

namespace dde = platform::dde;
using namespace std::chrono_literals;

namespace {

std::atomic<int> g_connects{0};
std::atomic<int> g_pokes{0};

dde::DataHandle AcceptingCallback(std::uint32_t type, std::uint32_t, dde::ConversationHandle, dde::StringHandle,
                                  dde::StringHandle, dde::DataHandle, std::uintptr_t, std::uintptr_t)
{
    if (type == dde::XTYP_CONNECT) {
        ++g_connects;
        return 1;
    }
    if (type == dde::XTYP_POKE) {
        ++g_pokes;
        return dde::DDE_FACK;
    }
    return 0;
}

// True when the server closes the socket without a byte of answer.
bool ClosedWithoutAnswer(int fd)
{
    timeval wait{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char byte;
    const ssize_t got = recv(fd, &byte, 1, 0);
    // A close with our bytes still unread arrives as a reset.
    return got == 0 || (got < 0 && errno == ECONNRESET);
}

class DdeTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_connects = 0;
        g_pokes = 0;
        ASSERT_EQ(dde::Initialize(server, &AcceptingCallback, 0), dde::DMLERR_NO_ERROR);
        ASSERT_TRUE(Register(server, kService));
        std::string error;
        ASSERT_TRUE(platform::GetEndpointPath(platform::DdeEndpointName(kService), path, error)) << error;
    }
    void TearDown() override { dde::Uninitialize(server); }

    static bool Register(dde::Instance instance, const std::wstring& name)
    {
        const auto handle = dde::CreateStringHandle(instance, name, dde::CP_WINUNICODE);
        return dde::NameService(instance, handle, 0, dde::DNS_REGISTER) != 0;
    }

    // Pumps the server (this thread) until the condition holds.
    bool Serve(const std::function<bool()>& condition)
    {
        return WaitFor([&] {
            dde::PumpPending(server);
            return condition();
        });
    }

    const std::wstring kService = L"feedface0123";
    TempHome home;
    dde::Instance server = 0;
    std::string path;
};

} // namespace

TEST_F(DdeTransportTest, GarbageAndSilentPeersLeaveTheServiceWorking)
{
    const std::string oversized("\xFF\xFF\xFF\x7F\x01", 5);
    const std::string wrongMagic = [] {
        auto frame = dde::wire::FrameWriter(dde::wire::Kind::Connect).U32(0x12345678).U32(1).Text(L"x").Text(L"y").Finish();
        return std::string(frame.begin(), frame.end());
    }();
    const std::string truncatedField = std::string("\x03\x00\x00\x00\x01\x56\x44", 7);
    const std::string transactionFirst = [] {
        auto frame = dde::wire::FrameWriter(dde::wire::Kind::Transaction).U32(1).U32(dde::XTYP_POKE).U32(1)
                         .Text(L"Achievement").Bytes("x", 1).Finish();
        return std::string(frame.begin(), frame.end());
    }();
    const std::string cases[] = {"GET / HTTP/1.0\r\n\r\n", oversized, wrongMagic, truncatedField, transactionFirst};
    std::vector<int> peers;
    const int silent = RawConnect(path); // says nothing at all
    ASSERT_GE(silent, 0);
    for (const std::string& junk : cases) {
        const int fd = RawConnect(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
        peers.push_back(fd);
    }
    for (int fd : peers) {
        Serve([] { return true; });
        EXPECT_TRUE(ClosedWithoutAnswer(fd));
        close(fd);
    }

    // A real client is still served while the silent peer hangs on.
    DdeClientThread client(&AcceptingCallback);
    auto conversation = std::async(std::launch::async, [&] { return client.Connect(kService, L"IPC_CONNECTION"); });
    ASSERT_TRUE(Serve([&] { return conversation.wait_for(0s) == std::future_status::ready; }));
    const auto handle = conversation.get();
    ASSERT_NE(handle, 0u);
    auto poked = std::async(std::launch::async, [&] { return client.Poke(handle, L"Achievement", "QQ=="); });
    ASSERT_TRUE(Serve([&] { return poked.wait_for(0s) == std::future_status::ready; }));
    EXPECT_TRUE(poked.get());
    EXPECT_EQ(g_connects.load(), 1);
    EXPECT_EQ(g_pokes.load(), 1);
    close(silent);
}

// A peer that hangs up while the server's callback is still deciding on its
// connect: the server has accepted a conversation, so it must hear the end
// of it too, or its side stays half open for good (the launcher's watch
// waits for that disconnect to end the session).
namespace {

struct VanishingPeer {
    dde::Instance server = 0;
    int fd = -1;
    std::vector<std::pair<std::uint32_t, dde::ConversationHandle>> calls;
};
VanishingPeer* g_vanishing = nullptr;

dde::DataHandle HangUpDuringConnect(std::uint32_t type, std::uint32_t, dde::ConversationHandle conversation,
                                    dde::StringHandle, dde::StringHandle, dde::DataHandle, std::uintptr_t,
                                    std::uintptr_t)
{
    g_vanishing->calls.emplace_back(type, conversation);
    if (type == dde::XTYP_CONNECT) {
        close(std::exchange(g_vanishing->fd, -1));
        // Decide only once the transport has seen the hang-up.
        EXPECT_TRUE(WaitFor([] { return LinkCount(g_vanishing->server) == 0; }));
    }
    return 1;
}

} // namespace

class DdeTransportPeerGone : public ::testing::Test {
protected:
    void SetUp() override { g_vanishing = &peer; }
    void TearDown() override
    {
        dde::Uninitialize(peer.server);
        if (peer.fd >= 0)
            close(peer.fd);
        g_vanishing = nullptr;
    }

    TempHome home;
    VanishingPeer peer;
};

TEST_F(DdeTransportPeerGone, PeerThatHangsUpDuringConnectEndsTheAcceptedConversation)
{
    ASSERT_EQ(dde::Initialize(peer.server, &HangUpDuringConnect, 0), dde::DMLERR_NO_ERROR);
    const std::wstring service = L"c0ffee42";
    const auto name = dde::CreateStringHandle(peer.server, service, dde::CP_WINUNICODE);
    ASSERT_NE(dde::NameService(peer.server, name, 0, dde::DNS_REGISTER), 0u);
    std::string path, error;
    ASSERT_TRUE(platform::GetEndpointPath(platform::DdeEndpointName(service), path, error)) << error;

    peer.fd = RawConnect(path);
    ASSERT_GE(peer.fd, 0);
    ASSERT_TRUE(RawAskForConversation(peer.fd, service, L"IPC_CONNECTION"));
    ASSERT_TRUE(WaitFor([&] {
        dde::PumpPending(peer.server);
        return peer.calls.size() >= 3;
    })) << "the server saw " << peer.calls.size() << " transaction(s) and no end of the conversation";

    ASSERT_EQ(peer.calls.size(), 3u);
    EXPECT_EQ(peer.calls[0].first, dde::XTYP_CONNECT);
    EXPECT_EQ(peer.calls[1].first, dde::XTYP_CONNECT_CONFIRM);
    EXPECT_NE(peer.calls[1].second, 0u);
    EXPECT_EQ(peer.calls[2], std::make_pair(dde::XTYP_DISCONNECT, peer.calls[1].second));
    // Over for good: the handle names no conversation any more.
    EXPECT_FALSE(dde::Disconnect(peer.calls[1].second));
}

// A program that ends with DDE instances still initialised (a server, and a
// client in a conversation with it) ends cleanly: no abort for an I/O thread
// left running, and its service name leaves the runtime folder.
TEST(DdeTransportAtExit, InstancesLeftInitialisedEndWithTheProgram)
{
    const std::string program = std::string(VELTRA_BIN_DIR) + "/dde_exit_child";
    for (const char* mode : {"alone", "connected"}) {
        SCOPED_TRACE(mode);
        TempHome home;
        std::string path, error;
        ASSERT_TRUE(platform::GetEndpointPath(platform::DdeEndpointName(L"e0e0e0e0"), path, error)) << error;
        std::string service = "e0e0e0e0", modeArgument = mode, programArgument = program;
        char* arguments[] = {programArgument.data(), service.data(), modeArgument.data(), nullptr};
        pid_t child = -1;
        ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environ), 0) << program;
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (waitpid(child, &status, WNOHANG) != child) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                FAIL() << "the program did not end";
            }
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_NE(access(path.c_str(), F_OK), 0) << "left behind: " << path;
    }
}

TEST(PeerCheck, OnlyTheSameUserIsAllowed)
{
    struct Case {
        uid_t peer, self;
        bool allowed;
    } cases[] = {{1000, 1000, true}, {1001, 1000, false}, {0, 1000, false}, {1000, 0, false}, {0, 0, true}};
    for (const Case& c : cases)
        EXPECT_EQ(platform::posix::IsPeerAllowed(c.peer, c.self), c.allowed) << c.peer << " " << c.self;
}

// Needs root: a child takes another effective uid (keeping file access
// through its file-system uid) and knocks with a well-formed request.
TEST_F(DdeTransportTest, PeerOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user; the check itself is covered by PeerCheck";
    const auto frame = dde::wire::FrameWriter(dde::wire::Kind::Connect).U32(dde::wire::kMagic).U32(1)
                           .Text(kService).Text(L"IPC_CONNECTION").Finish();
    const pid_t child = fork();
    if (child == 0) {
        if (seteuid(65534) != 0)
            _exit(10);
        setfsuid(0);
        const int fd = RawConnect(path);
        if (fd < 0)
            _exit(11);
        // The server may hang up before the request is even written.
        if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
            _exit(errno == EPIPE || errno == ECONNRESET ? 0 : 12);
        _exit(ClosedWithoutAnswer(fd) ? 0 : 13);
    }
    int status = 0;
    ASSERT_TRUE(WaitFor([&] {
        dde::PumpPending(server);
        return waitpid(child, &status, WNOHANG) == child;
    }, 20s));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(g_connects.load(), 0);
}

TEST_F(DdeTransportTest, ServiceNamesOnDisk)
{
    dde::Instance other = 0;
    ASSERT_EQ(dde::Initialize(other, &AcceptingCallback, 0), dde::DMLERR_NO_ERROR);
    // Held by a live server: refused.
    EXPECT_FALSE(Register(other, kService));
    EXPECT_EQ(dde::GetLastError(other), dde::DMLERR_SYS_ERROR);
    EXPECT_EQ(dde::GetLastError(other), dde::DMLERR_NO_ERROR); // read once

    // A socket file nobody listens on any more is taken over.
    const std::wstring stale = L"deadbeef";
    std::string stalePath, error;
    ASSERT_TRUE(platform::GetEndpointPath(platform::DdeEndpointName(stale), stalePath, error));
    const int fd = platform::posix::ListenUnix(stalePath, 1, error);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(Register(other, stale));

    // Unregistering removes the socket; registering again works.
    const auto handle = dde::CreateStringHandle(other, stale, dde::CP_WINUNICODE);
    EXPECT_NE(dde::NameService(other, handle, 0, dde::DNS_UNREGISTER), 0u);
    EXPECT_NE(access(stalePath.c_str(), F_OK), 0);
    EXPECT_TRUE(Register(other, stale));
    dde::Uninitialize(other);
    EXPECT_NE(access(stalePath.c_str(), F_OK), 0);
}

TEST(RuntimeFolder, RefusesFoldersOthersCouldReach)
{
    TempHome home;
    std::string folder, error;
    ASSERT_TRUE(platform::GetRuntimeDirectory(folder, error)) << error;
    EXPECT_EQ(folder, home.RuntimeFolder());
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    EXPECT_FALSE(platform::GetRuntimeDirectory(folder, error));
    ASSERT_EQ(rmdir(home.RuntimeFolder().c_str()), 0);

    // A link planted in its place is not followed.
    const std::string elsewhere = home.Path() + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), home.RuntimeFolder().c_str()), 0);
    EXPECT_FALSE(platform::GetRuntimeDirectory(folder, error));
    EXPECT_NE(error.find("not a folder"), std::string::npos) << error;
}

// Without a session's runtime folder the sockets go below the user's own
// state folder (made for this user alone, missing parents too), never into a
// shared folder where another user could make the name first.
TEST(RuntimeFolder, WithoutTheSessionsFolderLiesBelowTheUsersStateFolder)
{
    TempHome home;
    test_support::ScopedEnvironment noRuntime("XDG_RUNTIME_DIR");
    const std::string state = home.Path() + "/missing/state";
    test_support::ScopedEnvironment stateHome("XDG_STATE_HOME", state);
    std::string folder, error;
    ASSERT_TRUE(platform::GetRuntimeDirectory(folder, error)) << error;
    EXPECT_EQ(folder, state + "/veltra-runtime");
    for (const std::string& made : {home.Path() + "/missing", state, folder}) {
        struct stat info {};
        ASSERT_EQ(stat(made.c_str(), &info), 0) << made;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
    }
    std::string endpoint;
    ASSERT_TRUE(platform::GetEndpointPath(L"dde-Service", endpoint, error)) << error;
    EXPECT_EQ(endpoint.rfind(folder + "/", 0), 0u) << endpoint;

    // A relative state folder is ignored for the one below the home folder.
    test_support::ScopedEnvironment relative("XDG_STATE_HOME", "state");
    test_support::ScopedEnvironment homeFolder("HOME", home.Path() + "/home");
    ASSERT_TRUE(platform::GetRuntimeDirectory(folder, error)) << error;
    EXPECT_EQ(folder, home.Path() + "/home/.local/state/veltra-runtime");
}

// Another user made the old shared name /tmp/veltra-<uid> first: it is
// never consulted. Root only, in a mount namespace of its own with a /tmp of
// its own, so the machine's /tmp stays untouched.
TEST(RuntimeFolder, ANamePlantedInTheSharedTemporaryFolderIsNotConsulted)
{
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || !nobody)
        GTEST_SKIP() << "needs root and the user nobody";
    TempHome home;
    test_support::ScopedEnvironment noRuntime("XDG_RUNTIME_DIR");
    const pid_t child = fork();
    if (child == 0) {
        // 2: no namespace to be had here; 1: the planted folder was taken.
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0)
            _exit(2);
        const std::string planted = "/tmp/veltra-" + std::to_string(geteuid());
        if (mkdir(planted.c_str(), 0700) != 0 || chown(planted.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
            _exit(2);
        const std::string expected = std::string(std::getenv("XDG_STATE_HOME")) + "/veltra-runtime";
        std::string folder, error;
        _exit(platform::GetRuntimeDirectory(folder, error) && folder == expected ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "no mount namespace of its own";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(RuntimeFolder, EndpointNamesStayInsideIt)
{
    TempHome home;
    struct Case {
        std::wstring name;
        std::string leaf;
    } cases[] = {
        {L"Veltra", "Veltra"},
        {L"../../etc/x", "..%2F..%2Fetc%2Fx"},
        {L"..", "%2E."},
        {L"名前", "%E5%90%8D%E5%89%8D"},
    };
    for (const Case& c : cases) {
        std::string path, error;
        ASSERT_TRUE(platform::GetEndpointPath(c.name, path, error)) << error;
        EXPECT_EQ(path, home.RuntimeFolder() + "/" + c.leaf);
    }
    std::string path, error;
    EXPECT_FALSE(platform::GetEndpointPath(std::wstring(200, L'x'), path, error));
    EXPECT_FALSE(platform::GetEndpointPath(L"", path, error));
}
