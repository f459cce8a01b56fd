// Game start and session watch in the real main window (under Xvfb), with
// the stand-in game as "game.exe" of a temporary installation.

#include <cstdlib>

#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/filefn.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>

#include "common/errorcodes.h"
#include "common/lasterror.h"
#include "common/valuestore.h"
#include "launcher/gamelink/gamesession.h"
#include "gamedata/gamestatus.h"
#include "launcher/gamelink/ipc_server.h"
#include "launcher/mainframe.h"
#include "tests/launcher/gamelink/gamelinksupport.h"
#include "platform/pipe.h"
#include "tests/support/waitfor.h"
#include "tests/support/wxtesting.h"

using namespace std::chrono_literals;

namespace {

// The main window without its start-up sequence (version check, sign-in),
// which these tests do not need; it says when it is gone.
class GameFrame : public MainFrame {
public:
    GameFrame(const LauncherTimings& timings, bool* destroyed)
        : MainFrame(nullptr, Installation::At(wxGetCwd()), wxS("launcher"), true, timings), m_destroyed(destroyed)
    {
    }
    ~GameFrame() override { *m_destroyed = true; }

    void ClickGameStart()
    {
        wxCommandEvent click(wxEVT_BUTTON);
        OnGameStartButton(click);
    }
    bool GameRunning() const { return m_gameSession.IsGameRunning(); }
    bool SessionStarted() const { return m_gameSession.GetNoticeThread() != nullptr; }
    const NoticeServiceNameThread* Worker() const { return m_gameSession.GetNoticeThread(); }

protected:
    void OnIdle(wxIdleEvent& event) override { event.Skip(); }

private:
    bool* m_destroyed;
};

class GameLaunchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previousFolder = wxGetCwd();
        const wxString install = wxString::FromUTF8(home.Path()) + wxFILE_SEP_PATH + "install";
        const wxString doc = install + wxFILE_SEP_PATH + "Doc";
        ASSERT_TRUE(wxFileName::Mkdir(doc, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
        for (const wxString& file : {doc + wxFILE_SEP_PATH + "cacert.pem", install + wxFILE_SEP_PATH + "updater.exe"})
            ASSERT_TRUE(wxFile().Create(file, true));
        const std::string game = (install + wxFILE_SEP_PATH + "game.exe").utf8_string();
        ASSERT_EQ(symlink(VELTRA_BIN_DIR "/game.exe", game.c_str()), 0);
        ASSERT_TRUE(SetMachineValue(wxS("Version"), wxS("1.0.0")));
        ASSERT_TRUE(SetRegistryValue("LastSignInUser", wxS("player")));
        // Nothing answers there: the notice pane falls back at once.
        setenv("VELTRA_SERVICE_HOST", "127.0.0.1", 1);
        setenv("VELTRA_SERVICE_HTTP_PORT", "9", 1);
        wxSetWorkingDirectory(install);
        m_poolBefore = GameStatusPool::GetInstance().GetCount();
    }
    void TearDown() override
    {
        if (!destroyed && frame)
            frame->Destroy();
        WaitFor([&] { return destroyed || !frame; }, 5s);
        wxSetWorkingDirectory(m_previousFolder);
        unsetenv("VELTRA_SERVICE_HOST");
        unsetenv("VELTRA_SERVICE_HTTP_PORT");
    }

    void Start(const std::string& gameOptions, LauncherTimings timings = {})
    {
        setenv("VELTRA_GAME_ARGS", gameOptions.c_str(), 1);
        // The product's waits for the game: no test here waits them out.
        timings.serviceNameTiming = {5000ms, 5000ms, 10ms};
        frame = new GameFrame(timings, &destroyed);
        frame->Show();
        frame->ClickGameStart();
    }

    bool WindowCloses() { return WaitFor([&] { return destroyed; }, 20s); }

    std::size_t Pooled() const { return GameStatusPool::GetInstance().GetCount() - m_poolBefore; }

    TempHome home;
    GameFrame* frame = nullptr;
    bool destroyed = false;

private:
    wxString m_previousFolder;
    std::size_t m_poolBefore = 0;
};

} // namespace

