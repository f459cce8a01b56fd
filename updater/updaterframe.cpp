/*
 * Drives the update window as a state machine: an idle event runs one step, and the value the step
 * returns is the next step. A check that finds a patch leads to the download, the download to the
 * install, and a patch that changed the game leads back to the check, until the service says the
 * game is current. The slow work runs in workers; their thread events arrive in the nested event
 * loop of the waiting step, and the handlers fill the members that the step reads. The order
 * matters, since the download uses what the check left there, and the install what the download
 * left.
 */
#include "updater/updaterframe.h"

#include <algorithm>
#include <cstdlib>

#include <wx/app.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/icon.h>
#include <wx/msgdlg.h>
#include <wx/stopwatch.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>
#include <wx/window.h>

#include "common/errorcodes.h"
#include "common/folders.h"
#include "common/lasterror.h"
#include "common/logging.h"
#include "common/installid.h"
#include "common/rolloutcohort.h"
#include "common/valuestore.h"
#include "client/versioncheck.h"
#include "ui/progresswait.h"
#include "client/worker.h"
#include "assets/assets.h"
#include "platform/heldfile.h"
#include "platform/process.h"
#include "updater/updatereport.h"

namespace {
constexpr const char* kUpdaterFrameUnit = "updaterframe";
// The gauge counts in steps of its own, not in bytes, so its range does not depend on the file's
// size: half a file is about 5000.
constexpr int kDownloadGaugeRange = 10000;
constexpr long kSpeedWindowMilliseconds = 1000;
} // namespace

// "m,2.0,a,b,,c" gives the digest m, the version 2.0 and the addresses a and b; c lies behind a
// gap and is dropped.
VersionResult ParseVersionResult(const wxString& text)
{
    wxArrayString tokens;
    // Empty fields must count as tokens. If they were skipped, the address in "m,,a" would be
    // taken for the version.
    wxStringTokenizer tokenizer(text, wxS(","), wxTOKEN_RET_EMPTY);
    while (tokenizer.HasMoreTokens())
        tokens.Add(tokenizer.GetNextToken());
    // A field the text does not have reads as empty, so a short answer needs no check of its own.
    const auto token = [&tokens](size_t index) { return index < tokens.size() ? tokens[index] : wxString(); };

    VersionResult result;
    result.expectedMd5 = token(0);
    result.newVersion = token(1);
    // The first address counts even when empty; later ones up to a gap.
    result.addresses.Add(token(2));
    for (size_t index = 3; index < tokens.size() && !tokens[index].empty(); ++index)
        result.addresses.Add(tokens[index]);
    return result;
}

// The same startValue gives the same pick on one C library. With three addresses a draw of 7 picks
// index 7 % 3 = 1. The check for an empty list also keeps the modulo from dividing by zero.
wxString PickDownloadAddress(const wxArrayString& addresses, unsigned int startValue)
{
    if (addresses.empty())
        return wxString();
    std::srand(startValue);
    return addresses[static_cast<size_t>(std::rand()) % addresses.size()];
}

// Maps a status to what the wait does next: final ends it, and success becomes the result of
// StartCheckVersion. lastErrorCode appears only in the text of a failed check, so it has to be
// recorded before this is called; OnVersionEvent does that.
VersionStatusView DescribeVersionStatus(int status, long resultCode, int lastErrorCode)
{
    VersionStatusView view;
    switch (status) {
    case VERSION_CHECK_STARTED:
        view.text = wxS("現在バージョンを確認中です。\nしばらくお待ちください。");
        break;
    case VERSION_CHECK_NO_FILE:
        view.text = wxS("ファイルが見つかりません。\n再インストールを行ってください。");
        view.final = true;
        break;
    case VERSION_CHECK_FAILED:
        view.text = wxS("バージョンの確認に失敗しました。\nマシンがネットワークに接続されていないか\n"
                        "チェックサーバーがダウンしています。\nしばらく時間をおいて再び試してください。\n")
                    + FormatLastErrorCode(lastErrorCode);
        view.final = true;
        break;
    case VERSION_CHECK_ANSWERED:
        view.final = true;
        // An answer ends the wait whatever its code is, but only 0 and 1 count as success. Code 3
        // also brings an error code, which the caller records.
        if (resultCode == 0) {
            view.text = wxS("ゲームは最新の状態です。");
            view.success = true;
        } else if (resultCode == 1) {
            view.text = wxS("新しいバージョンが見つかりました。");
            view.success = true;
        } else if (resultCode == 3) {
            view.text = wxS("ファイルが壊れています。\n再インストールを行ってください。");
            view.errorCode = UPDATER_GAME_DAMAGED;
        }
        break;
    default: // 0 before the worker's first event, and anything unknown
        break;
    }
    return view;
}

