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
#include <wx/log.h>

#include "common/errorcodes.h"
#include "common/lasterror.h"
#include "ui/libraries.h"
#include "ui/progresswait.h"
#include "client/serviceclient.h"
#include "client/versioncheck.h"
#include "client/worker.h"
#include "tests/client/clienttestsupport.h"
#include "tests/support/recordinglog.h"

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

// A worker that meets a failure and reports it.
class FailingWorker : public WorkerThread {
public:
    explicit FailingWorker(std::shared_ptr<WorkerChannel> channel) : WorkerThread(std::move(channel), kTestEventId, 0) {}

protected:
    ExitCode Entry() override
    {
        SetLastErrorInfo(0x57, wxS("met on the worker"));
        PostState(2);
        return nullptr;
    }
};

// A worker that meets a failure and reports what it reads back from the
// record, as code that saves and restores the record around a step does.
class ReadingWorker : public WorkerThread {
public:
    explicit ReadingWorker(std::shared_ptr<WorkerChannel> channel) : WorkerThread(std::move(channel), kTestEventId, 0) {}

protected:
    ExitCode Entry() override
    {
        SetLastErrorInfo(0x5f, wxS("met on the worker"));
        const int code = LastErrorCode;
        const wxString text = LastErrorMessage;
        LastErrorCode = 0x5d;
        PostState(code, LastErrorCode, text);
        return nullptr;
    }
};

// A system that has no thread to give.
wxThreadError RefuseThread(wxThread&)
{
    return wxTHREAD_NO_RESOURCE;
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
    WaitFor([] { return false; }, 100ms);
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
    // Counted before the start: the worker may post before StartWorker returns.
    const int posted = GatedWorker::s_posted;
    ASSERT_TRUE(StartWorker(new GatedWorker(channel), "test", "WorkerKitTest"));
    // The first report is queued but not handled yet.
    // Waits without handling events, so what the worker queues stays queued.
    ASSERT_TRUE(WaitFor([&] { return GatedWorker::s_posted > posted; }, 20s, WhileWaiting::HandleNothing));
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

// What a worker meets travels in its report; the process-wide record is
// written only by the window that handles the report.
TEST_F(WorkerKitTest, AWorkersErrorTravelsInItsReportNotInTheProcessRecord)
{
    SetLastErrorInfo(0, wxString());
    wxEvtHandler window;
    bool arrived = false;
    WorkerReport report;
    window.Bind(wxEVT_THREAD, [&](wxThreadEvent& event) {
        report = GetWorkerReport(event);
        arrived = true;
    });
    ASSERT_TRUE(StartWorker(new FailingWorker(WorkerChannel::Open(&window)), "test", "WorkerKitTest"));
    ASSERT_TRUE(WaitFor([&] { return arrived; }, 20s));
    ASSERT_TRUE(WorkerThread::WaitForAll(20s));
    EXPECT_EQ(LastErrorCode, 0);
    EXPECT_TRUE(LastErrorMessage.empty());
    EXPECT_EQ(report.state, 2);
    EXPECT_EQ(report.errorCode, 0x57);
    EXPECT_EQ(report.errorText, wxS("met on the worker"));

    RecordReportedError(report);
    EXPECT_EQ(LastErrorCode, 0x57);
    EXPECT_EQ(LastErrorMessage, wxS("met on the worker"));
    // A report without an error leaves the record alone.
    RecordReportedError(WorkerReport{});
    EXPECT_EQ(LastErrorCode, 0x57);
}

// On a worker the record reads and writes the worker's own: never the code
// the window thread last met.
TEST_F(WorkerKitTest, AWorkerReadsItsOwnRecord)
{
    SetLastErrorInfo(0x51, wxS("the window's"));
    wxEvtHandler window;
    std::vector<WorkerReport> reports;
    window.Bind(wxEVT_THREAD, [&](wxThreadEvent& event) { reports.push_back(GetWorkerReport(event)); });
    ASSERT_TRUE(StartWorker(new ReadingWorker(WorkerChannel::Open(&window)), "test", "WorkerKitTest"));
    ASSERT_TRUE(WaitFor([&] { return !reports.empty(); }, 20s));
    ASSERT_TRUE(WorkerThread::WaitForAll(20s));
    EXPECT_EQ(reports[0].state, 0x5f);
    EXPECT_EQ(reports[0].text, wxS("met on the worker"));
    EXPECT_EQ(reports[0].returnCode, 0x5d) << "the write went to the worker's record too";
    EXPECT_EQ(reports[0].errorCode, 0x5d);
    EXPECT_EQ(LastErrorCode, 0x51);
    EXPECT_EQ(LastErrorMessage, wxS("the window's"));
}

TEST_F(WorkerKitTest, AStartThatFailsRecords0x55LogsItAndDeletesTheWorker)
{
    SetLastErrorInfo(0, wxString());
    const int before = WorkerThread::LiveCount();
    bool shown = false;
    WaitEnd end = WaitEnd::Done;
    RecordingLog log;
    {
        wxLog* const previousLog = wxLog::SetActiveTarget(&log);
        const ThreadStarter previous = SetThreadStarter(&RefuseThread);
        end = WaitForWorker(
            m_recorder, [](std::shared_ptr<WorkerChannel> channel) { return new GatedWorker(std::move(channel)); },
            WorkerWait{"testunit", "Test::Function", 1, StopRule::StopWins, [] { return true; }, [&shown] {
                           shown = true;
                           return PulseWith([] { return true; });
                       }});
        SetThreadStarter(previous);
        wxLog::SetActiveTarget(previousLog);
    }
    EXPECT_EQ(end, WaitEnd::NotStarted);
    EXPECT_FALSE(shown) << "no progress is shown for a worker that never ran";
    EXPECT_EQ(LastErrorCode, kErrorThreadCreate);
    // Deleted at once: it counts no more, and nothing waits for it at exit.
    EXPECT_EQ(WorkerThread::LiveCount(), before);
    EXPECT_TRUE(WorkerThread::WaitForAll(0ms));
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].level, wxLOG_Error);
    EXPECT_EQ(log.records[0].message, wxS("Can't create thread!"));
    EXPECT_EQ(log.records[0].component, wxS("testunit"));
    EXPECT_EQ(log.records[0].function, wxS("Test::Function"));
}

