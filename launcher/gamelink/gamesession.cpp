// A game session: start the game, hand it the DDE service over the pipe,
// serve it, and end the launcher when it is gone. The log records keep the
// main window's function names, which support staff know them by.

#include "launcher/gamelink/gamesession.h"

#include <atomic>
#include <ctime>

#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "common/errorcodes.h"
#include "common/lasterror.h"
#include "common/logging.h"
#include "gamedata/gamestatus.h"
#include "launcher/gamelink/ipc_server.h"
#include "platform/system.h"

namespace {
// Kept on purpose: the session's records carry the main window's unit and
// function names ("MainFrame::…"), which is what readers of the log look for.
const char* const kGameSessionUnit = "mainframe";
// A watch tick ends the session when the game has been silent this long.
constexpr std::int64_t kResponseTimeoutSeconds = 10;

std::atomic<int> g_liveWatchers{0};
} // namespace

// ---------------------------------------------------------------------------
// MyProcess

MyProcess::MyProcess(GameSession* parent, const wxString& command)
    : wxProcess(wxPROCESS_DEFAULT), m_parent(parent), m_command(command)
{
    ++g_liveWatchers;
}

MyProcess::~MyProcess()
{
    --g_liveWatchers;
}

int MyProcess::LiveCount()
{
    return g_liveWatchers.load();
}

void MyProcess::Detach()
{
    m_parent = nullptr;
    wxProcess::Detach();
}

void MyProcess::OnTerminate(int, int)
{
    if (m_parent)
        m_parent->OnProcessTerminated(this); // deletes this watcher
    else
        delete this;
}

// ---------------------------------------------------------------------------

wxString MakeServiceName()
{
    unsigned char bytes[16] = {};
    platform::GetRandomBytes(bytes, sizeof bytes);
    wxString name;
    for (unsigned char byte : bytes)
        name += wxString::Format("%x", byte);
    return name;
}

std::uint32_t MakeStartNumber()
{
    std::uint32_t number = 0;
    platform::GetRandomBytes(&number, sizeof number);
    return number;
}

wxString GameCommandLine(const wxString& gamePath, std::uint32_t startNumber)
{
    return wxString::Format("%s %s %u", gamePath, "/startgame", startNumber);
}

// ---------------------------------------------------------------------------
// GameSession

GameSession::GameSession(GameSessionListener& listener, const GameSessionTimings& timings)
    : m_listener(listener), m_timings(timings)
{
    Bind(wxEVT_THREAD, &GameSession::OnServiceNameEvent, this, kServiceNameEventId);
    Bind(wxEVT_TIMER, &GameSession::OnCheckIPCConnection, this, kIpcWatchTimerId);
    Bind(wxEVT_TIMER, &GameSession::OnCloseTimer, this, kCloseTimerId);
}

GameSession::~GameSession()
{
    if (!m_ended)
        End();
}

bool GameSession::Start(const wxString& gamePath)
{
    if (m_process || m_ended)
        return false;
    // The pipe first: a game is never started that would find another
    // process behind its name.
    std::string pipeError;
    std::unique_ptr<platform::PipeServer> pipe = CreateServiceNamePipe(pipeError);
    if (!pipe) {
        ReportPipeFailure(pipeError);
        return false;
    }

    const std::uint32_t number = MakeStartNumber();
    const wxString command = GameCommandLine(gamePath, number);
    auto* process = new MyProcess(this, command);
    // Arguments as a list, never parsed from the text: a path with blanks
    // stays one argument.
    const wxString numberText = wxString::Format("%u", number);
    const wchar_t* argv[] = {gamePath.wc_str(), L"/startgame", numberText.wc_str(), nullptr};
    const long pid = wxExecute(argv, wxEXEC_ASYNC, process);
    if (pid > 0) {
        VELTRA_LOG_STATUS(kGameSessionUnit, "MainFrame::OnGameStartButton", "Process %ld (%s) launched.", pid, command);
        m_process = process;
    } else {
        VELTRA_LOG_ERROR(kGameSessionUnit, "MainFrame::OnGameStartButton", "Execution of '%s' failed.", command);
        delete process;
    }
    // Without a game the worker takes no client and reports that none came.
    if (!StartNoticeServiceName(std::move(pipe), pid > 0 ? static_cast<unsigned long>(pid) : 0))
        m_listener.OnGameSessionOver(true);
    return true;
}

void GameSession::ReportPipeFailure(const std::string& reason)
{
    SetLastErrorInfo(kErrorGamePipe, wxString::FromUTF8(reason));
    VELTRA_LOG_STATUS("noticeservicename", "NoticeServiceNameThread::Entry", "%s", wxString::FromUTF8(reason));
    wxMessageBox(wxS("ゲームとの通信の準備ができなかったため、ゲームを起動できませんでした。\n") +
                     FormatLastErrorCode(kErrorGamePipe),
                 wxS("ゲームを起動できません"), wxOK | wxICON_EXCLAMATION);
}