wxString UpdaterDownloadFolder(const Installation& installation)
{
    return wxFileName(installation.folder, kDownloadFolderName).GetFullPath();
}

wxString UnprotectedInstallationReason(const wxString& folder)
{
    std::string reason;
    if (platform::IsFolderChainProtected(folder.ToStdWstring(), reason))
        return wxString();
    return wxString::FromUTF8(reason);
}

// ---------------------------------------------------------------------------

UpdaterFrame::UpdaterFrame(const Installation& installation, const UpdaterTimings& timings)
    : frameUpdater(nullptr, wxID_ANY, wxS("MireholtVantorのアップデート"), wxDefaultPosition,
                   wxWindow::FromDIP(wxSize(500, 300), nullptr), wxCAPTION | wxTAB_TRAVERSAL),
      m_installation(installation),
      m_timings(timings),
      m_closeTimer(this),
      m_taskbar(ShowTaskbarProgress(this))
{
    SetIcon(assets::ConfigIcon());
    m_button->SetLabel(wxS("キャンセル"));

    // These four share the event type wxEVT_THREAD; the id alone decides which handler a worker's
    // event reaches.
    Bind(wxEVT_THREAD, &UpdaterFrame::OnVersionEvent, this, ID_VERSION_CHECK_EVENT);
    Bind(wxEVT_THREAD, &UpdaterFrame::OnDownloadProgress, this, ID_DOWNLOAD_PROGRESS_EVENT);
    Bind(wxEVT_THREAD, &UpdaterFrame::OnDownloadFinished, this, ID_DOWNLOAD_FINISHED_EVENT);
    Bind(wxEVT_THREAD, &UpdaterFrame::OnDownloadNotice, this, ID_DOWNLOAD_NOTICE_EVENT);
    Bind(wxEVT_CLOSE_WINDOW, &UpdaterFrame::OnClose, this);
    Bind(wxEVT_TIMER, &UpdaterFrame::OnCloseTimer, this, m_closeTimer.GetId());
}

UpdaterFrame::~UpdaterFrame() = default;

// The status line shows the latest text only, while the log keeps them all. The line break goes
// before a new text, not after it, so the log does not end in an empty line.
void UpdaterFrame::AddStatus(const wxString& text)
{
    m_staticText->SetLabel(text);
    if (!m_text->IsEmpty())
        m_text->AppendText(wxS("\n"));
    m_text->AppendText(text);
}

void UpdaterFrame::OnIdle(wxIdleEvent& event)
{
    event.Skip();
    // A nested event loop (the patch run, the waits) sends idle events too.
    if (m_inStep || m_cancel || m_step == STEP_DONE)
        return;
    // Set before the step runs, because the step's own event loop delivers idle and close events
    // to this window. OnIdle and OnClose both look at this flag.
    m_inStep = true;
    m_step = RunStep(m_step);
    m_inStep = false;
    // OnClose ran during the step and left the destroying to this place, where no step uses the
    // window any more.
    if (m_destroyAfterStep) {
        Destroy();
        return;
    }
    // Without this the next step would wait for some unrelated event.
    if (m_step != STEP_DONE)
        event.RequestMore();
}