// Once the wait is over nothing of the worker counts: its later report is
// dropped although the window never revoked anything itself.
TEST_F(WorkerKitTest, WaitForWorkerRevokesTheChannelWhenTheWaitEnds)
{
    const WaitEnd end = WaitForWorker(
        m_recorder, [](std::shared_ptr<WorkerChannel> channel) { return new GatedWorker(std::move(channel)); },
        WorkerWait{"test", "WorkerKitTest", 1, StopRule::StopWins, [this] { return m_recorder.HasState(1); },
                   [] { return PulseWith([] { return true; }); }});
    EXPECT_EQ(end, WaitEnd::Done);
    GatedWorker::Open();
    ASSERT_TRUE(WorkerThread::WaitForAll(20s));
    Settle();
    EXPECT_TRUE(m_recorder.HasState(1));
    EXPECT_FALSE(m_recorder.HasState(2));
}

// The player stops in the very pass the result arrived: each caller's rule
// decides which counts.
TEST_F(WorkerKitTest, WaitForWorkerWeighsAStopInTheResultsPassByTheCallersRule)
{
    struct Case {
        StopRule rule;
        WaitEnd end;
    };
    for (const Case& c : {Case{StopRule::StopWins, WaitEnd::Stopped}, Case{StopRule::ResultStands, WaitEnd::StoppedWithResult}}) {
        SCOPED_TRACE(static_cast<int>(c.rule));
        EventRecorder recorder;
        const auto arrived = [&recorder] { return recorder.HasState(1); };
        const WaitEnd end = WaitForWorker(
            recorder, [](std::shared_ptr<WorkerChannel> channel) { return new GatedWorker(std::move(channel)); },
            WorkerWait{"test", "WorkerKitTest", 1, c.rule, arrived,
                       [&arrived] { return PulseWith([&arrived] { return !arrived(); }); }});
        EXPECT_EQ(end, c.end);
    }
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

TEST(RunWait, AResultThatStandsWinsOnlyInItsOwnPass)
{
    struct Case {
        const char* name;
        int doneAfter;
        int stopAt;
        WaitEnd end;
    };
    const Case cases[] = {
        {"stopped in the pass that is done", 1, 1, WaitEnd::StoppedWithResult},
        {"stopped before the result", 5, 1, WaitEnd::Stopped},
        {"done, never stopped", 1, -1, WaitEnd::Done},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int pass = 0;
        const WaitEnd end = RunWait([&] { return pass >= c.doneAfter; }, [&] { return pass++ != c.stopAt; }, 1,
                                    StopRule::ResultStands);
        EXPECT_EQ(end, c.end);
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
    ASSERT_TRUE(WaitFor([&] { return arrived.load(); }, 20s));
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
