/*
 * Runs the save data dialog: it asks a worker for the cloud's last update time, uploads or
 * downloads the save data through further workers, and resets the local folder. Workers report
 * through events, whose handlers store phase, result and outcome in members; RunTransfer waits
 * until the outcome leaves Waiting, and the button handlers then show the matching message. A
 * stopped transfer's worker may go on for a while, so the buttons that touch save data stay
 * disabled until a timer sees that it has ended. The messages read LastErrorCode, so they must be
 * built after the failure was recorded.
 */
#include "launcher/savedata/savedatamanager.h"

#include <algorithm>

#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include "common/errorcodes.h"
#include "common/folders.h"
#include "common/lasterror.h"
#include "common/logging.h"
#include "common/savelimits.h"
#include "ui/progresswait.h"
#include "ui/taskbarprogress.h"
#include "gamedata/savebackups.h"
#include "gamedata/savejournal.h"
#include "launcher/savedata/localmove.h"

namespace {

// Passed with the calling function's name to StartWorker and WaitForWorker.
const char* const kSaveDataManagerUnit = "savedatamanager";

const wxString kUploadFailedTitle = wxS("アップロードに失敗しました");
const wxString kDownloadFailedTitle = wxS("ダウンロードに失敗しました");

// The texts that differ between an upload and a download.
struct TransferTexts {
    const wchar_t* questionTitle;
    const wchar_t* question;
    const wchar_t* progressTitle;
    const wchar_t* progressMessage;
};

// The values follow the member order of TransferTexts; swapping two of them still compiles and
// shows the wrong text.
const TransferTexts kUploadTexts = {
    L"アップロードの確認",
    L"ローカルのセーブデータをアップロードします。\n注意：ネットワーク上のセーブデータは上書きされます！",
    L"アップロード中です",
    L"現在セーブデータをアップロード中です。\n\nしばらくお待ちください。",
};

const TransferTexts kDownloadTexts = {
    L"ダウンロードの確認",
    L"ネットワークからセーブデータをダウンロードします。\n注意：ローカルのセーブデータは上書きされます！",
    L"ダウンロード中です",
    L"現在セーブデータをダウンロード中です。\n\nしばらくお待ちください。",
};

// A function and not a constant like the titles above, because the error code at its end must be
// read when the message is shown.
wxString NetworkFailureText()
{
    return wxS("マシンがネットワークに接続されていないか\nサーバーがダウンしています。\n"
               "時間をおいて再度サインインして下さい。\n")
           + FormatLastErrorCode(LastErrorCode);
}

// Shared by both directions, although their result codes differ: 4 for an upload, 1 and 2 for a
// download.
const wxString kSignInExpiredText = wxS("サインイン情報が失効しています。\n再度サインインして下さい。");

// The package would be larger than a download brings back (0x6e).
wxString TooLargeText()
{
    // The division drops the fraction, so the message never promises more than the limit: 10000000
    // bytes would be shown as 9 MiB. The cast makes the argument fit %u whatever type the constant
    // has.
    return wxString::Format(wxS("セーブデータが大きすぎるため、アップロードしませんでした。\n"
                                "およそ%u MiBを超えるセーブデータはダウンロードで取り戻せません。\n"
                                "クラウドのセーブデータは変更されていません。\n"
                                "お手数ですが、サポートまでお問い合わせください。\n"),
                            unsigned(kSaveDownloadLimit / (1024 * 1024)))
           + FormatLastErrorCode(LastErrorCode);
}

} // namespace

// The same phase number means a different step in each direction. An upload first prepares local
// data and then uses the network; a download uses the network first and then unpacks. So
// SAVE_PHASE_FIRST_FAILURE gives LocalDataBroken for an upload but NoConnection for a download.
TransferOutcome DecodeTransferPhase(bool upload, int phase)
{
    switch (phase) {
    case SAVE_PHASE_FIRST_FAILURE:
        return upload ? TransferOutcome::LocalDataBroken : TransferOutcome::NoConnection;
    case SAVE_PHASE_SECOND_FAILURE:
        return upload ? TransferOutcome::NoConnection : TransferOutcome::NotRestored;
    case SAVE_PHASE_ANSWERED:
        return TransferOutcome::Answered;
    // Waiting keeps the loop in RunTransfer going, so an unknown phase does not end a transfer.
    default: // started, or anything unknown
        return TransferOutcome::Waiting;
    }
}