// Runs one step and returns the number of the next. The three end steps go through EndStep to
// STEP_DONE, after which OnIdle runs nothing more.
int UpdaterFrame::RunStep(int step)
{
    switch (step) {
    case STEP_START:
        AddStatus(wxS("ゲームのアップデートを開始します。"));
        // The code is recorded before returning, since STEP_FAILED prints LastErrorCode.
        if (!m_refusal.empty()) {
            AddStatus(m_refusal);
            SetLastErrorInfo(kErrorInstallationRefused, m_refusal);
            return STEP_FAILED;
        }
        // Reports an earlier run could not send go now.
        if (!KeptUpdateReports(ReportFolder()).empty())
            SendUpdateReports(ReportFolder(), m_installation.caBundlePath);
        return STEP_CHECK;
    case STEP_CHECK:
        return CheckStep();
    case STEP_DOWNLOAD:
        AddStatus(wxS("更新ファイルのダウンロードを開始します。"));
        m_button->Enable();
        // Started here so that the reported seconds cover both the download and the patch's run.
        m_attemptWatch.Start();
        // The result is not looked at here: InstallStep judges by the held patch and the saved
        // path, and handles a failed download in one place. After a cancel OnIdle no longer gets
        // that far.
        StartFileDownload(m_downloadAddress, UpdaterDownloadFolder(m_installation));
        return STEP_INSTALL;
    case STEP_INSTALL:
        return InstallStep();
    case STEP_FINISHED:
        return EndStep(wxS("更新が終了しました。"));
    case STEP_FAILED:
        return EndStep(wxS("更新に失敗しました。 ") + FormatLastErrorCode(LastErrorCode));
    case STEP_INTERRUPTED:
        return EndStep(wxS("更新を中断しました。"));
    default:
        return STEP_DONE;
    }
}

// Runs again after each installed patch, so the folders are checked before every round, not only
// at the start.
int UpdaterFrame::CheckStep()
{
    if (RefusedAsUnprotected())
        return STEP_FAILED;
    // An address that is still set goes straight to the download, without asking the service.
    if (!m_downloadAddress.empty())
        return STEP_DOWNLOAD;
    AddStatus(wxS("ゲームの更新があるかを確認します。"));
    wxString version;
    // Without a recorded version the game counts as not installed, and the service is not asked.
    if (!GetMachineValue(wxS("Version"), version)) {
        AddStatus(wxS("ゲームがインストールされていません。"));
        return STEP_FAILED;
    }
    AddStatus(wxString::Format(wxS("現在のバージョン : %s"), version));
    // False covers a failed check, a damaged or missing game and a cancel alike; the code recorded
    // on the way tells them apart.
    if (!StartCheckVersion())
        return STEP_FAILED;
    // A patch the maker pulled is offered no more: what was kept of it goes.
    RemovePulledPatchFolders(UpdaterDownloadFolder(m_installation),
                             m_versionResultCode == 1 ? m_expectedMd5 : wxString());
    if (m_versionResultCode == 0)
        return STEP_FINISHED;
    if (m_versionResultCode == 1)
        return STEP_DOWNLOAD;
    // DescribeVersionStatus counts only codes 0 and 1 as success, so another code has normally
    // left at the check above.
    return STEP_FAILED;
}

// Whether the patch worked is judged by the game file's digest, taken before and after the run.
// The patch's exit code is only logged: a patch that exits with 0 but leaves the digest as it was
// still ends in STEP_INTERRUPTED.
int UpdaterFrame::InstallStep()
{
    // The download's folder goes when this step ends, whatever happens.
    const std::shared_ptr<DownloadedPatch> patch = std::move(m_downloadedPatch);
    wxString before;
    GetFileMD5String(m_installation.FindGameExecutable(), before);
    if (!patch || !patch->IsHeld() || m_savedPath.empty()) {
        if (LastErrorCode == DOWNLOAD_DIGEST_MISMATCH) {
            AddStatus(wxS("ダウンロードファイルのMD5が一致しません。"));
            AddStatus(wxS("  ") + LastErrorMessage);
        }
        AddStatus(wxS("ファイルのダウンロードに失敗しました。"));
        // In a report 0 means installed, so a failure that left no error code is sent as
        // UPDATER_INTERRUPTED.
        ReportAttempt(before, LastErrorCode != 0 ? LastErrorCode : UPDATER_INTERRUPTED);
        return STEP_FAILED;
    }

    AddStatus(wxS("更新を開始します。"));
    const long exitCode = RunPatch(*patch);
    VELTRA_LOG_STATUS(kUpdaterFrameUnit, "UpdaterFrame::InstallStep", "patch exit code %ld", exitCode);
    wxString after;
    GetFileMD5String(m_installation.FindGameExecutable(), after);

    if (before != after) {
        // The new version is recorded only once the game file has really changed. If that fails,
        // it is logged and the update goes on.
        if (!SetMachineValue(wxS("Version"), m_newVersion))
            VELTRA_LOG_ERROR(kUpdaterFrameUnit, "UpdaterFrame::InstallStep", "Can't record the version %s.", m_newVersion);
        // With the address gone, CheckStep asks the service again; otherwise it would download the
        // same patch once more.
        m_downloadAddress.clear();
        ReportAttempt(before, 0);
        return STEP_CHECK;
    }
    SetLastErrorInfo(UPDATER_INTERRUPTED, wxString());
    ReportAttempt(before, UPDATER_INTERRUPTED);
    return STEP_INTERRUPTED;
}

