#include "launcher/mainframe.h"

#include <ctime>

#include <wx/app.h>
#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "buildsettings.h"
#include "common/crypt.h"
#include "common/errorcodes.h"
#include "common/folders.h"
#include "common/lasterror.h"
#include "common/logging.h"
#include "ui/handlergate.h"
#include "ui/progresswait.h"
#include "common/installid.h"
#include "common/valuestore.h"
#include "client/versioncheck.h"
#include "client/worker.h"
#include "launcher/accountcheck.h"
#include "gamedata/gamestatus.h"
#include "assets/assets.h"
#include "launcher/login.h"
#include "launcher/nativewindow.h"
#include "launcher/noticepane.h"
#include "launcher/savedata/localmove.h"
#include "launcher/savedata/savedatamanager.h"
#include "launcher/sessionend.h"
#include "launcher/settings/configdialog.h"
#include "platform/process.h"
#include "platform/usersecrets.h"

// Both workers report through wxThreadEvent, and the event id decides whether a report goes to the
// version handler or the account handler.
wxBEGIN_EVENT_TABLE(MainFrame, frameLauncherH)
    EVT_THREAD(ID_VERSION_CHECK_EVENT, MainFrame::OnVersionEvent)
    EVT_THREAD(ID_ACCOUNT_CHECK_EVENT, MainFrame::OnAccountEvent)
wxEND_EVENT_TABLE()

MainFrame::MainFrame(wxWindow* parent, const Installation& installation, const wxString& programPath,
                     bool skipUpdate, const LauncherTimings& timings)
    : frameLauncherH(parent, wxID_ANY, wxS("Mireholt-Quenwick-")),
      m_installation(installation),
      m_programPath(programPath),
      m_skipUpdate(skipUpdate),
      m_timings(timings),
      m_gameSession(*this, GameSessionTimings{timings.ipcWatchMilliseconds, timings.closeDelayMilliseconds,
                                              timings.serviceNameTiming})
{
    // The remembered sign-in data is sealed for this user (common/valuestore.h).
    SetSecretSealer(platform::SealForUser, platform::OpenForUser);
    SetIcon(assets::ConfigIcon());
    m_noticePane = std::make_unique<NoticePane>(
        *this, m_noticeView, *m_noticeSizer, m_installation.docFolder,
        NoticePaneTimings{m_timings.noticeLoadMilliseconds, m_timings.fallbackLoadMilliseconds});

    const int error = CheckInstallation();
    if (error != 0)
        ReportInstallationError(error);
}

MainFrame::~MainFrame()
{
    // Saves the pool and ends the DDE service while the window still exists.
    m_gameSession.End();
    DropSession();
}

int MainFrame::CheckInstallation()
{
    if (!wxFileExists(m_installation.caBundlePath) || !wxFileExists(m_installation.updaterPath)
        || m_installation.gameExecutable.empty())
        return kErrorInstallFileMissing;
    // The requests with the session key trust the service this bundle vouches for.
    SetSessionCaBundle(m_installation.caBundlePath);
    // The game runs from its own folder, and so does whatever it starts.
    wxSetWorkingDirectory(m_installation.GameFolder());

    wxString version;
    if (!GetMachineValue(wxS("Version"), version))
        return kErrorVersionMissing;
    SetTitle(GetTitle() + wxS(" Ver.") + version);
    m_baseTitle = GetTitle();
    return 0;
}

void MainFrame::ReportInstallationError(int code)
{
    // The window is closing: its first idle event must not start anything.
    m_startupDone = true;
    SetLastErrorInfo(code, wxString());
    wxMessageBox(wxS("申し訳ありませんが再インストールしてください。\n") + FormatLastErrorCode(code),
                 wxS("正常にゲームがインストールされていません"), wxOK | wxCENTRE | wxICON_ERROR, this);
    // The true means that the close can't be vetoed. wxWidgets puts off deleting a top-level
    // window until idle time, so this can be called while the constructor is still running.
    Close(true);
}