// saveDataKept adds the sentence that the save data is unchanged. The download passes true; the
// upload passes false and leaves the sentence out.
wxString DiskFullText(bool saveDataKept)
{
    return wxString(wxS("ファイルを書き込めませんでした。\nディスクの空き容量が不足している可能性があります。\n"
                        "空き容量を確保してから、もう一度お試しください。\n"))
           + (saveDataKept ? wxS("セーブデータは変更されていません。\n") : wxS("")) + FormatLastErrorCode(LastErrorCode);
}

// Answered does not count as a failure here even when the service's result code is not 0; that
// code is judged later by the Show...Outcome methods.
bool IsTransferFailure(TransferOutcome outcome)
{
    return outcome == TransferOutcome::LocalDataBroken || outcome == TransferOutcome::NoConnection
           || outcome == TransferOutcome::NotRestored;
}

dialogSaveDataManagerEx::dialogSaveDataManagerEx(wxWindow* parent, const wxString& sessionKey,
                                                 const wxString& saveDir, const wxString& userName,
                                                 const SaveDataManagerOptions& options)
    : dialogSaveDataManager(parent, wxID_ANY, wxS("データ管理")),
      m_saveDir(saveDir),
      m_sessionKey(sessionKey),
      m_userName(userName),
      m_options(options)
{
    // The handlers are bound before StartListWorker runs below, so no report can arrive without
    // one.
    Bind(EVT_SAVE_DATA_LIST, &dialogSaveDataManagerEx::OnListEvent, this, ID_SAVE_LIST_EVENT);
    Bind(wxEVT_THREAD, &dialogSaveDataManagerEx::OnUploadEvent, this, ID_SAVE_UPLOAD_EVENT);
    Bind(wxEVT_THREAD, &dialogSaveDataManagerEx::OnDownloadEvent, this, ID_SAVE_DOWNLOAD_EVENT);
    // Just stores the number; the progress display fetches it through the function that
    // DownloadPercent returns.
    Bind(wxEVT_THREAD, [this](wxThreadEvent& event) { m_downloadPercent = event.GetInt(); },
         ID_SAVE_DOWNLOAD_PROGRESS_EVENT);

    // A restore or move the last run could not finish is settled first.
    RecoverSignedInUserData();
    AddRestoreBackupButton();
    // SetOwner gives the timer its id, so it must come before the Bind that asks for that id.
    m_workerWatch.SetOwner(this);
    Bind(wxEVT_TIMER, &dialogSaveDataManagerEx::OnWorkerWatch, this, m_workerWatch.GetId());
    m_closeButton->Disable();
    m_uploadButton->Disable();
    m_downloadButton->Disable();
    // GetSaveDirectory also writes the path into m_saveDir, which the transfers use later; its
    // result tells whether there is a folder to reset.
    m_resetButton->Enable(GetSaveDirectory(m_saveDir));
    ShowStatus(wxS("*クラウドデータの確認中*"));
    if (!wxDirExists(UnknownUserDirectory()))
        m_recoverButton->Disable();
    wxString backups;
    m_restoreBackupButton->Enable(GetSaveBackupsDirectory(backups) && !ListSaveBackups(backups).empty());

    // Without a session key no list can be requested. The dialog still opens for the local
    // functions, and "閉じる" is enabled at once because no list event will come to do it.
    if (!m_sessionKey.empty()) {
        StartListWorker("dialogSaveDataManagerEx::dialogSaveDataManagerEx");
    } else {
        ShowListFailure();
        m_closeButton->Enable();
    }
    TakeFirstFocus();
}

// Runs at the end of the constructor, and again from OnListEvent once "閉じる" is enabled, if the
// window itself still holds the focus.
void dialogSaveDataManagerEx::TakeFirstFocus()
{
    // The first focus is "閉じる", never a button that changes the save data;
    // while the list runs it is disabled, and the focus waits on the window.
    if (m_closeButton->IsEnabled())
        m_closeButton->SetFocus();
    else
        SetFocus();
}