bool UpdaterFrame::RefusedAsUnprotected()
{
    // Others who can rename or replace what lies on the installation's path
    // could swap what this program writes, checks and runs.
    const wxString reason = UnprotectedInstallationReason(m_installation.folder);
    if (reason.empty())
        return false;
    AddStatus(wxS("インストール先のフォルダーを他のユーザーが変更できるため、更新できません。"));
    AddStatus(wxS("  ") + reason);
    VELTRA_LOG_STATUS(kUpdaterFrameUnit, "UpdaterFrame::RefusedAsUnprotected", "refused: %s", reason);
    // The reason and its code are recorded before the caller returns STEP_FAILED, whose closing
    // text shows the last error.
    SetLastErrorInfo(UPDATER_INSTALLATION_REFUSED, reason);
    return true;
}

// Does nothing unless the offered version, the game's digest and the install id are all known. The
// digest is the one from before the patch ran, so the report names the release the attempt started
// from.
void UpdaterFrame::ReportAttempt(const wxString& installedMd5, int result)
{
    UpdateReport report;
    if (m_newVersion.empty() || installedMd5.empty() || !EnsureInstallId(report.installId))
        return;
    report.fromMd5 = installedMd5.ToStdString();
    report.version = m_newVersion;
    report.result = result;
    // Whole seconds, rounded down: 2500 ms are reported as 2.
    report.seconds = m_attemptWatch.Time() / 1000;
    // A report that cannot be kept is only logged. Sending starts all the same, for the reports
    // kept earlier.
    if (!KeepUpdateReport(ReportFolder(), report))
        VELTRA_LOG_STATUS(kUpdaterFrameUnit, "UpdaterFrame::ReportAttempt", "Can't keep a report: %s", report.version);
    SendUpdateReports(ReportFolder(), m_installation.caBundlePath);
}

wxString UpdaterFrame::ReportFolder() const
{
    return wxFileName(UpdaterDownloadFolder(m_installation), kReportFolderName).GetFullPath();
}

// The common end of the finished, failed and interrupted steps. It brings the window to the front
// and turns the cancel button into a close button.
int UpdaterFrame::EndStep(const wxString& text)
{
    Raise();
    SetFocus();
    AddStatus(text);
    m_button->SetLabel(wxS("閉じる"));
    m_button->Enable();
    // A negative setting leaves the window open for the player. A setting of 0 still closes it,
    // through a timer of 1 ms, so the closing goes through OnCloseTimer in that case too.
    if (m_timings.closeWhenDoneMilliseconds >= 0)
        m_closeTimer.StartOnce(static_cast<int>(std::max(1L, m_timings.closeWhenDoneMilliseconds)));
    return STEP_DONE;
}

long UpdaterFrame::RunPatch(DownloadedPatch& downloaded)
{
    // Taken before the release below, for the log messages that come after it.
    const wxString path = downloaded.Path();
    platform::Process patch;
    std::string error;
    if (!downloaded.Start(patch, error)) {
        VELTRA_LOG_STATUS(kUpdaterFrameUnit, "UpdaterFrame::RunPatch", "cannot start %s: %s", path,
                          wxString::FromUTF8(error));
        return -1;
    }
    // The program runs from the verified bytes; nothing needs them held now.
    downloaded.Release();
    // The window takes no input until the patch ends, but keeps painting.
    wxWindowDisabler noInput;
    // TimedOut stands for "still running" until a poll says otherwise.
    platform::WaitResult result = platform::WaitResult::TimedOut;
    // Wait(0) only asks and does not block, so the window's events are handled between the polls.
    // Neither callback looks at m_cancel: a close request does not make them give up a patch that
    // is changing the game.
    RunWait([&] {
        result = patch.Wait(0);
        return result != platform::WaitResult::TimedOut;
    }, [] { return true; }, m_timings.patchPollMilliseconds);
    // The exit code is read only after a real exit. The -1 goes no further than InstallStep's log;
    // the digests still decide there.
    if (result != platform::WaitResult::Exited) {
        VELTRA_LOG_STATUS(kUpdaterFrameUnit, "UpdaterFrame::RunPatch", "cannot wait for %s: %s", path,
                          wxString::FromUTF8(patch.LastError()));
        return -1;
    }
    return static_cast<long>(patch.ExitCode());
}