void MainFrame::OnClose(wxCloseEvent& event)
{
    // A handler still waits in a dialog of this window: the window goes
    // once that handler has ended.
    if (m_handlers.IsBusy()) {
        if (event.CanVeto()) {
            event.Veto();
            return;
        }
        m_handlers.RunWhenFree([this] { Close(true); });
        return;
    }
    // The default close destroys the window, which ends the program.
    event.Skip();
}

void MainFrame::OnIdle(wxIdleEvent& event)
{
    if (!m_startupDone && !m_handlers.IsBusy()) {
        m_startupDone = true;
        m_handlers.Run([this] { RunStartSequence(); });
        // A closed window is deleted on a later idle pass; ask for one.
        if (IsBeingDeleted())
            event.RequestMore();
    }
    ShowBusyCursor(m_noticePane->IsBusy());
    event.Skip();
}

void MainFrame::RunStartSequence()
{
    if (m_skipUpdate) {
        if (SignIn(true))
            GameStatusPool::GetInstance().loadPool();
        return;
    }
    if (!StartCheckVersion()) {
        Close(true);
        return;
    }
    // True after a check comes only from a current game, a failed request or
    // a stop; only the first signs in.
    if (m_versionOutcome == VersionOutcome::Current) {
        if (SignIn(true))
            GameStatusPool::GetInstance().loadPool();
    } else {
        UpdateSignInState(false, wxString());
    }
}

void MainFrame::ShowBusyCursor(bool busy)
{
    // Idle events come often; touch the cursor only when the state changes.
    if (busy == m_busyCursor)
        return;
    m_busyCursor = busy;
    wxSetCursor(busy ? wxCursor(wxCURSOR_ARROWWAIT) : wxNullCursor);
}

void MainFrame::OnExitButton(wxCommandEvent&)
{
    m_handlers.Run([this] { Close(true); });
}

void MainFrame::OnGameStartButton(wxCommandEvent&)
{
    m_handlers.Run([this] { StartGame(); });
}

void MainFrame::StartGame()
{
    if (m_gameSession.IsGameRunning())
        return;
    const wxString gamePath = m_installation.FindGameExecutable();
    if (gamePath.empty())
        return;
    // Without the pipe no game starts and the window stays for the player.
    if (m_gameSession.Start(gamePath))
        Hide();
}

void MainFrame::OnSettingsButton(wxCommandEvent&)
{
    m_handlers.Run([this] { OpenSettings(); });
}

void MainFrame::OpenSettings()
{
    // The settings belong to the signed-in user; before the first sign-in
    // there is no user folder to keep them in (as with "データ管理").
    wxString userFolder;
    if (!GetSignedInUserDirectory(userFolder))
        return;
    OwnedDialog<ConfigDialog> dialog(this);
    dialog->ShowModal();
}

void MainFrame::OnDataButton(wxCommandEvent&)
{
    m_handlers.Run([this] { OpenDataManager(); });
}

void MainFrame::OpenDataManager()
{
    const wxString userName = SignedInUser();
    if (userName.empty())
        return;
    wxString saveDir;
    GetSaveDirectory(saveDir); // the path is wanted even when the folder is missing
    SaveDataManagerOptions options;
    options.pollMilliseconds = m_timings.pollMilliseconds;
    options.workerMinimumMilliseconds = m_timings.workerMinimumMilliseconds;
    OwnedDialog<dialogSaveDataManagerEx> manager(this, m_sessionKey, saveDir, userName, options);
    manager->ShowModal();
}

void MainFrame::OnGameSessionOver(bool force)
{
    Close(force);
}

void MainFrame::OnSignInButton(wxCommandEvent&)
{
    m_handlers.Run([this] { SignIn(false); });
}

void MainFrame::OnLogoClick(wxCommandEvent&)
{
    m_handlers.Run([] { OpenInDefaultBrowser(wxString::FromUTF8(VELTRA_MAKER_SITE)); });
}