TEST_F(GameLaunchTest, GameThatEndsClosesTheLauncherAndThePoolIsSaved)
{
    LogCatcher log;
    LauncherTimings timings;
    timings.closeDelayMilliseconds = 10000; // the process end must be what closes it
    Start("--pokes=4", timings);
    EXPECT_FALSE(frame->IsShown());
    EXPECT_TRUE(frame->GameRunning());
    const NoticeServiceNameThread* worker = frame->Worker();
    frame->ClickGameStart(); // a second click while the game runs does nothing
    EXPECT_EQ(frame->Worker(), worker);

    ASSERT_TRUE(WindowCloses());
    EXPECT_EQ(Pooled(), 4u);
    EXPECT_TRUE(log.Contains(wxS("MainFrame::OnIPCConnection()")));
    wxString path;
    ASSERT_TRUE(GetGameStatusFilePath(path));
    GameStatusPool saved;
    ASSERT_TRUE(saved.loadPoolFile(path));
    EXPECT_EQ(saved.GetCount(), GameStatusPool::GetInstance().GetCount());
    EXPECT_EQ(MyServer::GetInstance()->GetConnection(), nullptr);
    MyServer::DestroyInstance();
}

TEST_F(GameLaunchTest, GameThatLeavesTheConversationButRunsOnClosesTheLauncher)
{
    LogCatcher log;
    LauncherTimings timings;
    timings.closeDelayMilliseconds = 50;
    Start("--pokes=1 --linger=4000", timings);
    ASSERT_TRUE(WindowCloses());
    EXPECT_TRUE(log.Contains(wxS("MainFrame::OnIPCDisonnection()")));
    EXPECT_EQ(Pooled(), 1u);
}

TEST_F(GameLaunchTest, GameWithoutConversationIsGivenUpAtTheWatchTick)
{
    LogCatcher log;
    LauncherTimings timings;
    timings.ipcWatchMilliseconds = 100;
    Start("--no-dde --linger=6000", timings);
    ASSERT_TRUE(WindowCloses());
    EXPECT_TRUE(log.Contains(wxString::FromUTF8(" レスポンスタイムアウト")));
}

TEST_F(GameLaunchTest, FailedPipeExchangeClosesTheLauncher)
{
    Start("--answer=Wrong --start-wait=100");
    ASSERT_TRUE(WindowCloses());
    EXPECT_EQ(Pooled(), 0u);
}

// The launcher's window goes while the game still runs (the player closed
// it from outside, or the program ends): the session detaches the watcher,
// which must call no window when the game ends and must free itself.
TEST_F(GameLaunchTest, WatcherOfAGameThatOutlivesTheWindowFreesItselfAndCallsNoWindow)
{
    const int watchersBefore = MyProcess::LiveCount();
    Start("--no-dde --linger=1500");
    ASSERT_TRUE(frame->GameRunning());
    EXPECT_EQ(MyProcess::LiveCount(), watchersBefore + 1);
    frame->Destroy();
    ASSERT_TRUE(WaitFor([&] { return destroyed; }, 5s));
    frame = nullptr;
    // The game ends after its linger; its end is delivered to the watcher.
    EXPECT_TRUE(WaitFor([&] { return MyProcess::LiveCount() == watchersBefore; }, 20s));
}

namespace {

// The message of a game that could not be started for want of the pipe.
class ExpectPipeFailureMessage : public wxExpectModalBase<wxMessageDialog, ExpectPipeFailureMessage> {
protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        EXPECT_EQ(dialog->GetMessage(),
                  wxS("ゲームとの通信の準備ができなかったため、ゲームを起動できませんでした。\nERROR : 0x68"));
        return wxID_OK;
    }
};

} // namespace

// Another process holds the pipe's name (it was there first): the game is
// not started, since it would talk to that process; the player is told and
// the window stays.
TEST_F(GameLaunchTest, PipeNameHeldByAnotherProcessKeepsTheGameFromStarting)
{
    platform::PipeServer squatter;
    ASSERT_TRUE(squatter.Create(L"Veltra"));
    const int watchersBefore = MyProcess::LiveCount();
    wxTEST_DIALOG(Start("--pokes=1"), ExpectPipeFailureMessage());
    EXPECT_FALSE(frame->GameRunning());
    EXPECT_FALSE(frame->SessionStarted());
    EXPECT_EQ(MyProcess::LiveCount(), watchersBefore) << "no game process was started";
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(LastErrorCode, kErrorGamePipe);

    // With the name free again the same window starts the game.
    squatter.Close();
    frame->ClickGameStart();
    EXPECT_TRUE(frame->GameRunning());
    EXPECT_FALSE(frame->IsShown());
    ASSERT_TRUE(WindowCloses());
}