dialogSaveDataManagerEx::~dialogSaveDataManagerEx()
{
    // Workers still running report into nothing from now on.
    if (m_listChannel)
        m_listChannel->Revoke();
}

void dialogSaveDataManagerEx::ShowListFailure()
{
    ShowStatus(wxS("*データの取得に失敗しました*"));
    m_uploadButton->Disable();
    m_downloadButton->Disable();
}

// The dialog grows but never shrinks, each direction on its own: with a current size of 260 x 220
// and a fitting size of 300 x 200 it becomes 300 x 220.
void dialogSaveDataManagerEx::ShowStatus(const wxString& text)
{
    m_lastUpdateText->SetLabel(text);
    // The dialog was fitted to the layout's sample text: grow it for a
    // longer one, so that nothing is clipped.
    const wxSize fitting = GetSizer()->ComputeFittingWindowSize(this);
    const wxSize now = GetSize();
    if (fitting.x > now.x || fitting.y > now.y)
        SetSize(wxSize(std::max(fitting.x, now.x), std::max(fitting.y, now.y)));
    // Needed even when the size stays the same, so that the new text is centred again.
    Layout();
}

// The new worker is started before the old channel is revoked: when the start fails, the earlier
// list can still report and m_listState keeps its value.
bool dialogSaveDataManagerEx::StartListWorker(const char* function)
{
    auto channel = WorkerChannel::Open(this);
    if (!StartWorker(new GetSaveDataListThread(channel, m_sessionKey, m_userName), kSaveDataManagerUnit, function))
        return false;
    // Only the newest list counts.
    if (m_listChannel)
        m_listChannel->Revoke();
    m_listChannel = channel;
    m_listState = SAVE_PHASE_STARTED;
    return true;
}

// Asks for the folder anew each time, since a reset or a download may have removed or created it.
// The upload also needs a session key; the reset is purely local.
void dialogSaveDataManagerEx::UpdateLocalButtons()
{
    if (WorkerStillRuns())
        return; // held until the worker has ended
    const bool haveSaveDir = GetSaveDirectory(m_saveDir);
    m_uploadButton->Enable(!m_sessionKey.empty() && haveSaveDir);
    m_resetButton->Enable(haveSaveDir);
}

// ---------------------------------------------------------------------------
// Worker events

void dialogSaveDataManagerEx::OnListEvent(GetSaveDataListThread::MyEvent& event)
{
    const WorkerReport report = DecodeSaveEvent(event);
    m_listState = report.state;
    m_listResult = static_cast<int>(report.returnCode);
    if (m_listState == SAVE_PHASE_FIRST_FAILURE)
        RecordReportedError(report);
    // A start report carries no result yet, so the buttons stay as they are and the event passes
    // on.
    if (m_listState == SAVE_PHASE_STARTED) {
        event.Skip();
        return;
    }
    // The list fails in two ways: the request got no answer, or the service answered with a result
    // other than 0.
    if (m_listState == SAVE_PHASE_FIRST_FAILURE
        || (m_listState == SAVE_PHASE_LIST_ANSWERED && m_listResult != 0)) {
        ShowListFailure();
    } else if (m_listState == SAVE_PHASE_LIST_ANSWERED) {
        // All 64 bits: a time past 2038 is still a time.
        m_updatedAt = event.GetTime();
        // A time below 1 means that the cloud holds nothing, so the download stays disabled while
        // the upload below may still be enabled.
        if (m_updatedAt < 1) {
            ShowStatus(wxS("*クラウドにデータはありません。*"));
        } else {
            m_closeButton->Enable();
            m_downloadButton->Enable();
            // Format shows local time: 86400 reads 1970-01-02 00:00:00 in UTC and 1970-01-02
            // 09:00:00 in Japan.
            const wxDateTime when(static_cast<time_t>(m_updatedAt));
            ShowStatus(wxString::Format(wxS("最終更新日:%s"), when.Format(wxS("%Y-%m-%d %H:%M:%S"))));
        }
        m_uploadButton->Enable(GetSaveDirectory(m_saveDir));
    }
    if (m_listState == SAVE_PHASE_FIRST_FAILURE || m_listState == SAVE_PHASE_LIST_ANSWERED) {
        m_closeButton->Enable();
        // The focus moves to "閉じる" only if it still waits on the window, so a player who has
        // already moved to another control is not disturbed.
        if (FindFocus() == this)
            TakeFirstFocus();
    }
    // After an upload the sync is recorded here, once the list has brought the cloud's new time.
    // Clearing the flag first keeps later lists from recording it again.
    if (m_listState == SAVE_PHASE_LIST_ANSWERED && m_listResult == 0 && m_uploadTimePending) {
        m_uploadTimePending = false;
        RecordSync();
    }
    // The code above may have enabled buttons while a transfer's worker is still running; this
    // disables them again.
    if (WorkerStillRuns())
        HoldButtonsUntilWorkerEnds();
}