// ---------------------------------------------------------------------------
// Notice pane: the pane does the work.

void MainFrame::OnNoticeNavigating(wxWebViewEvent& event)
{
    m_noticePane->OnNavigating(event);
}

void MainFrame::OnNoticeError(wxWebViewEvent& event)
{
    m_noticePane->OnError(event);
}

void MainFrame::OnNoticeLoaded(wxWebViewEvent& event)
{
    m_noticePane->OnLoaded(event);
}

// ---------------------------------------------------------------------------
// Sign-in

bool MainFrame::SignIn(bool useStored)
{
    const wxString previousUser = SignedInUser();

    wxString mailAddress, encryptedPassword, password, storedUserName;
    GetRegistryValue("Email", mailAddress);
    GetRegistryValue("Password", encryptedPassword);
    GetRegistryValue("UserName", storedUserName);
    if (!encryptedPassword.empty() && !DecryptPBKDF1(encryptedPassword, password, CredentialPassphrase()))
        password.clear();

    bool ask = mailAddress.empty() || password.empty();
    bool signedIn = false;
    wxString userName;
    for (;;) {
        DropSession();
        bool save = true;
        if (!useStored || ask) {
            OwnedDialog<dialogLoginEx> dialog(this, mailAddress, password);
            if (dialog->ShowModal() != wxID_OK || dialog->IsOfflineChecked())
                break;
            save = dialog->IsSaveChecked();
            mailAddress = dialog->GetMailAddress();
            password = dialog->GetPassword();
        }
        signedIn = StartAccountCheck(mailAddress, password);
        userName = m_signedInUser;
        if (signedIn) {
            SetSignedInUser(userName);
            SaveCredentials(save, mailAddress, password, userName);
            break;
        }
        useStored = false;
    }

    // The warnings are about this sign-in's user; without one there is none.
    if (signedIn && previousUser != userName && previousUser.Lower() == userName.Lower()) {
        wxMessageBox(wxString::Format(wxS("現在のサインインユーザー名(%s) 前回のサインインユーザー名(%s)\n\n"),
                                      userName, previousUser)
                         + wxS("現在サインインでは大文字小文字を区別しませんがユーザーディレクトリは区別されます。\n"
                               "このままゲームを実行してしまうと一見セーブデータ消失のような現象の原因になります。\n\n"
                               "※セーブデータ自体は消えていませんので、データ管理の\n"
                               "　\"別ユーザーデータの移動\"によるセーブデータ移動が可能です。"),
                     wxS("前回とは大文字小文字が一致しないユーザ名でのサインインです"), wxOK | wxICON_EXCLAMATION, this);
        wxString userDir, previousDir;
        if (GetUserDirectory(userDir, userName) && GetUserDirectory(previousDir, previousUser)
            && !wxDirExists(userDir) && wxDirExists(previousDir)) {
            wxMessageBox(wxString::Format(wxS("現在のユーザー名(%s)のセーブデータが見つかりませんでした。\n\n"), userName)
                             + wxS("もし以前サインインしたユーザーデータで継続してプレイを行いたいのであれば\n"
                                   "データ管理から\"別ユーザーデータの移動\"を**必ず**行ってください。"),
                         wxS("現在のユーザに割り当てられたセーブデータがありません"), wxOK | wxICON_EXCLAMATION, this);
        }
    }

    UpdateSignInState(signedIn, userName);
    return signedIn;
}

