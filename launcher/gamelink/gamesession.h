#pragma once
// One game session of the main window: the game process and its watcher,
// the service-name pipe worker, the DDE service and the two timers (the
// watch of the game's conversation, the close after it ended). The session
// reports back to the window through GameSessionListener only; everything
// runs on the GUI thread.

#include <cstdint>
#include <memory>
#include <string>

#include <wx/event.h>
#include <wx/process.h>
#include <wx/string.h>
#include <wx/timer.h>

#include "launcher/gamelink/noticeservicename.h"

class GameSession;

constexpr int kIpcWatchTimerId = 6010;
constexpr int kCloseTimerId = 6011;

// What the window does when a session asks for its end.
class GameSessionListener {
public:
    // Closes the window, which ends the launcher. force: the close cannot be
    // refused (the game ended, its conversation closed, the watch gave up).
    virtual void OnGameSessionOver(bool force) = 0;

protected:
    ~GameSessionListener() = default;
};

struct GameSessionTimings {
    int ipcWatchMilliseconds = 300000;
    int closeDelayMilliseconds = 1000;
    NoticeServiceNameTiming serviceNameTiming;
};

// The watcher of the game process: tells its session when the game ends
// (on the GUI thread). Detached from a session that ends first, it calls
// nobody and deletes itself when the game ends.
class MyProcess : public wxProcess {
public:
    MyProcess(GameSession* parent, const wxString& command);
    ~MyProcess() override;
    void OnTerminate(int pid, int status) override;
    void Detach();

    const wxString& GetCommand() const { return m_command; }
    // Watchers alive now (started games not yet seen ending).
    static int LiveCount();

private:
    GameSession* m_parent; // not owned; null once detached
    wxString m_command;
};

class GameSession : public wxEvtHandler {
public:
    GameSession(GameSessionListener& listener, const GameSessionTimings& timings);
    ~GameSession() override;
    GameSession(const GameSession&) = delete;
    GameSession& operator=(const GameSession&) = delete;

    // Creates the pipe, starts the game and hands the game's process id to
    // the pipe worker. When the pipe cannot be created the game is not
    // started: the player is told, with the code 0x68, and Start returns
    // false. When the worker cannot be made the session is over at once
    // (the game already runs). Does nothing (false) while a game runs.
    bool Start(const wxString& gamePath);
    bool IsGameRunning() const { return m_process != nullptr; }
    const NoticeServiceNameThread* GetNoticeThread() const { return m_noticeThread; }

    // Joins the pipe worker, saves the pool and ends the DDE service; a game
    // still running is left to itself. Also done by the destructor.
    void End();

    // Called by the watcher.
    void OnProcessTerminated(MyProcess* process);
    void ReceiveAchievement(const wxMemoryBuffer& bytes);
    void AddDungeonResult(const wxMemoryBuffer& bytes);

private:
    void ReportPipeFailure(const std::string& reason);
    bool StartNoticeServiceName(std::unique_ptr<platform::PipeServer> pipe, unsigned long gameProcessId);
    void OnServiceNameEvent(wxThreadEvent& event);
    void OnIPCConnection();
    void OnIPCDisonnection();
    void OnCheckIPCConnection(wxTimerEvent& event);
    void OnCloseTimer(wxTimerEvent& event);

    GameSessionListener& m_listener;
    GameSessionTimings m_timings;
    MyProcess* m_process = nullptr;
    NoticeServiceNameThread* m_noticeThread = nullptr;
    std::shared_ptr<WorkerChannel> m_noticeChannel; // revoked when the session ends
    wxTimer m_ipcTimer{this, kIpcWatchTimerId};
    std::int64_t m_lastIpcResponse = 0;
    wxTimer m_closeTimer{this, kCloseTimerId};
    bool m_ended = false;
};

// 16 random bytes, each in lower-case hexadecimal without leading zero.
wxString MakeServiceName();
// The third value of the game's command line.
std::uint32_t MakeStartNumber();
// "<path> /startgame <number>", as the log shows it.
wxString GameCommandLine(const wxString& gamePath, std::uint32_t startNumber);
