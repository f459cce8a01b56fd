// The service-name pipe worker against the stand-in game as a real process.

#include <algorithm>
#include <future>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "gamedata/gamestatus.h"
#include "launcher/gamelink/ipc_server.h"
#include "launcher/gamelink/noticeservicename.h"
#include "platform/pipe.h"
#include "tests/launcher/gamelink/gamelinksupport.h"

using namespace std::chrono_literals;

namespace {

// Stands in for the main window: keeps the worker's reports.
class ReportCatcher : public wxEvtHandler {
public:
    ReportCatcher()
    {
        Bind(wxEVT_THREAD, [this](wxThreadEvent& event) { reports.emplace_back(event.GetInt(), event.GetString()); },
             kServiceNameEventId);
    }
    std::vector<std::pair<int, wxString>> reports;
};

class NoticeServiceNameTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (worker) {
            worker->RequestStop();
            worker->Wait();
        }
        channel->Revoke();
    }

    // The launcher's order: the pipe, then the game, then the worker with
    // the game's process id.
    void CreatePipe()
    {
        std::string error;
        pipe = CreateServiceNamePipe(error);
        ASSERT_TRUE(pipe) << error;
    }

    void Start(unsigned long gameProcessId, NoticeServiceNameTiming timing = {})
    {
        if (!pipe)
            CreatePipe();
        worker = std::make_unique<NoticeServiceNameThread>(channel, serviceName, std::move(pipe), gameProcessId,
                                                           timing);
        ASSERT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
    }

    // The one report of the worker, or -1 when none came.
    int Report()
    {
        if (!WaitFor([&] { return !window.reports.empty(); }, 20s))
            return -1;
        return window.reports.front().first;
    }

    // Joins the worker, failing the test if that would hang.
    void ExpectJoins()
    {
        auto joined = std::async(std::launch::async, [this] { worker->Wait(); });
        ASSERT_EQ(joined.wait_for(10s), std::future_status::ready) << "the worker stays blocked";
        worker.reset();
    }

    TempHome home;
    ReportCatcher window;
    const std::shared_ptr<WorkerChannel> channel = WorkerChannel::Open(&window);
    const wxString serviceName = "a1b2c3d4e5f60718293a4b5c6d7e8f9";
    std::unique_ptr<platform::PipeServer> pipe;
    std::unique_ptr<NoticeServiceNameThread> worker;
};

// A real game process answers: as long a wait as the product's, since a busy
// machine may not run the game for a while. The time-out itself is tested
// with kNoAnswerComes, where no answer is coming anyway.
const NoticeServiceNameTiming kAnswerComes{5000ms, 5000ms, 10ms};
const NoticeServiceNameTiming kNoAnswerComes{5000ms, 400ms, 10ms};

} // namespace

TEST_F(NoticeServiceNameTest, WholeSessionWithTheStandInGame)
{
    GameStatusPool pool;
    MyServer* server = MyServer::GetInstance();
    server->SetAchievementReceiver([&](const wxMemoryBuffer& b) { pool.addItem(wxS("Achivement"), b); });
    server->SetDungeonResultReceiver([&](const wxMemoryBuffer& b) { pool.addItem(wxS("DungeonResult"), b); });
    int connects = 0, disconnects = 0;
    server->AddConnectHandler([&] { ++connects; });
    server->AddDisconnectHandler([&] { ++disconnects; });

    LogCatcher log;
    CreatePipe();
    GameProcess game({"--pokes=6", "--unicode"});
    Start(game.Pid());
    ASSERT_EQ(Report(), kNoticeNameReceived);
    EXPECT_EQ(window.reports.front().second, serviceName);
    ASSERT_TRUE(server->Create(serviceName.ToStdWstring(), L"IPC_CONNECTION"));
    worker->serviceStarted = true;

    EXPECT_EQ(game.WaitPumping(), 0);
    EXPECT_TRUE(WaitFor([&] { return disconnects == 1; }));
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(pool.GetCount(), 6u);
    ExpectJoins();
    for (const char* text : {"■IPCサービス名の通知処理開始", " 名前付きパイプの作成に成功", " 名前付きパイプの接続に成功",
                             " IPCサービス名の通知に成功", " IPCサービス名の開始に成功", " IPCサービス接続の許可"})
        EXPECT_TRUE(log.Contains(wxString::FromUTF8(text))) << text;
    MyServer::DestroyInstance();
}

// The session revokes the channel when it ends: what the worker reports
// after that reaches nobody, and the worker still ends and joins.
TEST_F(NoticeServiceNameTest, AReportAfterTheChannelWasRevokedReachesNobody)
{
    channel->Revoke();
    Start(0, NoticeServiceNameTiming{50ms, 50ms, 10ms}); // no game: "no answer" comes after the wait
    ExpectJoins();
    WaitForThreadMessages();
    EXPECT_TRUE(window.reports.empty());
}