// Makes one sign-in attempt and returns whether it succeeded. The result comes by way of members:
// OnAccountEvent fills in the outcome, the user name and the session key while WaitForWorker
// waits, and SignIn reads the name afterwards.
bool MainFrame::StartAccountCheck(const wxString& mailAddress, const wxString& password)
{
    const wxString machineName = wxGetHostName().Left(256);
    m_accountState = ACCOUNT_CHECK_STARTED;
    m_accountResult = 0;
    // Waiting is the value that the end test below looks for. An outcome left from an earlier
    // attempt would end the wait at once with the old result.
    m_accountOutcome = SignInOutcome::Waiting;
    m_sessionKey.clear();
    m_signedInUser.clear();
    // The captures are references, so WaitForWorker has to call this before it returns; the
    // machine name and the arguments don't outlive this method.
    const auto makeWorker = [&](std::shared_ptr<WorkerChannel> channel) {
        return new AccountCheckThread(std::move(channel), mailAddress, password, machineName,
                                      m_installation.caBundlePath,
                                      m_timings.workerMinimumMilliseconds);
    };
    // A reply that arrived in the pass the player stopped still counts.
    const WaitEnd end = WaitForWorker(
        *this, makeWorker,
        WorkerWait{"mainframe", "MainFrame::StartAccountCheck", m_timings.pollMilliseconds, StopRule::ResultStands,
                   [this] { return m_accountOutcome != SignInOutcome::Waiting; },
                   ProgressWait(wxS("サインイン中です"), wxS("現在サインイン中です。\n\nしばらくお待ちください。"), this)});
    // No message is shown here; SignIn takes the false like a failed check and opens the dialog
    // next.
    if (end == WaitEnd::NotStarted)
        return false;
    if (end != WaitEnd::Done) {
        // Stopped: no message, whatever the outcome of that last pass.
        m_accountState = ACCOUNT_CHECK_STOPPED;
        // Success needs both a result from the last pass and a result of SignedIn. Wrong
        // credentials that arrive in that pass give false without a message, and SignIn asks
        // again.
        return end == WaitEnd::StoppedWithResult && m_accountOutcome == SignInOutcome::SignedIn;
    }

    // LastErrorCode was recorded by OnAccountEvent when it decoded this outcome, so the message
    // shows the worker's error.
    if (m_accountOutcome == SignInOutcome::NoConnection) {
        wxMessageBox(wxS("マシンがネットワークに接続されていないか\nサーバーがダウンしています。\n"
                         "時間をおいて再び試してください\n")
                         + FormatLastErrorCode(LastErrorCode),
                     wxS("サインインに失敗しました"), wxOK | wxICON_EXCLAMATION, this);
    } else if (m_accountOutcome == SignInOutcome::WrongCredentials) {
        wxMessageBox(wxS("存在しないユーザー名か、パスワードが間違っています。\n"), wxS("サインインに失敗しました"),
                     wxOK | wxICON_EXCLAMATION, this);
    }
    return m_accountOutcome == SignInOutcome::SignedIn;
}

void MainFrame::OnAccountEvent(wxThreadEvent& event)
{
    const WorkerReport report = GetWorkerReport(event);
    m_accountState = report.state;
    m_accountResult = report.returnCode;
    m_accountOutcome = DecodeSignInReport(report);
    if (m_accountOutcome == SignInOutcome::NoConnection)
        RecordReportedError(report);
    // The meaning of the text depends on the state. In ACCOUNT_CHECK_READ it is the user name;
    // otherwise the part before the first '|' becomes the session key, so "abc|123" gives "abc". A
    // text without '|' is taken whole. Keeping the branches apart stops the name from overwriting
    // the key.
    if (m_accountState == ACCOUNT_CHECK_READ)
        m_signedInUser = report.text;
    else
        m_sessionKey = report.text.BeforeFirst('|');
}

void MainFrame::DropSession()
{
    // The service ends the key at once; the window does not wait for it.
    StartSessionEnd(m_sessionKey);
    m_sessionKey.clear();
}

