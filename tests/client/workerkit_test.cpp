// The worker kit (channel, worker base, live count, waits) and the end of a
// program: libraries are released only after the workers that use them.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/ffile.h>

#include "ui/libraries.h"
#include "ui/progresswait.h"
#include "client/serviceclient.h"
#include "client/versioncheck.h"
#include "client/worker.h"
#include "tests/client/clienttestsupport.h"

using namespace std::chrono_literals;

namespace {

constexpr int kTestEventId = 6100;

// A worker that reports once, then waits until the test lets it go.
class GatedWorker : public WorkerThread {
public:
    GatedWorker(std::shared_ptr<WorkerChannel> channel, long minimumMilliseconds = 0)
        : WorkerThread(std::move(channel), kTestEventId, minimumMilliseconds)
    {
    }

    static void Open()
    {
        std::lock_guard<std::mutex> hold(s_lock);
        s_open = true;
        s_gate.notify_all();
    }
    static void Close()
    {
        std::lock_guard<std::mutex> hold(s_lock);
        s_open = false;
    }

    // Reports handed to the channel so far (state 1), over all workers.
    static std::atomic<int> s_posted;

protected:
    ExitCode Entry() override
    {
        PostState(1);
        ++s_posted;
        std::unique_lock<std::mutex> hold(s_lock);
        s_gate.wait(hold, [] { return s_open; });
        hold.unlock();
        WaitForMinimumDuration();
        PostState(2);
        return nullptr;
    }

private:
    static std::mutex s_lock;
    static std::condition_variable s_gate;
    static bool s_open;
};

std::mutex GatedWorker::s_lock;
std::condition_variable GatedWorker::s_gate;
bool GatedWorker::s_open = false;
std::atomic<int> GatedWorker::s_posted{0};

// Waits without handling events, so what the worker queues stays queued.
bool WaitQuietly(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class WorkerKitTest : public ::testing::Test {
protected:
    void SetUp() override { GatedWorker::Close(); }
    void TearDown() override
    {
        GatedWorker::Open();
        EXPECT_TRUE(WorkerThread::WaitForAll(20s));
    }

    EventRecorder m_recorder;
};

// Handles what is queued for a moment (reports in flight arrive).
void Settle()
{
    PumpUntil([] { return false; }, 100ms);
}

} // namespace

TEST_F(WorkerKitTest, ReportsArriveWhileTheChannelIsOpen)
{
    auto channel = WorkerChannel::Open(&m_recorder);
    ASSERT_TRUE(StartWorker(new GatedWorker(channel), "test", "WorkerKitTest"));
    ASSERT_TRUE(m_recorder.WaitForState(1));
    GatedWorker::Open();
    ASSERT_TRUE(m_recorder.WaitForState(2));
    EXPECT_EQ(m_recorder.Events().at(0).id, kTestEventId);
    EXPECT_FALSE(channel->IsRevoked());
}

// The case of a window that stopped waiting: a report already queued when it
// revokes, and every later one, is dropped.
TEST_F(WorkerKitTest, RevokedChannelDropsQueuedAndLaterReports)
{
    auto channel = WorkerChannel::Open(&m_recorder);
    ASSERT_TRUE(StartWorker(new GatedWorker(channel), "test", "WorkerKitTest"));
    // The first report is queued but not handled yet.
    const int posted = GatedWorker::s_posted;
    ASSERT_TRUE(WaitQuietly([&] { return GatedWorker::s_posted > posted; }));
    channel->Revoke();
    GatedWorker::Open();
    ASSERT_TRUE(WorkerThread::WaitForAll(20s));
    Settle();
    EXPECT_TRUE(m_recorder.Events().empty());
}

TEST_F(WorkerKitTest, LiveCountFollowsTheWorkersAndTheWaitIsBounded)
{
    const int before = WorkerThread::LiveCount();
    ASSERT_TRUE(StartWorker(new GatedWorker(WorkerChannel::Open(&m_recorder)), "test", "WorkerKitTest"));
    ASSERT_TRUE(StartWorker(new GatedWorker(WorkerChannel::Open(&m_recorder)), "test", "WorkerKitTest"));
    EXPECT_EQ(WorkerThread::LiveCount(), before + 2);
    EXPECT_FALSE(WorkerThread::WaitForAll(50ms));
    GatedWorker::Open();
    EXPECT_TRUE(WorkerThread::WaitForAll(20s));
    EXPECT_EQ(WorkerThread::LiveCount(), 0);
}

// Nobody waits for a revoked worker: it does not sit out its minimum time.
TEST_F(WorkerKitTest, RevokingEndsTheMinimumDurationEarly)
{
    auto channel = WorkerChannel::Open(&m_recorder);
    GatedWorker::Open();
    ASSERT_TRUE(StartWorker(new GatedWorker(channel, 600000), "test", "WorkerKitTest"));
    ASSERT_TRUE(m_recorder.WaitForState(1));
    EXPECT_FALSE(WorkerThread::WaitForAll(50ms));
    channel->Revoke();
    EXPECT_TRUE(WorkerThread::WaitForAll(20s));
}

TEST_F(WorkerKitTest, ChannelWaitEndsAtTheDurationOrAtRevocation)
{
    auto channel = WorkerChannel::Open(nullptr);
    EXPECT_FALSE(channel->WaitFor(1ms));
    std::thread revoker([&] {
        std::this_thread::sleep_for(20ms);
        channel->Revoke();
    });
    EXPECT_TRUE(channel->WaitFor(600s));
    revoker.join();
    EXPECT_TRUE(channel->IsRevoked());
}

TEST(RunWait, EndsWhenDoneOrStoppedAndStoppingWins)
{
    struct Case {
        const char* name;
        int doneAfter; // passes until done() is true
        int stopAt;    // pass at which tick() says stop; -1 never
        WaitEnd end;
        int passes;
    };
    const Case cases[] = {
        {"done at once", 0, -1, WaitEnd::Done, 1},
        {"done after three passes", 2, -1, WaitEnd::Done, 3},
        {"stopped first", 5, 1, WaitEnd::Stopped, 2},
        {"stopped in the pass that is done", 1, 1, WaitEnd::Stopped, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int pass = 0;
        const WaitEnd end = RunWait([&] { return pass >= c.doneAfter; },
                                    [&] { return pass++ != c.stopAt; }, 1);
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(pass, c.passes);
    }
}

// ---------------------------------------------------------------------------
// The end of a program.

class LibraryReleaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GatedWorker::Close();
        ServiceClient::Destroy();
    }
    void TearDown() override
    {
        GatedWorker::Open();
        EXPECT_TRUE(WorkerThread::WaitForAll(20s));
    }
};

