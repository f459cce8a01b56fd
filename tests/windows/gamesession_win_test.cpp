// A whole game session on real DDEML, put together from the launcher's own
// parts as its main window does: the pipe worker hands the stand-in game.exe
// the service name, the DDE service takes its pokes into the pool, the game
// disconnects and ends, and the pool is saved for the signed-in player.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/event.h>
#include <wx/filefn.h>

#include "common/valuestore.h"
#include "gamedata/gamestatus.h"
#include "launcher/gamelink/ipc_server.h"
#include "launcher/gamelink/noticeservicename.h"
#include "platform/pipe.h"
#include "tests/launcher/gamelink/gamelinksupport.h"

namespace {

class GameSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SetRegistryValue("LastSignInUser", wxS("プレイヤー")));
        window.Bind(wxEVT_THREAD, &GameSessionTest::OnServiceName, this, kServiceNameEventId);
    }

    void TearDown() override
    {
        if (worker) {
            worker->RequestStop();
            worker->Wait();
        }
        channel->Revoke();
        MyServer::DestroyInstance();
    }

    // The main window's handler of the worker's report.
    void OnServiceName(wxThreadEvent& event)
    {
        // Noted before the early return, so failures can be checked too. Only a received name goes
        // on to create the server.
        reports.push_back(event.GetInt());
        if (event.GetInt() != kNoticeNameReceived)
            return;
        MyServer* server = MyServer::GetInstance();
        ASSERT_TRUE(server->Create(event.GetString().ToStdWstring(), L"IPC_CONNECTION"));
        server->SetAchievementReceiver([this](const wxMemoryBuffer& bytes) {
            pool.addItem(wxS("Achivement"), bytes);
        });
        server->SetDungeonResultReceiver([this](const wxMemoryBuffer& bytes) {
            pool.addItem(wxS("DungeonResult"), bytes);
        });
        server->AddConnectHandler([this] { events.push_back("connect"); });
        server->AddDisconnectHandler([this] { events.push_back("disconnect"); });
        // Set last, once the server exists and its receivers and handlers are in place; a failed
        // Create leaves the function before this line.
        worker->serviceStarted = true;
    }

    // The main window's order: the pipe, then the game, then the worker
    // with the game's process id.
    void CreatePipe()
    {
        std::string error;
        pipe = CreateServiceNamePipe(error);
        ASSERT_TRUE(pipe) << error;
    }

    void StartWorker(const wxString& serviceName, const GameProcess& game)
    {
        ASSERT_TRUE(pipe);
        worker = std::make_unique<NoticeServiceNameThread>(channel, serviceName, std::move(pipe), game.Pid());
        ASSERT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
    }

    TempHome home;
    wxEvtHandler window;
    const std::shared_ptr<WorkerChannel> channel = WorkerChannel::Open(&window);
    std::unique_ptr<platform::PipeServer> pipe;
    std::unique_ptr<NoticeServiceNameThread> worker;
    std::vector<int> reports;
    std::vector<std::string> events;
    GameStatusPool pool;
};

TEST_F(GameSessionTest, PipeConnectPokesDisconnectAndThePoolIsWritten)
{
    CreatePipe();
    GameProcess game({"--pokes=4"});
    ASSERT_TRUE(game.Started());
    StartWorker(wxS("a1b2c3d4e5f60718"), game);
    EXPECT_EQ(game.WaitPumping(std::chrono::seconds(60)), 0) << game.Output();
    ASSERT_TRUE(WaitFor([&] { return events.size() >= 2; }));

    EXPECT_EQ(reports, std::vector<int>{kNoticeNameReceived});
    EXPECT_EQ(events, (std::vector<std::string>{"connect", "disconnect"}));
    EXPECT_EQ(pool.GetCount(), 4u);

    wxString path;
    ASSERT_TRUE(GetGameStatusFilePath(path));
    pool.savePool();
    ASSERT_TRUE(wxFileExists(path)) << path;
    GameStatusPool reloaded;
    ASSERT_TRUE(reloaded.loadPoolFile(path));
    EXPECT_EQ(reloaded.GetCount(), 4u);
    wxRemoveFile(path);
}

TEST_F(GameSessionTest, WrongAnswerOnThePipeRegistersNoService)
{
    CreatePipe();
    GameProcess game({"--answer=Wrong", "--start-wait=100"});
    ASSERT_TRUE(game.Started());
    StartWorker(wxS("0f1e2d3c4b5a6978"), game);
    ASSERT_TRUE(WaitFor([&] { return !reports.empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(reports, std::vector<int>{kNoticeWrongAnswer});
    game.WaitPumping(std::chrono::seconds(30));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(pool.GetCount(), 0u);
}

// Another process's client that comes first is cut off unanswered; the
// game's own gets the name.
TEST_F(GameSessionTest, ClientThatIsNotTheGameIsRefused)
{
    CreatePipe();
    platform::PipeClient impostor;
    ASSERT_EQ(impostor.Connect(L"Veltra", std::chrono::seconds(5)), platform::PipeWait::Done);
    GameProcess game({"--no-dde"});
    ASSERT_TRUE(game.Started());
    StartWorker(wxS("5a4b3c2d1e0f"), game);
    ASSERT_TRUE(WaitFor([&] { return !reports.empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(reports, std::vector<int>{kNoticeNameReceived});
    char received[64] = {};
    std::size_t got = 0;
    EXPECT_EQ(impostor.Read(received, sizeof received, got, std::chrono::seconds(2)), platform::PipeWait::Failed);
    EXPECT_EQ(got, 0u) << "the impostor heard nothing";
}

// A squatter that made the pipe first: the launcher's pipe is not made, so
// the main window does not start the game.
TEST_F(GameSessionTest, PipeNameHeldByAnotherServerIsNotCreated)
{
    platform::PipeServer squatter;
    ASSERT_TRUE(squatter.Create(L"Veltra")) << squatter.LastError();
    std::string error;
    EXPECT_FALSE(CreateServiceNamePipe(error));
    EXPECT_FALSE(error.empty());
}

} // namespace