void MainFrame::SaveCredentials(bool save, const wxString& mailAddress, const wxString& password,
                                const wxString& userName)
{
    SetRegistryValue("LastSignIn", wxString::Format("%lld", static_cast<long long>(std::time(nullptr))));
    if (!save) {
        SetRegistryValue("Email", wxString());
        SetRegistryValue("UserName", wxString());
        SetRegistryValue("Password", wxString());
        return;
    }
    wxString encrypted;
    const bool remembered = CryptPBKDF1(password, encrypted, CredentialPassphrase());
    // The secret entries are sealed for this user; when that fails, nothing
    // of this sign-in is remembered, so no later start finds half of it.
    // An empty password removes an earlier one.
    if (!SetRegistryValue("Email", mailAddress) || !SetRegistryValue("Password", encrypted)) {
        SetRegistryValue("Email", wxString());
        SetRegistryValue("Password", wxString());
        SetRegistryValue("UserName", wxString());
        wxMessageBox(wxS("サインイン情報を安全に保存できなかったため、サインイン情報は記憶されませんでした。\n"
                         "次回のサインインでは、メールアドレスとパスワードを入力してください。"),
                     wxS("サインイン情報の保存"), wxOK | wxICON_EXCLAMATION, this);
        return;
    }
    SetRegistryValue("UserName", userName);
    if (!remembered) {
        // The password has a character code page 932 cannot hold.
        wxMessageBox(wxS("パスワードに記憶できない文字が含まれているため、パスワードは記憶されませんでした。\n"
                         "次回のサインインでは、パスワードを入力してください。"),
                     wxS("サインイン情報の保存"), wxOK | wxICON_EXCLAMATION, this);
    }
}

// Brings the window in line with a sign-in result. It is called after a success, after a cancelled
// or offline sign-in, and when the version check ended without a current game.
void MainFrame::UpdateSignInState(bool signedIn, const wxString& userName)
{
    if (signedIn) {
        SetTitle(m_baseTitle + wxString::Format(wxS(" (%sでサインイン)"), userName));
        m_signInButton->SetLabel(wxS("サインアウト"));
        // The user has been remembered by now, which the search for that user's folder depends on.
        OfferAnonymousSaveData();
    } else {
        SetTitle(m_baseTitle + wxS(" (オフライン)"));
        m_signInButton->SetLabel(wxS("サインイン"));
    }
    // The label may have grown; keep it inside its column.
    Layout();
    m_noticePane->ShowNoticePage();

    // The buttons follow the remembered user and not signedIn. Someone who signed in earlier can
    // still start the game offline, while without a remembered user the three stay disabled.
    const bool known = !SignedInUser().empty();
    m_startButton->Enable(known);
    m_settingsButton->Enable(known);
    m_dataButton->Enable(known);
}

void MainFrame::OfferAnonymousSaveData()
{
    wxString userDir;
    if (!GetSignedInUserDirectory(userDir))
        return;
    const wxString anonymousDir = JoinPath(GetApplicationDirectory(), wxS("Anonymous"));
    // The offer needs an "Anonymous" folder and a user without a folder. Once the user has one,
    // the question does not come up again, and existing data is not mixed with the anonymous data.
    if (!wxDirExists(anonymousDir) || wxDirExists(userDir))
        return;
    // The same question, adoption and messages as the data manager's recovery.
    AdoptUnknownUserData();
}

// ---------------------------------------------------------------------------
// Version check and update hand-off

bool MainFrame::StartCheckVersion()
{
    const wxString gamePath = m_installation.FindGameExecutable();
    if (gamePath.empty())
        return false;

    m_versionState = 0;
    m_versionOutcome = VersionOutcome::Waiting;
    // The keys the installation trusts decide which answers count.
    const TrustedKeys keys = LoadTrustedKeys(m_installation.TrustedKeysPath());
    // The launcher only reads the install id; the updater makes it.
    const int cohort = InstalledCohort();
    const auto makeWorker = [&](std::shared_ptr<WorkerChannel> channel) {
        auto* worker = new VersionCheckThread(std::move(channel), gamePath, m_timings.workerMinimumMilliseconds);
        worker->TrustStatements(keys);
        worker->SetCohort(cohort);
        return worker;
    };
    const auto confirmStop = [this] {
        return wxMessageBox(wxS("現在の処理をキャンセルしますがよろしいですか？"), wxS("キャンセルの確認"),
                            wxYES_NO | wxICON_QUESTION, this)
               == wxYES;
    };
    // The abort button is what lets the player reach the stop question.
    const WaitEnd end = WaitForWorker(
        *this, makeWorker,
        WorkerWait{"mainframe", "MainFrame::StartCheckVersion", m_timings.pollMilliseconds, StopRule::StopWins,
                   [this] { return m_versionOutcome != VersionOutcome::Waiting; },
                   ProgressWait(wxS("最新バージョンの確認"), wxS("現在バージョンを確認中です。\n\nしばらくお待ちください。"),
                                this, confirmStop)});
    if (end == WaitEnd::NotStarted)
        return false;
    if (end != WaitEnd::Done) {
        m_versionState = VERSION_CHECK_STOPPED;
        m_versionOutcome = VersionOutcome::Stopped;
    }
    return ActOnVersionOutcome();
}