// Starts the version worker and waits for it in a nested event loop. OnVersionEvent writes the
// status and the answer into members, and the callbacks below read them on each pass.
bool UpdaterFrame::StartCheckVersion()
{
    const wxString gamePath = m_installation.FindGameExecutable();
    if (gamePath.empty()) {
        SetLastErrorInfo(UPDATER_GAME_MISSING, wxString());
        return false;
    }

    // Cleared first, so that a check that fails cannot leave the address of an earlier round
    // behind.
    m_downloadAddress.clear();
    m_versionStatus = 0;
    bool result = false;
    // No status has the value -1 at the start, so the first pass counts as a change.
    int shown = -1;
    // Called on each pass of the wait, but it acts only when the status has changed. Without that
    // test the same text would be added to the log at every poll.
    const auto answered = [&] {
        if (m_cancel || m_versionStatus == shown)
            return false;
        shown = m_versionStatus;
        const VersionStatusView view = DescribeVersionStatus(shown, m_versionResultCode, LastErrorCode);
        AddStatus(view.text);
        if (view.errorCode != 0)
            SetLastErrorInfo(view.errorCode, wxString());
        // The result is taken from a final view alone; a status such as "started" leaves it false.
        if (view.final)
            result = view.success;
        return view.final;
    };
    // The keys that sign patches also certify the key the answers are signed with.
    const TrustedKeys keys = LoadTrustedKeys(m_installation.TrustedKeysPath());
    // The install id is made here the first time: the updater runs with
    // the rights to write the machine's values.
    std::string installId;
    // -1 goes to the worker when there is no install id to work a cohort out from.
    const int cohort = EnsureInstallId(installId) ? CohortOfInstallId(installId) : -1;
    const auto makeWorker = [&](std::shared_ptr<WorkerChannel> channel) {
        auto* worker = new VersionCheckThread(std::move(channel), gamePath, m_timings.versionMinimumMilliseconds);
        worker->TrustStatements(keys);
        worker->SetCohort(cohort);
        return worker;
    };
    // The check's length is not known: the bar pulses on every pass.
    const auto showGauge = [this] {
        const auto pulse = [this] {
            m_gauge->Pulse();
            m_taskbar->Pulse();
            return !m_cancel;
        };
        // Once at the start too, so that the bar moves before the first pass of the wait.
        pulse();
        return PulseWith(pulse);
    };
    // The cancel wins even over an answer that arrived in the same pass.
    const WaitEnd end = WaitForWorker(*this, makeWorker,
                                      WorkerWait{kUpdaterFrameUnit, "UpdaterFrame::StartCheckVersion",
                                                 m_timings.versionPollMilliseconds, StopRule::StopWins, answered,
                                                 showGauge});
    // Leaves before the gauge is reset, since no wait has run.
    if (end == WaitEnd::NotStarted)
        return false;
    // Takes the bar out of its pulsing state, on the window and on the taskbar.
    m_gauge->SetValue(0);
    m_taskbar->Reset();
    // Both are needed: after a cancel the end is not Done, and a finished wait may have brought an
    // answer that is no success.
    return end == WaitEnd::Done && result;
}