// A version check is inside its request when the program ends: the service
// client and the socket layer go only after the worker has left.
TEST_F(LibraryReleaseTest, ReleaseWaitsForARequestStillRunning)
{
    std::atomic<bool> arrived{false};
    StubServer server([&](const RecordedRequest&) {
        arrived = true;
        std::this_thread::sleep_for(800ms);
        return StubReply{500, "", {}};
    });
    ServiceAddressOverride address(server.Port());
    TempFolder folder;
    const wxString game = folder.File(wxS("game.exe"));
    wxFFile(game, wxS("wb")).Write("abc", 3);

    EventRecorder recorder;
    auto channel = WorkerChannel::Open(&recorder);
    ASSERT_TRUE(StartWorker(new VersionCheckThread(channel, game, 0), "test", "LibraryReleaseTest"));
    ASSERT_TRUE(PumpUntil([&] { return arrived.load(); }, 20s));
    // The window is gone: its channel is revoked, the program ends.
    channel->Revoke();
    EXPECT_TRUE(ReleaseLibraries());
    EXPECT_EQ(WorkerThread::LiveCount(), 0);
    InitialiseLibraries();
}

TEST_F(LibraryReleaseTest, WorkerStuckPastTheBoundKeepsTheLibraries)
{
    ASSERT_TRUE(StartWorker(new GatedWorker(WorkerChannel::Open(nullptr)), "test", "LibraryReleaseTest"));
    EXPECT_FALSE(ReleaseLibraries(50ms));
    // Still usable: nothing was released.
    StubServer server([](const RecordedRequest&) { return StubReply{200, "ok", {}}; });
    ServiceAddressOverride address(server.Port());
    std::vector<std::uint8_t> reply;
    EXPECT_TRUE(ServiceClient::Get().Exchange(wxS("/x"), nullptr, reply));
}

// ---------------------------------------------------------------------------
// The sign-in transport ends a silent request and a request nobody waits for.

TEST(HttpsClientEnd, SilentServerIsGivenUpAfterTheTimeout)
{
    StubServer server([](const RecordedRequest&) {
        std::this_thread::sleep_for(2500ms);
        return StubReply{200, "late", {}};
    });
    HttpsClient client(wxString{});
    client.SetTimeout(1);
    std::vector<std::uint8_t> reply;
    EXPECT_FALSE(client.Post(wxString::Format("http://127.0.0.1:%d/x", server.Port()), reply));
    EXPECT_TRUE(reply.empty());
}

TEST(HttpsClientEnd, StopConditionEndsTheRequest)
{
    std::atomic<bool> arrived{false};
    StubServer server([&](const RecordedRequest&) {
        arrived = true;
        std::this_thread::sleep_for(2500ms);
        return StubReply{200, "late", {}};
    });
    HttpsClient client(wxString{});
    client.SetStopCondition([&] { return arrived.load(); });
    std::vector<std::uint8_t> reply;
    EXPECT_FALSE(client.Post(wxString::Format("http://127.0.0.1:%d/x", server.Port()), reply));
    EXPECT_TRUE(reply.empty());
}