bool GameSession::StartNoticeServiceName(std::unique_ptr<platform::PipeServer> pipe, unsigned long gameProcessId)
{
    const wxString name = MakeServiceName();
    m_noticeChannel = WorkerChannel::Open(this);
    m_noticeThread = new NoticeServiceNameThread(m_noticeChannel, name, std::move(pipe), gameProcessId,
                                                 m_timings.serviceNameTiming);
    if (m_noticeThread->Run() != wxTHREAD_NO_ERROR) {
        delete m_noticeThread;
        m_noticeThread = nullptr;
        m_noticeChannel->Revoke();
        SetLastErrorInfo(kErrorThreadCreate, wxString());
        VELTRA_LOG_ERROR(kGameSessionUnit, "MainFrame::StartNoticeServiceName", "Can't create thread!");
        return false;
    }
    return true;
}

void GameSession::OnServiceNameEvent(wxThreadEvent& event)
{
    // Reaches us only while the channel is open: never after End.
    if (event.GetInt() != kNoticeNameReceived) {
        m_listener.OnGameSessionOver(false);
        return;
    }
    MyServer* server = MyServer::GetInstance();
    server->Create(event.GetString().ToStdWstring(), L"IPC_CONNECTION");
    server->SetAchievementReceiver([this](const wxMemoryBuffer& bytes) { ReceiveAchievement(bytes); });
    server->SetDungeonResultReceiver([this](const wxMemoryBuffer& bytes) { AddDungeonResult(bytes); });
    server->AddConnectHandler([this] { OnIPCConnection(); });
    server->AddDisconnectHandler([this] { OnIPCDisonnection(); });
    m_ipcTimer.Start(m_timings.ipcWatchMilliseconds);
    if (m_noticeThread)
        m_noticeThread->serviceStarted = true;
}

void GameSession::OnIPCConnection()
{
    VELTRA_LOG_STATUS(kGameSessionUnit, "MainFrame::OnIPCConnection", "MainFrame::OnIPCConnection()");
    m_lastIpcResponse = std::time(nullptr);
}

void GameSession::OnIPCDisonnection()
{
    // "Disonnection" as the log has always spelt it, kept on purpose.
    VELTRA_LOG_STATUS(kGameSessionUnit, "MainFrame::OnIPCDisonnection", "MainFrame::OnIPCDisonnection()");
    m_ipcTimer.Stop();
    m_closeTimer.Start(m_timings.closeDelayMilliseconds);
}

void GameSession::OnCloseTimer(wxTimerEvent&)
{
    m_closeTimer.Stop();
    m_listener.OnGameSessionOver(true);
}

void GameSession::OnCheckIPCConnection(wxTimerEvent&)
{
    if (!MyServer::GetInstance()->GetConnection()) {
        if (std::time(nullptr) - m_lastIpcResponse > kResponseTimeoutSeconds) {
            VELTRA_LOG_STATUS(kGameSessionUnit, "MainFrame::OnCheckIPCConnection", wxS(" レスポンスタイムアウト"));
            m_listener.OnGameSessionOver(true);
        }
        return;
    }
    VELTRA_LOG_STATUS(kGameSessionUnit, "MainFrame::OnCheckIPCConnection", wxS("■ランチャー側からのレスポンスチェック処理"));
    m_lastIpcResponse = std::time(nullptr);
}

void GameSession::OnProcessTerminated(MyProcess* process)
{
    if (process == m_process)
        m_process = nullptr;
    delete process;
    m_listener.OnGameSessionOver(true);
}

void GameSession::ReceiveAchievement(const wxMemoryBuffer& bytes)
{
    GameStatusPool::GetInstance().addItem(kAchievementCategory, bytes);
}

void GameSession::AddDungeonResult(const wxMemoryBuffer& bytes)
{
    GameStatusPool::GetInstance().addItem(kDungeonResultCategory, bytes);
}

void GameSession::End()
{
    m_ended = true;
    m_ipcTimer.Stop();
    // A report the worker queued just before reaches nobody now.
    if (m_noticeChannel)
        m_noticeChannel->Revoke();
    if (m_noticeThread) {
        // Wakes it from any wait, also from the one for serviceStarted.
        m_noticeThread->RequestStop();
        m_noticeThread->Wait();
        delete m_noticeThread;
        m_noticeThread = nullptr;
    }
    if (m_process) {
        // The game outlives us; its watcher then calls nobody and deletes
        // itself when the game ends.
        m_process->Detach();
        m_process = nullptr;
    }
    GameStatusPool::GetInstance().savePool();
    MyServer::DestroyInstance();
    m_closeTimer.Stop();
}
