#pragma once
// What the launcher's window tests share: a temporary home (registry roots,
// data folders), a demo installation that is the working folder, the
// reference service on loopback when a test asks for it, a main window whose
// state the tests may read, and expectations for its modal dialogs.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/webview.h>

#include "tests/support/expectmessage.h"
#include "tests/support/findwindow.h"
#include "tests/support/temporaryhome.h"
#include "tests/support/wxtesting.h"

#include "launcher/login.h"
#include "launcher/mainframe.h"
#include "launcher/savedata/savedatamanager.h"
#include "tests/servicefixture/referenceservice.h"

// The main window's title after the start without a sign-in.
inline const wxString kOfflineTitle = wxS("Mireholt-Quenwick- Ver.1.0.0 (オフライン)");

// The main window's buttons as the player finds them: by their labels.
inline wxButton* FindButton(wxWindow* frame, const wxString& label)
{
    return FindLabelled<wxButton>(frame, label);
}
// The sign-in button, whichever of its two labels it shows.
inline wxButton* SignInButtonOf(wxWindow* frame)
{
    wxButton* button = FindButton(frame, wxS("サインイン"));
    return button ? button : FindButton(frame, wxS("サインアウト"));
}

// The notice area's web view, and the text pane that takes its place when it
// shows no pages (null while there is none).
inline wxWebView* NoticeViewOf(wxWindow* frame)
{
    return FindFirst<wxWebView>(frame);
}
inline wxTextCtrl* NoticeTextPaneOf(wxWindow* frame)
{
    return FindFirst<wxTextCtrl>(frame);
}

// The main window as the tests drive it. Unless told to run it, the start
// sequence counts as done, so stray idle events do nothing.
class TestFrame : public MainFrame {
public:
    TestFrame(const wxString& programPath, bool skipUpdate, const LauncherTimings& timings, bool runStartup)
        // The fixture's installation is the working folder.
        : MainFrame(nullptr, Installation::At(wxGetCwd()), programPath, skipUpdate, timings)
    {
        if (!runStartup)
            StartNothingOnIdle();
    }

    // One idle event, as the event loop sends it.
    void SendIdle()
    {
        wxIdleEvent event;
        event.SetEventObject(this);
        ProcessWindowEvent(event);
    }

    // Idle events from now on start nothing (the start sequence is over).
    void StartNothingOnIdle() { m_startupDone = true; }

    // The session key the window holds (empty: none).
    const wxString& SessionKey() const { return m_sessionKey; }
};

// Counts the reports of one kind of worker (its event id) past its start
// (state 1) that reach the window from now on. Set up before a wait the
// player stops, it sees the stopped request's final report whenever it
// comes, during the wait or after it: it must reach none.
inline std::shared_ptr<int> CountFinalReportsReaching(wxWindow* frame, int eventId)
{
    auto count = std::make_shared<int>(0);
    frame->Bind(
        wxEVT_THREAD,
        [count](wxThreadEvent& event) {
            if (event.GetInt() != 1)
                ++*count;
            event.Skip();
        },
        eventId);
    return count;
}

// The save data manager as "データ管理" opens it: waits until its list
// request has ended, checks the status it shows, and closes it. The list
// goes out with the window's session key, so the status tells whether the
// window holds one the service knows ("*クラウドにデータはありません。*" for a
// fresh account) or none ("*データの取得に失敗しました*" at once).
class ExpectDataManager : public wxExpectModalBase<dialogSaveDataManagerEx, ExpectDataManager> {
public:
    explicit ExpectDataManager(const wxString& status) : m_status(status) {}

protected:
    int OnInvoked(dialogSaveDataManagerEx* dialog) const override;
    wxString GetDefaultDescription() const override { return wxS("save data manager"); }

private:
    wxString m_status;
};

// The sign-in dialog: optionally checks what it was opened with, then acts
// as the player would (types, ticks the boxes, presses sign-in or closes it).
class ExpectLogin : public wxExpectModalBase<dialogLoginEx, ExpectLogin> {
public:
    // A player who closes the dialog.
    static ExpectLogin Cancel() { return ExpectLogin(wxID_CANCEL); }
    // A player who fills in both fields and presses the sign-in button.
    static ExpectLogin SignIn(const wxString& mail, const wxString& password, bool save = true)
    {
        ExpectLogin expect(wxID_OK);
        expect.m_type = true;
        expect.m_mail = mail;
        expect.m_password = password;
        expect.m_save = save;
        return expect;
    }
    ExpectLogin Offline() const
    {
        ExpectLogin copy(*this);
        copy.m_offline = true;
        return copy;
    }
    ExpectLogin Prefilled(const wxString& mail, const wxString& password) const
    {
        ExpectLogin copy(*this);
        copy.m_checkPrefill = true;
        copy.m_prefillMail = mail;
        copy.m_prefillPassword = password;
        return copy;
    }

protected:
    int OnInvoked(dialogLoginEx* dialog) const override;
    wxString GetDefaultDescription() const override { return wxS("sign-in dialog"); }

private:
    explicit ExpectLogin(int result) : m_result(result) {}

    int m_result;
    bool m_type = false;
    wxString m_mail, m_password;
    bool m_save = true;
    bool m_offline = false;
    bool m_checkPrefill = false;
    wxString m_prefillMail, m_prefillPassword;
};

class LauncherTest : public ::testing::Test {
protected:
    static constexpr const char* kMail = "ann@example.com";
    static constexpr const char* kUserName = "Ann";
    static constexpr const char* kPassword = "pass-word-1";

    void SetUp() override;
    void TearDown() override;

    // A path below the temporary home.
    wxString Path(const wxString& relative) const { return m_temporaryHome.Path(relative); }
    wxString InstallPath(const wxString& relative) const { return m_install + wxFILE_SEP_PATH + relative; }

    // Starts the reference service with the demo user and points the
    // launcher's service address and CA bundle at it.
    void StartService(const ReferenceServiceOptions& options = ReferenceServiceOptions());
    // The service address points at the running service (again, after a
    // fresh home set the default).
    void PointAtService();
    // The service address points at a port where nothing listens.
    void UseUnreachableService();
    // The MD5 digest of the installed game.
    std::string GameDigest() const;

    // Short waits unless a test keeps the real ones.
    static LauncherTimings FastTimings(long workerMinimum = 0);
    TestFrame* MakeFrame(bool skipUpdate = false, bool runStartup = false);
    TestFrame* MakeFrame(bool skipUpdate, bool runStartup, const LauncherTimings& timings);
    // Closes and deletes the window now.
    void DestroyFrame();

    // Presses "データ管理" and expects the manager to show status. The button
    // needs the user of an earlier sign-in ("LastSignInUser"); when there is
    // none, Ann is stored as that user and the window's signed-out state is
    // shown again, as after an earlier session.
    void OpenDataManagerExpecting(TestFrame* frame, const wxString& status);

    // What the stand-in updater recorded: working folder, then its arguments.
    std::vector<std::string> UpdaterRecord() const;

    TemporaryHome m_temporaryHome;
    wxString m_home;
    wxString m_install;
    wxString m_programPath;
    wxString m_savedCwd;
    TestFrame* m_frame = nullptr;
    std::unique_ptr<ReferenceService> m_service;
    std::vector<wxString> m_browserCalls;
};