void dialogSaveDataManagerEx::OnUploadEvent(wxThreadEvent& event)
{
    StoreTransferReport(true, event);
}

void dialogSaveDataManagerEx::OnDownloadEvent(wxThreadEvent& event)
{
    StoreTransferReport(false, event);
}

void dialogSaveDataManagerEx::StoreTransferReport(bool upload, const wxThreadEvent& event)
{
    const WorkerReport report = DecodeSaveEvent(event);
    (upload ? m_uploadState : m_downloadState) = report.state;
    (upload ? m_uploadResult : m_downloadResult) = static_cast<int>(report.returnCode);
    TransferOutcome& outcome = upload ? m_uploadOutcome : m_downloadOutcome;
    // The wait condition in RunTransfer reads this member by reference, so any value but Waiting
    // ends the wait.
    outcome = DecodeTransferPhase(upload, report.state);
    if (IsTransferFailure(outcome))
        RecordReportedError(report);
}

// ---------------------------------------------------------------------------
// Upload and download

namespace {

// The progress display, which tells the gate the moment the player stops:
// before the wait ends and revokes the channel, so the worker can never
// pass its commit point after a stop it was not told of. The taskbar pulses
// with it until the display goes.
ShowWaitDisplay StoppingGate(ShowWaitDisplay show, std::shared_ptr<TransferGate> gate, bool& tooLate,
                             wxWindow* window)
{
    // The display and the taskbar are held by shared_ptr so that the inner lambda stays copyable.
    // tooLate refers to a local of RunTransfer, so the display must not outlive that call.
    return [show = std::move(show), gate = std::move(gate), &tooLate, window]() -> std::unique_ptr<WaitDisplay> {
        std::shared_ptr<WaitDisplay> display(show().release());
        std::shared_ptr<TaskbarProgress> taskbar(ShowTaskbarProgress(window));
        return PulseWith([display, gate, taskbar, &tooLate] {
            taskbar->Pulse();
            if (display->Pulse())
                return true;
            // True when the worker had already passed its commit point, so that the stop came too
            // late to prevent the replacement.
            tooLate = gate->Stop();
            return false;
        });
    };
}

// Where the save data a download replaces is kept; empty when no user is known.
wxString NewDownloadBackupPath(const SaveDataManagerOptions& options)
{
    wxString backups;
    if (!GetSaveBackupsDirectory(backups))
        return wxString();
    // options.now can supply the time in place of the system clock.
    return NewSaveBackupPath(backups, options.now ? options.now() : wxDateTime::Now());
}

} // namespace

std::function<int()> dialogSaveDataManagerEx::DownloadPercent(bool upload) const
{
    // The upload's body leaves in one piece: its bar pulses.
    if (upload)
        return {};
    // Reads the member at each call and captures this, so the function must not outlive the
    // dialog.
    return [this] { return m_downloadPercent; };
}