// Waits like StartCheckVersion, with OnDownloadProgress and OnDownloadFinished filling the
// members. The expected digest and the announced version come from the last check, so that has to
// run first.
bool UpdaterFrame::StartFileDownload(const wxString& address, const wxString& folder)
{
    // Left from an earlier round, these would mislead this one: a finished flag that is still set
    // would end the wait at once, and an old path would pass for success.
    m_savedPath.clear();
    m_downloadTotal = 0;
    m_downloadDone = 0;
    m_downloadReceived = 0;
    m_downloadFinished = false;

    m_downloadedPatch.reset();
    DownloadOptions options;
    options.caBundlePath = m_installation.caBundlePath;
    options.progressIntervalMilliseconds = m_timings.progressIntervalMilliseconds;
    options.trust = CurrentPatchTrust();
    // The worker gets the picked address first and the other announced ones as alternatives.
    options.mirrors = OtherAddresses(m_announcedAddresses, address);
    options.retryWaitsMilliseconds = m_timings.retryWaitsMilliseconds;
    options.stallSeconds = m_timings.stallSeconds;
    const auto makeWorker = [&](std::shared_ptr<WorkerChannel> channel) {
        return new FileDownLoadThread(std::move(channel), address, folder, m_expectedMd5, options);
    };

    wxStopWatch watch;   // since the last speed text
    wxStopWatch clock;   // since the start, for the speed's samples
    DownloadSpeedMeter meter;
    wxString speedText;
    const auto showProgress = [&] {
        if (m_cancel)
            return false;
        // Counts the bytes received in this run, not the position in the file, so a part kept from
        // earlier does not look like a burst of speed.
        meter.Add(clock.Time(), m_downloadReceived);
        // The meter gets a sample on each pass, but the text changes only about once a second, so
        // that it stays readable.
        if (watch.Time() > kSpeedWindowMilliseconds) {
            speedText = FormatDownloadSpeed(meter.BytesPerSecond());
            watch.Start();
        }
        ShowProgress(speedText);
        return true;
    };
    const auto showGauge = [&] {
        m_gauge->SetRange(kDownloadGaugeRange);
        m_gauge->SetValue(0);
        m_taskbar->SetRange(kDownloadGaugeRange);
        m_taskbar->SetValue(0);
        // Both clocks start over here, so the time spent on setting up is not counted in the
        // speed.
        watch.Start();
        clock.Start();
        return PulseWith(showProgress);
    };
    // A cancel ends the wait; the revoked download stops at its next piece.
    const WaitEnd end = WaitForWorker(*this, makeWorker,
                                      WorkerWait{kUpdaterFrameUnit, "UpdaterFrame::StartFileDownload",
                                                 m_timings.downloadPollMilliseconds, StopRule::StopWins,
                                                 [this] { return m_downloadFinished; }, showGauge});
    if (end == WaitEnd::NotStarted)
        return false;
    // Once more after the wait, because the last counts can arrive with the event that ends it,
    // after the last progress pass.
    ShowProgress(speedText);
    return !m_savedPath.empty();
}

// Puts together what a patch has to match. It is built anew for each download, since the version
// and the game's digest change with every patch that was installed.
PatchTrust UpdaterFrame::CurrentPatchTrust() const
{
    PatchTrust trust;
    const wxString keyPath = m_installation.TrustedKeysPath();
    trust.keys = LoadTrustedKeys(keyPath);
    // Absent keys do not stop the download; the log notes that only the MD5 is left to check it.
    if (trust.keys.state == TrustedKeys::State::Absent)
        VELTRA_LOG_STATUS(kUpdaterFrameUnit, "UpdaterFrame::StartFileDownload",
                          "patches are not signed: no %s; the MD5 alone is checked", keyPath);
    trust.version = m_newVersion.utf8_string();
    // The digest the version check sent: the game as it is installed now.
    wxString gameMd5;
    GetFileMD5String(m_installation.FindGameExecutable(), gameMd5);
    trust.fromMd5 = gameMd5.utf8_string();
    return trust;
}

void UpdaterFrame::ShowProgress(const wxString& speedText)
{
    m_staticText->SetLabel(FormatDownloadProgress(m_downloadTotal, m_downloadDone, speedText));
    m_gauge->SetValue(DownloadGaugeValue(m_gauge->GetRange(), m_downloadTotal, m_downloadDone));
    // Copies the gauge's position as it is, which works because StartFileDownload gives both the
    // same range.
    m_taskbar->SetValue(m_gauge->GetValue());
}