TEST_F(NoticeServiceNameTest, AnswersOfTheGame)
{
    struct Case {
        std::vector<std::string> options;
        int code;
        const char* log;
    } cases[] = {
        {{"--answer=receiveservicename"}, kNoticeWrongAnswer, " サービス名通知の返事がおかしい"},
        {{"--answer=ReceiveServiceNameX"}, kNoticeWrongAnswer, " サービス名通知の返事がおかしい"},
        {{"--no-answer", "--start-wait=3000"}, kNoticeNoAnswer, " 名前付きパイプへの書き込みが有りませんでした"},
        {{"--answer-nul"}, kNoticeNameReceived, " IPCサービス名の通知に成功"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.front());
        window.reports.clear();
        LogCatcher log;
        CreatePipe();
        std::vector<std::string> options{"--start-wait=300"}; // a case's own value comes later and wins
        options.insert(options.end(), c.options.begin(), c.options.end());
        GameProcess game(options);
        Start(game.Pid(), c.code == kNoticeNoAnswer ? kNoAnswerComes : kAnswerComes);
        EXPECT_EQ(Report(), c.code);
        EXPECT_TRUE(log.Contains(wxString::FromUTF8(c.log)));
        // Code 3 leaves the worker waiting for the service without limit;
        // stopping it must still end it.
        worker->RequestStop();
        ExpectJoins();
        EXPECT_EQ(game.Wait(), 3); // the game never heard "StartService"
        EXPECT_EQ(window.reports.size(), 1u);
    }
}

TEST_F(NoticeServiceNameTest, NoGameWithinTheWaitGivesCode1)
{
    LogCatcher log;
    Start(0, {200ms, 200ms, 10ms});
    EXPECT_EQ(Report(), kNoticeNoAnswer);
    EXPECT_TRUE(log.Contains(wxString::FromUTF8(" 名前付きパイプへの接続が有りませんでした")));
    ExpectJoins();
}

TEST_F(NoticeServiceNameTest, NameHeldByAnotherServerIsNotCreated)
{
    platform::PipeServer earlier;
    ASSERT_TRUE(earlier.Create(L"Veltra"));
    std::string error;
    EXPECT_FALSE(CreateServiceNamePipe(error));
    EXPECT_NE(error.find("another server holds"), std::string::npos) << error;

    // Once the earlier one is gone the name is free again.
    earlier.Close();
    CreatePipe();
    GameProcess game({"--no-dde"});
    Start(game.Pid(), kAnswerComes);
    EXPECT_EQ(Report(), kNoticeNameReceived);
}

// Only the game the launcher started gets the name: a client of any other
// process, even one that comes first, is cut off unanswered.
TEST_F(NoticeServiceNameTest, ClientThatIsNotTheGameIsRefused)
{
    LogCatcher log;
    CreatePipe();
    platform::PipeClient impostor;
    ASSERT_EQ(impostor.Connect(L"Veltra", 1s), platform::PipeWait::Done);
    GameProcess game({"--no-dde"});
    Start(game.Pid(), kAnswerComes);
    EXPECT_EQ(Report(), kNoticeNameReceived);

    char received[64] = {};
    std::size_t got = 0;
    EXPECT_EQ(impostor.Read(received, sizeof received, got, 2s), platform::PipeWait::Failed);
    EXPECT_EQ(got, 0u) << "the impostor heard nothing";
    worker->RequestStop();
    ExpectJoins();
    log.Contains(wxString()); // flushes the worker's records
    const auto messages = log.Messages();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                            [](const wxString& m) { return m.Contains(wxS("is not the one expected, refused")); }));
}

// Without a game (it failed to start) no client at all is taken.
TEST_F(NoticeServiceNameTest, WithoutAGameEveryClientIsRefused)
{
    CreatePipe();
    GameProcess game({"--no-dde"});
    Start(0, {1500ms, 1500ms, 10ms});
    EXPECT_EQ(Report(), kNoticeNoAnswer);
    EXPECT_EQ(game.Wait(), 3) << "the game found no launcher behind the pipe";
}

TEST_F(NoticeServiceNameTest, StaleSocketOfADeadServerIsTakenOver)
{
    // What a crashed launcher leaves: the socket file with nobody behind it.
    const std::string path = home.RuntimeFolder() + "/Veltra";
    std::string unused;
    platform::PipeServer probe; // creates the runtime folder
    ASSERT_TRUE(probe.Create(L"Veltra"));
    probe.Close();
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
    ASSERT_EQ(access(path.c_str(), F_OK), 0);

    CreatePipe();
    GameProcess game({"--no-dde"});
    Start(game.Pid(), kAnswerComes);
    EXPECT_EQ(Report(), kNoticeNameReceived);
}

TEST_F(NoticeServiceNameTest, StopWakesAWorkerWaitingForTheGame)
{
    Start(0, {60s, 60s, 10ms});
    WaitFor([] { return false; }, 100ms); // let it reach the wait
    worker->RequestStop();
    ExpectJoins();
    EXPECT_TRUE(window.reports.empty()); // a stopped worker reports nothing
}