// True when a transfer ran, whether it ended or was stopped; the caller then reads the outcome
// member. False when nothing started: a worker still runs, the player declined, or the start
// failed.
bool dialogSaveDataManagerEx::RunTransfer(bool upload)
{
    if (WorkerStillRuns())
        return false;
    const TransferTexts& texts = upload ? kUploadTexts : kDownloadTexts;
    const int answer = wxMessageBox(texts.question, texts.questionTitle, wxYES_NO | wxNO_DEFAULT | wxICON_WARNING, this);
    // ConfirmOverwrite is reached only after a Yes to the first question, and can still refuse.
    if (answer != wxYES || !ConfirmOverwrite(upload))
        return false;

    // References to the members that StoreTransferReport writes. Both are reset before the wait,
    // or the last transfer's outcome would end this one at once.
    int& state = upload ? m_uploadState : m_downloadState;
    TransferOutcome& outcome = upload ? m_uploadOutcome : m_downloadOutcome;
    state = SAVE_PHASE_STARTED;
    outcome = TransferOutcome::Waiting;
    m_downloadPercent = -1;
    // Each transfer gets its own gate, so an earlier stop cannot affect it. The worker and the
    // progress display share it.
    m_transferGate = std::make_shared<TransferGate>();
    const auto makeWorker = [&](std::shared_ptr<WorkerChannel> channel) -> WorkerThread* {
        SaveWorkerThread* worker = nullptr;
        if (upload) {
            worker = new SaveUploadThread(std::move(channel), m_sessionKey, m_saveDir, m_options.workerMinimumMilliseconds);
        } else {
            auto* download = new SaveDownloadThread(std::move(channel), m_sessionKey, m_saveDir, m_userName,
                                                    m_options.workerMinimumMilliseconds);
            // The backup path and the gate are set before the worker is handed back to be started.
            download->SetBackupFolder(NewDownloadBackupPath(m_options));
            if (m_options.renameFolder)
                download->SetRenameFolder(m_options.renameFolder);
            worker = download;
        }
        worker->SetGate(m_transferGate);
        return worker;
    };
    bool tooLate = false;
    // A stop wins even over a result that arrived in the same pass.
    const WaitEnd end = WaitForWorker(
        *this, makeWorker,
        WorkerWait{kSaveDataManagerUnit, upload ? "dialogSaveDataManagerEx::OnPushUpload" : "dialogSaveDataManagerEx::OnPushDownload",
                   m_options.pollMilliseconds, StopRule::StopWins,
                   [&outcome] { return outcome != TransferOutcome::Waiting; },
                   StoppingGate(ProgressWait(texts.progressTitle, texts.progressMessage, this, {},
                                             DownloadPercent(upload)),
                                m_transferGate, tooLate, this)});
    if (end == WaitEnd::NotStarted)
        return false;
    // A stop leaves the worker possibly running. Only a download can have replaced local data by
    // then, so tooLate is ignored for an upload.
    if (end != WaitEnd::Done) {
        state = SAVE_PHASE_STOPPED;
        outcome = TransferOutcome::Stopped;
        m_replacedDespiteStop = !upload && tooLate;
        HoldButtonsUntilWorkerEnds();
    }
    return true;
}

// Disables every button but "閉じる", so the player can still leave, and polls until the worker has
// ended.
void dialogSaveDataManagerEx::HoldButtonsUntilWorkerEnds()
{
    for (wxButton* button : {m_uploadButton, m_downloadButton, m_resetButton, m_moveButton, m_recoverButton,
                             m_restoreBackupButton})
        button->Disable();
    // A poll time of 0 or less becomes 1 ms; wxTimer::Start would take -1 as a request for its
    // previous interval.
    if (!m_workerWatch.IsRunning())
        m_workerWatch.Start(std::max(1L, m_options.pollMilliseconds));
    // Checks at once, so that the buttons return without waiting for the first tick when the
    // worker has already ended.
    wxTimerEvent check(m_workerWatch);
    OnWorkerWatch(check);
}

