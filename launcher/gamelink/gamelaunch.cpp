// The main window's part of a game session: start the game, hand it the DDE
// service over the pipe, serve it, and close when it is gone.

#include "launcher/gamelink/gamelaunch.h"

#include <ctime>

#include <wx/filefn.h>
#include <wx/utils.h>

#include "common/lasterror.h"
#include "common/logging.h"
#include "launcher/gamelink/gamestatus.h"
#include "launcher/gamelink/ipc_server.h"
#include "launcher/mainframe.h"
#include "launcher/gamelink/noticeservicename.h"
#include "platform/system.h"

namespace {
const char* const kUnit = "mainframe";
constexpr int kErrorThreadCreate = 0x55;
// A watch tick closes the launcher when the game has been silent this long.
constexpr std::int64_t kResponseTimeoutSeconds = 10;
}

MyProcess::MyProcess(MainFrame* parent, const wxString& command)
    : wxProcess(wxPROCESS_DEFAULT), m_parent(parent), m_command(command)
{
}

void MyProcess::OnTerminate(int, int)
{
    // The window may delete this watcher during the call, so no member may be touched after it.
    m_parent->OnProcessTerminated(this);
}

wxString MakeServiceName()
{
    unsigned char bytes[16] = {};
    platform::GetRandomBytes(bytes, sizeof bytes);
    wxString name;
    // Without padding a byte gives one or two digits: 0x0A adds "a" and 0xC3 adds "c3", so the
    // name has 16 to 32 characters and cannot be split back into its bytes.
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

void MainFrame::OnGameStartButton(wxCommandEvent&)
{
    if (m_process)
        return;
    wxString gamePath;
    if (!FindGameExecutable(wxGetCwd(), gamePath))
        return;
    if (!StartNoticeServiceName())
        Close(true); // the game is started all the same and finds no pipe

    const std::uint32_t number = MakeStartNumber();
    const wxString command = GameCommandLine(gamePath, number);
    auto* process = new MyProcess(this, command);
    // Arguments as a list, never parsed from the text: a path with blanks
    // stays one argument.
    const wxString numberText = wxString::Format("%u", number);
    // The array holds bare pointers into gamePath and numberText, so both must stay in named
    // variables until wxExecute returns; the null ends the list.
    const wchar_t* argv[] = {gamePath.wc_str(), L"/startgame", numberText.wc_str(), nullptr};
    const long pid = wxExecute(argv, wxEXEC_ASYNC, process);
    // An asynchronous wxExecute returns the process id, or 0 when nothing could be started.
    // m_process is set only for a launched game, so a failed launch leaves it null.
    if (pid > 0) {
        VELTRA_LOG_STATUS(kUnit, "MainFrame::OnGameStartButton", "Process %ld (%s) launched.", pid, command);
        m_process = process;
    } else {
        VELTRA_LOG_ERROR(kUnit, "MainFrame::OnGameStartButton", "Execution of '%s' failed.", command);
        delete process;
    }
    Hide();
}

bool MainFrame::StartNoticeServiceName()
{
    const wxString name = MakeServiceName();
    m_noticeThread = new NoticeServiceNameThread(this, name, m_timings.serviceNameTiming);
    if (m_noticeThread->Run() != wxTHREAD_NO_ERROR) {
        // Run failed, so there is no thread to wait for and the object can go at once; the null
        // pointer keeps EndGameLink from joining it.
        delete m_noticeThread;
        m_noticeThread = nullptr;
        SetLastErrorInfo(kErrorThreadCreate, wxString());
        VELTRA_LOG_ERROR(kUnit, "MainFrame::StartNoticeServiceName", "Can't create thread!");
        return false;
    }
    return true;
}

void MainFrame::OnServiceNameEvent(wxThreadEvent& event)
{
    // Without that report no DDE service is created; the window is only asked to close, since
    // Close(false) can be refused.
    if (event.GetInt() != kNoticeNameReceived) {
        Close(false);
        return;
    }
    MyServer* server = MyServer::GetInstance();
    server->Create(event.GetString().ToStdWstring(), L"IPC_CONNECTION");
    server->SetAchievementReceiver([this](const wxMemoryBuffer& bytes) { ReceiveAchievement(bytes); });
    server->SetDungeonResultReceiver([this](const wxMemoryBuffer& bytes) { AddDungeonResult(bytes); });
    server->AddConnectHandler([this] { OnIPCConnection(); });
    server->AddDisconnectHandler([this] { OnIPCDisonnection(); });
    m_ipcTimer.Start(m_timings.ipcWatchMilliseconds);
    // Set last: the worker waits for this flag, and by now the service name has been handed to DDE
    // and the receivers are in place.
    if (m_noticeThread)
        m_noticeThread->serviceStarted = true;
}

void MainFrame::OnIPCConnection()
{
    VELTRA_LOG_STATUS(kUnit, "MainFrame::OnIPCConnection", "MainFrame::OnIPCConnection()");
    m_lastIpcResponse = std::time(nullptr);
}

void MainFrame::OnIPCDisonnection()
{
    VELTRA_LOG_STATUS(kUnit, "MainFrame::OnIPCDisonnection", "MainFrame::OnIPCDisonnection()");
    // The watch stops first, since a tick during the closing delay would find no conversation and
    // could close the window early.
    m_ipcTimer.Stop();
    m_closeTimer.Start(m_timings.closeDelayMilliseconds);
}

void MainFrame::OnCloseTimer(wxTimerEvent&)
{
    // A wxTimer repeats by default, so it is stopped here to fire just once.
    m_closeTimer.Stop();
    Close(true);
}

void MainFrame::OnCheckIPCConnection(wxTimerEvent&)
{
    if (!MyServer::GetInstance()->GetConnection()) {
        // Strictly more than the limit: with the last response at second 100, a tick at 110 leaves
        // the window open and one at 111 closes it.
        if (std::time(nullptr) - m_lastIpcResponse > kResponseTimeoutSeconds) {
            VELTRA_LOG_STATUS(kUnit, "MainFrame::OnCheckIPCConnection", wxS(" レスポンスタイムアウト"));
            Close(true);
        }
        return;
    }
    VELTRA_LOG_STATUS(kUnit, "MainFrame::OnCheckIPCConnection", wxS("■ランチャー側からのレスポンスチェック処理"));
    // An open conversation counts as a response, so the silence is measured from the latest tick
    // that saw one or from the connection itself.
    m_lastIpcResponse = std::time(nullptr);
}

void MainFrame::OnProcessTerminated(MyProcess* process)
{
    if (process == m_process) {
        delete m_process;
        m_process = nullptr;
    }
    Close(true);
}

void MainFrame::ReceiveAchievement(const wxMemoryBuffer& bytes)
{
    // The key is spelt as in MyServer's default receiver, so both paths file the item under the
    // same name.
    GameStatusPool::GetInstance().addItem(wxS("Achivement"), bytes);
}

void MainFrame::AddDungeonResult(const wxMemoryBuffer& bytes)
{
    GameStatusPool::GetInstance().addItem(wxS("DungeonResult"), bytes);
}

void MainFrame::EndGameLink()
{
    m_ipcTimer.Stop();
    if (m_noticeThread) {
        // Wakes it from any wait, also from the one for serviceStarted.
        m_noticeThread->RequestStop();
        m_noticeThread->Wait();
        delete m_noticeThread;
        m_noticeThread = nullptr;
    }
    if (m_process) {
        // The game outlives us; the watcher then deletes itself.
        m_process->Detach();
        m_process = nullptr;
    }
    GameStatusPool::GetInstance().savePool();
    MyServer::DestroyInstance();
    // Must come after DestroyInstance: deleting a server with an open conversation runs
    // OnIPCDisonnection, which starts this timer again.
    m_closeTimer.Stop();
}
