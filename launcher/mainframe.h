#pragma once
// The launcher's main window: installation check, notice pane, the first-idle
// start sequence (version check, then sign-in) and the sign-in state.
// A game session (launcher/gamelink/gamesession.h) does the game start and
// watch; the window only starts it and closes when it asks.

#include <cstdint>
#include <memory>

#include <wx/string.h>
#include <wx/textctrl.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include "common/installation.h"
#include "client/serviceclient.h"
#include "client/versioncheck.h"
#include "launcher/accountcheck.h"
#include "launcher/gamelink/gamesession.h"
#include "launcher/layout/framelauncherh.h"
#include "launcher/noticepane.h"
#include "ui/handlergate.h"

// The waits of the window's progress loops. Tests shorten them; the product
// uses the defaults.
struct LauncherTimings {
    // Pause between two pulses of a progress display.
    long pollMilliseconds = 200;
    // Least duration of a worker's request, from the worker's start.
    long workerMinimumMilliseconds = kMinimumRequestMilliseconds;
    // The game link: the watch of the game's conversation, the close after
    // it ended, and the service-name pipe's waits.
    int ipcWatchMilliseconds = 300000;
    int closeDelayMilliseconds = 1000;
    NoticeServiceNameTiming serviceNameTiming;
    // The notice pane's waits (NoticePaneTimings).
    int noticeLoadMilliseconds = 10000;
    int fallbackLoadMilliseconds = 5000;
};

class MainFrame : public frameLauncherH, private GameSessionListener {
public:
    // The installation is the one the program computed at its start.
    MainFrame(wxWindow* parent, const Installation& installation, const wxString& programPath, bool skipUpdate,
              const LauncherTimings& timings = LauncherTimings());
    ~MainFrame() override;

    // Sign-in with the stored credentials first when useStored, else (and
    // after a failed attempt) through the dialog. True when signed in.
    bool SignIn(bool useStored);
    // One sign-in attempt under a progress display.
    bool StartAccountCheck(const wxString& mailAddress, const wxString& password);
    // The version check under a progress display and its outcome. False when
    // the launcher must end (including the hand-off to the updater).
    bool StartCheckVersion();
    void UpdateSignInState(bool signedIn, const wxString& userName);
    void SaveCredentials(bool save, const wxString& mailAddress, const wxString& password,
                         const wxString& userName);
    void OfferAnonymousSaveData();

    // The notice pane, which shows the notice page and its fallbacks.
    const NoticePane& GetNoticePane() const { return *m_noticePane; }

protected:
    void OnClose(wxCloseEvent& event) override;
    void OnIdle(wxIdleEvent& event) override;
    void OnExitButton(wxCommandEvent& event) override;
    void OnSignInButton(wxCommandEvent& event) override;
    void OnLogoClick(wxCommandEvent& event) override;
    void OnNoticeNavigating(wxWebViewEvent& event) override;
    void OnNoticeError(wxWebViewEvent& event) override;
    void OnNoticeLoaded(wxWebViewEvent& event) override;
    void OnVersionEvent(wxThreadEvent& event);
    void OnAccountEvent(wxThreadEvent& event);
    void OnGameStartButton(wxCommandEvent& event) override;
    void OnSettingsButton(wxCommandEvent& event) override;
    // Opens the save data manager for the signed-in user.
    void OnDataButton(wxCommandEvent& event) override;
    void OnGameSessionOver(bool force) override;
    // The work of the handlers above, each run through m_handlers.
    void RunStartSequence();
    void StartGame();
    void OpenSettings();
    void OpenDataManager();

    // 0 when the installation is complete, else the error code (0x51, 0x52).
    int CheckInstallation();
    void ReportInstallationError(int code);
    // Messages and the hand-off for the decoded outcome; false when the
    // launcher must end.
    bool ActOnVersionOutcome();
    void StartUpdater();
    void ShowBusyCursor(bool busy);
    // Forgets the session key, and has the service end its session.
    void DropSession();

    const Installation m_installation;
    wxString m_programPath;
    wxString m_baseTitle;
    bool m_skipUpdate;
    bool m_startupDone = false;
    int m_versionState = 0;
    long m_versionResult = 0;
    VersionOutcome m_versionOutcome = VersionOutcome::Waiting;
    int m_accountState = 0;
    long m_accountResult = 0;
    SignInOutcome m_accountOutcome = SignInOutcome::Waiting;
    wxString m_sessionKey;
    wxString m_signedInUser;

    std::unique_ptr<NoticePane> m_noticePane;

    LauncherTimings m_timings;
    bool m_busyCursor = false;

    GameSession m_gameSession;
    // The handlers of the buttons, the logo and the start sequence: one at a
    // time, since each may wait in a dialog of this window.
    HandlerGate m_handlers;

    wxDECLARE_EVENT_TABLE();
};