void dialogSaveDataManagerEx::OnWorkerWatch(wxTimerEvent&)
{
    if (WorkerStillRuns())
        return;
    // Stopped before the message box, whose own event loop would let the timer tick again; the
    // flag below is cleared early for the same reason.
    m_workerWatch.Stop();
    UpdateAllButtons();
    if (m_replacedDespiteStop) {
        m_replacedDespiteStop = false;
        wxMessageBox(wxS("キャンセルする前にダウンロードが完了していたため、セーブデータは置き換えられました。"),
                     wxS("ダウンロードのキャンセル"), wxOK | wxICON_INFORMATION, this);
    }
}

void dialogSaveDataManagerEx::UpdateAllButtons()
{
    if (WorkerStillRuns())
        return;
    UpdateLocalButtons();
    // The download needs a session, a list answered with result 0 and a time of at least 1.
    m_downloadButton->Enable(!m_sessionKey.empty() && m_listState == SAVE_PHASE_LIST_ANSWERED && m_listResult == 0
                             && m_updatedAt >= 1);
    m_moveButton->Enable();
    m_recoverButton->Enable(wxDirExists(UnknownUserDirectory()));
    wxString backups;
    m_restoreBackupButton->Enable(GetSaveBackupsDirectory(backups) && !ListSaveBackups(backups).empty());
}

void dialogSaveDataManagerEx::OnPushUpload(wxCommandEvent&)
{
    if (!RunTransfer(true))
        return;
    // The cloud's new time comes with the list the outcome starts.
    m_uploadTimePending = m_uploadOutcome == TransferOutcome::Answered && m_uploadResult == 0;
    // m_uploadTimePending must be set before this call, which starts the list whose event reads
    // it.
    ShowUploadOutcome();
}

void dialogSaveDataManagerEx::ShowUploadOutcome()
{
    // m_uploadResult has a meaning only after Answered, so the outcome is sorted out first and the
    // result code second.
    switch (m_uploadOutcome) {
    case TransferOutcome::LocalDataBroken:
        if (LastErrorCode == kErrorSaveTooLarge)
            wxMessageBox(TooLargeText(), kUploadFailedTitle, wxOK | wxICON_WARNING, this);
        else if (LastErrorCode == kErrorSaveNotWritable)
            wxMessageBox(DiskFullText(false), kUploadFailedTitle, wxOK | wxICON_WARNING, this);
        else
            wxMessageBox(wxS("ローカルのセーブデータに問題があります。"), kUploadFailedTitle, wxOK | wxICON_WARNING, this);
        return;
    case TransferOutcome::NoConnection:
        wxMessageBox(NetworkFailureText(), kUploadFailedTitle, wxOK | wxICON_WARNING, this);
        return;
    case TransferOutcome::Answered:
        break;
    default: // stopped by the player: nothing to say
        return;
    }
    switch (m_uploadResult) {
    case 0:
        // The list starts before the message box opens, so its report can be handled while the box
        // is still shown.
        StartListWorker("dialogSaveDataManagerEx::OnPushUpload");
        wxMessageBox(wxS("セーブデータのアップロードが正常に完了しました。"), wxS("アップロードに成功しました"),
                     wxOK | wxICON_INFORMATION, this);
        break;
    case 1:
    case 2:
    case 3:
        wxMessageBox(wxString::Format(wxS("セーブデータの転送中にエラーが発生しました。\nERROR:%d"), m_uploadResult),
                     kUploadFailedTitle, wxOK | wxICON_WARNING, this);
        break;
    case 4:
        wxMessageBox(kSignInExpiredText, kUploadFailedTitle, wxOK | wxICON_WARNING, this);
        break;
    case 5:
        wxMessageBox(wxS("原因不明のエラーが発生しました。"), kUploadFailedTitle, wxOK | wxICON_WARNING, this);
        break;
    default:
        break;
    }
}

void dialogSaveDataManagerEx::OnPushDownload(wxCommandEvent&)
{
    if (!RunTransfer(false))
        return;
    // Old backups are pruned only after a complete success. The sync is recorded at once because,
    // unlike after an upload, the cloud's time is already known from the list.
    if (m_downloadOutcome == TransferOutcome::Answered && m_downloadResult == 0) {
        RecordSync();
        wxString backups;
        if (GetSaveBackupsDirectory(backups))
            PruneSaveBackups(backups);
    }
    ShowDownloadOutcome();
    // A download may have created the save folder or a first backup, which makes other buttons
    // usable.
    UpdateAllButtons();
}