void UpdaterFrame::OnButtonClick(wxCommandEvent& event)
{
    // The step numbers are ordered: from STEP_FINISHED on nothing is left to interrupt, so the
    // window closes without a question.
    if (m_step >= STEP_FINISHED) {
        m_cancel = true;
        Close();
    } else if (wxMessageBox(wxS("更新を中断しますか？\n※すべての更新が完了しなければゲームをプレイすることはできません。"),
                            wxS("更新のキャンセル"), wxYES_NO | wxCENTRE | wxICON_EXCLAMATION, this) == wxYES) {
        // Set before Close(), because OnClose vetoes a close request without it. The error code is
        // set here as well, since OnClose records one only when it finds the cancel not yet set.
        m_cancel = true;
        SetLastErrorInfo(UPDATER_INTERRUPTED, wxString());
        Close();
    }
    event.Skip();
}

// Runs in the event loop of StartCheckVersion's wait, which sees the new status on its next pass.
void UpdaterFrame::OnVersionEvent(wxThreadEvent& event)
{
    const WorkerReport report = GetWorkerReport(event);
    m_versionStatus = report.state;
    m_versionResultCode = report.returnCode;
    // Recorded now, so that the wait's text for a failed check shows this error.
    if (DecodeVersionReport(report) == VersionOutcome::Failed)
        RecordReportedError(report);
    // Emptied for every event, also one without text, so the members never mix one answer with an
    // earlier one.
    m_expectedMd5.clear();
    m_newVersion.clear();
    m_downloadAddress.clear();
    m_announcedAddresses.clear();
    if (report.text.empty())
        return;
    const VersionResult result = ParseVersionResult(report.text);
    m_expectedMd5 = result.expectedMd5;
    m_newVersion = result.newVersion;
    m_announcedAddresses = result.addresses;
    // The low 32 bits of the clock in milliseconds seed the draw, which spreads updaters started
    // at different moments over the addresses.
    const unsigned int startValue = static_cast<unsigned int>(wxGetLocalTimeMillis().GetValue() & 0xFFFFFFFFu);
    m_downloadAddress = PickDownloadAddress(result.addresses, startValue);
}

// Has to compare with the old m_downloadDone before overwriting it: from 1000 to 1500 adds 500
// received bytes, while a count that falls back adds none.
void UpdaterFrame::OnDownloadProgress(wxThreadEvent& event)
{
    const WorkerReport report = GetWorkerReport(event);
    // A jump (a kept part taken up, a start over) was not received now.
    if (report.state != kProgressJumped && report.count > m_downloadDone)
        m_downloadReceived += report.count - m_downloadDone;
    m_downloadTotal = report.total;
    m_downloadDone = report.count;
}

void UpdaterFrame::OnDownloadNotice(wxThreadEvent& event)
{
    AddStatus(GetWorkerReport(event).text);
}

// Takes over the result. The saved path and the held patch are what StartFileDownload and
// InstallStep judge by, and the flag set at the end lets the wait finish.
void UpdaterFrame::OnDownloadFinished(wxThreadEvent& event)
{
    const WorkerReport report = GetWorkerReport(event);
    m_downloadTotal = report.total;
    m_downloadDone = report.count;
    m_savedPath = report.text;
    // The cast checks nothing at run time: whatever sends this event must hand over a
    // DownloadedPatch or nothing.
    m_downloadedPatch = std::static_pointer_cast<DownloadedPatch>(report.handover);
    RecordReportedError(report);
    m_downloadFinished = true;
}

void UpdaterFrame::OnClose(wxCloseEvent& event)
{
    // Only the button (or the system, which cannot be refused) closes us.
    if (event.CanVeto() && !m_cancel) {
        event.Veto();
        return;
    }
    // Reached without a cancel only when the system forces the close. Then the cancel is set here,
    // and the interruption is recorded if the update had not ended.
    if (!m_cancel) {
        m_cancel = true;
        if (m_step < STEP_FINISHED)
            SetLastErrorInfo(UPDATER_INTERRUPTED, wxString());
    }
    // A wait that runs now ends on its next pass and revokes its worker.
    if (m_inStep) {
        // The running step still uses this window; it goes when the step returns.
        Hide();
        m_destroyAfterStep = true;
        return;
    }
    // No step is running, so nothing on the stack still uses the window.
    Destroy();
}

void UpdaterFrame::OnCloseTimer(wxTimerEvent&)
{
    // Without this OnClose would veto the timer's close just like any other.
    m_cancel = true;
    Close();
}