// Tells the player the outcome and returns whether the launcher stays open. That is so for a
// current game, a failed request and a stop; a missing or damaged file, a newer version and an
// unknown answer close it.
bool MainFrame::ActOnVersionOutcome()
{
    switch (m_versionOutcome) {
    case VersionOutcome::NoFile:
        wxMessageBox(wxS("ファイルが見つかりません。\n\n再インストールを行ってください。"), wxS("ファイルが見つかりません"),
                     wxOK | wxICON_EXCLAMATION, this);
        return false;
    // A server that can't be reached is not fatal: the launcher stays open, but OnIdle does not
    // sign in. The code shown was recorded by OnVersionEvent.
    case VersionOutcome::Failed:
        wxMessageBox(wxS("サーバーから応答がありませんでした。\n\nマシンがネットワークに接続されていないか\n"
                         "サーバーがダウンしています。\n時間をおいて再び試してください。\n")
                         + FormatLastErrorCode(LastErrorCode),
                     wxS("バージョンの確認に失敗しました"), wxOK | wxICON_EXCLAMATION, this);
        return true;
    case VersionOutcome::Current:
        return true;
    case VersionOutcome::NewerVersion:
        wxMessageBox(wxS("現在のバージョンより新しいバージョンが見つかりました。\n"
                         "現在起動中のクライアントを終了してアップデートを開始します。"),
                     wxS("新しいバージョンが見つかりました"), wxOK | wxICON_INFORMATION, this);
        // The message box is modal, so the updater starts once the player has closed it. The false
        // that follows makes OnIdle close the launcher.
        StartUpdater();
        return false;
    case VersionOutcome::Damaged:
        wxMessageBox(wxS("ファイルが壊れています。\n\n再インストールを行ってください。"), wxS("ファイルが壊れています"),
                     wxOK | wxICON_EXCLAMATION, this);
        return false;
    // Closes the launcher without a message of its own.
    case VersionOutcome::Unknown:
        return false;
    default: // stopped by the player
        return true;
    }
}

void MainFrame::OnVersionEvent(wxThreadEvent& event)
{
    const WorkerReport report = GetWorkerReport(event);
    m_versionState = report.state;
    m_versionResult = report.returnCode;
    m_versionOutcome = DecodeVersionReport(report);
    // The error is recorded just for a failed request, as that is the outcome whose message in
    // ActOnVersionOutcome prints LastErrorCode.
    if (m_versionOutcome == VersionOutcome::Failed)
        RecordReportedError(report);
}

void MainFrame::StartUpdater()
{
    // The launcher path is one argument whatever it holds. On Windows this
    // goes through the shell, so the updater's request for administrator
    // rights takes effect; elsewhere raising the rights is the
    // installation's business (README). A failure is only logged: the
    // launcher ends all the same.
    std::string error;
    if (!platform::StartElevatable(m_installation.updaterPath.ToStdWstring(), {m_programPath.ToStdWstring()},
                                   m_installation.folder.ToStdWstring(), error))
        VELTRA_LOG_STATUS("mainframe", "MainFrame::StartUpdater", "cannot start %s: %s", m_installation.updaterPath,
                          wxString::FromUTF8(error));
}