void dialogSaveDataManagerEx::ShowDownloadOutcome()
{
    switch (m_downloadOutcome) {
    case TransferOutcome::NoConnection:
        wxMessageBox(NetworkFailureText(), kDownloadFailedTitle, wxOK | wxICON_WARNING, this);
        return;
    case TransferOutcome::NotRestored:
        // The package was whole but its folder could not take its place.
        if (LastErrorCode == kErrorSaveFolderMissing) {
            wxMessageBox(wxS("セーブデータのフォルダを置き換えられませんでした。\n"
                             "ゲームなどがフォルダ内のファイルを使用している可能性があります。\n"
                             "ゲームを終了してから、もう一度お試しください。\n"
                             "セーブデータは変更されていません。"),
                         wxS("データの展開に失敗しました"), wxOK | wxICON_WARNING, this);
            return;
        }
        if (LastErrorCode == kErrorSaveNotWritable) {
            wxMessageBox(DiskFullText(true), wxS("データの展開に失敗しました"), wxOK | wxICON_WARNING, this);
            return;
        }
        wxMessageBox(wxS("セーブデータが正常に展開できませんでした。\nダウンロードデータに何らかの問題があります。"),
                     wxS("データの展開に失敗しました"), wxOK | wxICON_WARNING, this);
        return;
    case TransferOutcome::Answered:
        break;
    default:
        return;
    }
    // These codes are not those of the upload: 4 means damaged cloud data here but an expired
    // sign-in there.
    switch (m_downloadResult) {
    case 0:
        wxMessageBox(wxS("セーブデータのダウンロードおよび展開が正常に完了しました。"), wxS("ダウンロードに成功しました"),
                     wxOK | wxICON_INFORMATION, this);
        break;
    case 1:
    case 2:
        wxMessageBox(kSignInExpiredText, kDownloadFailedTitle, wxOK | wxICON_WARNING, this);
        break;
    case 3:
        wxMessageBox(wxS("指定されたスロットにセーブデータが存在しません。"), kDownloadFailedTitle, wxOK | wxICON_WARNING,
                     this);
        break;
    case 4:
    case 5:
        wxMessageBox(wxS("ネットワーク上のセーブデータが壊れています。"), kDownloadFailedTitle, wxOK | wxICON_WARNING, this);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Reset and close

void dialogSaveDataManagerEx::OnPushReset(wxCommandEvent&)
{
    // A stopped download's worker may still be working on the folder this would delete.
    if (WorkerStillRuns())
        return;
    // Cancel is the default button, so pressing Enter by habit deletes nothing.
    wxMessageDialog question(this,
                             wxS("今までのゲームデータをリセットします。\n一度リセットしたデータは元に戻すことはできません。\n"
                                 "それでもよろしいですか？\n注意：ネットワーク上のセーブデータは残ります。"),
                             wxS("データリセットの確認"), wxOK | wxCANCEL | wxCANCEL_DEFAULT | wxICON_WARNING | wxCENTRE);
    if (question.ShowModal() == wxID_OK) {
        if (DeleteSaveDirectory()) {
            wxMessageDialog done(this, wxS("セーブデータのリセットが正常に完了しました。"), wxS("データリセットの完了"),
                                 wxOK | wxICON_INFORMATION | wxCENTRE);
            done.ShowModal();
        } else {
            wxMessageDialog failed(this,
                                   wxS("セーブデータの削除に失敗しました。\n一部のデータが削除されていない恐れがあります。"),
                                   wxS("データリセットの失敗"), wxOK | wxICON_ERROR | wxCENTRE);
            failed.ShowModal();
        }
    }
    // Runs after a cancel or a failure too, since a failed deletion may still have changed the
    // folder.
    UpdateLocalButtons();
}

void dialogSaveDataManagerEx::OnPushClose(wxCommandEvent&)
{
    // Ends the ShowModal call in OnDataButton; the dialog is then destroyed and its destructor
    // revokes the list channel.
    EndModal(wxID_OK);
}
