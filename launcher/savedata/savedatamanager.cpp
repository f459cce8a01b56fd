#include "launcher/savedata/savedatamanager.h"

#include <algorithm>

#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include "common/folders.h"
#include "common/lasterror.h"
#include "common/logging.h"
#include "ui/progresswait.h"
#include "launcher/savedata/localmove.h"

namespace {

const char* const kUnit = "savedatamanager";

const wxString kUploadFailedTitle = wxS("アップロードに失敗しました");
const wxString kDownloadFailedTitle = wxS("ダウンロードに失敗しました");

// The texts that differ between an upload and a download.
struct TransferTexts {
    const wchar_t* questionTitle;
    const wchar_t* question;
    const wchar_t* progressTitle;
    const wchar_t* progressMessage;
};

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

wxString NetworkFailureText()
{
    return wxS("マシンがネットワークに接続されていないか\nサーバーがダウンしています。\n"
               "時間をおいて再度サインインして下さい。\n")
           + FormatLastErrorCode(LastErrorCode);
}

const wxString kSignInExpiredText = wxS("サインイン情報が失効しています。\n再度サインインして下さい。");

} // namespace

TransferOutcome DecodeTransferPhase(bool upload, int phase)
{
    switch (phase) {
    case SAVE_PHASE_FIRST_FAILURE:
        return upload ? TransferOutcome::LocalDataBroken : TransferOutcome::NoConnection;
    case SAVE_PHASE_SECOND_FAILURE:
        return upload ? TransferOutcome::NoConnection : TransferOutcome::NotRestored;
    case SAVE_PHASE_ANSWERED:
        return TransferOutcome::Answered;
    default: // started, or anything unknown
        return TransferOutcome::Waiting;
    }
}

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
    Bind(EVT_SAVE_DATA_LIST, &dialogSaveDataManagerEx::OnListEvent, this, ID_SAVE_LIST_EVENT);
    Bind(wxEVT_THREAD, &dialogSaveDataManagerEx::OnUploadEvent, this, ID_SAVE_UPLOAD_EVENT);
    Bind(wxEVT_THREAD, &dialogSaveDataManagerEx::OnDownloadEvent, this, ID_SAVE_DOWNLOAD_EVENT);

    m_closeButton->Disable();
    m_uploadButton->Disable();
    m_downloadButton->Disable();
    m_resetButton->Enable(GetSaveDirectory(m_saveDir));
    ShowStatus(wxS("*クラウドデータの確認中*"));
    if (!wxDirExists(UnknownUserDirectory()))
        m_recoverButton->Disable();

    if (!m_sessionKey.empty()) {
        StartListWorker("dialogSaveDataManagerEx::dialogSaveDataManagerEx");
    } else {
        ShowListFailure();
        m_closeButton->Enable();
    }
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

void dialogSaveDataManagerEx::ShowStatus(const wxString& text)
{
    m_lastUpdateText->SetLabel(text);
    // The dialog was fitted to the layout's sample text: grow it for a
    // longer one, so that nothing is clipped.
    const wxSize fitting = GetSizer()->ComputeFittingWindowSize(this);
    const wxSize now = GetSize();
    if (fitting.x > now.x || fitting.y > now.y)
        SetSize(wxSize(std::max(fitting.x, now.x), std::max(fitting.y, now.y)));
    Layout();
}

bool dialogSaveDataManagerEx::StartListWorker(const char* function)
{
    auto channel = WorkerChannel::Open(this);
    if (!StartWorker(new GetSaveDataListThread(channel, m_sessionKey, m_userName), kUnit, function))
        return false;
    // Only the newest list counts.
    if (m_listChannel)
        m_listChannel->Revoke();
    m_listChannel = channel;
    m_listState = SAVE_PHASE_STARTED;
    return true;
}

void dialogSaveDataManagerEx::UpdateLocalButtons()
{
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
    if (m_listState == SAVE_PHASE_STARTED) {
        event.Skip();
        return;
    }
    if (m_listState == SAVE_PHASE_FIRST_FAILURE
        || (m_listState == SAVE_PHASE_LIST_ANSWERED && m_listResult != 0)) {
        ShowListFailure();
    } else if (m_listState == SAVE_PHASE_LIST_ANSWERED) {
        // All 64 bits: a time past 2038 is still a time.
        m_updatedAt = event.GetTime();
        if (m_updatedAt < 1) {
            ShowStatus(wxS("*クラウドにデータはありません。*"));
        } else {
            m_closeButton->Enable();
            m_downloadButton->Enable();
            const wxDateTime when(static_cast<time_t>(m_updatedAt));
            ShowStatus(wxString::Format(wxS("最終更新日:%s"), when.Format(wxS("%Y-%m-%d %H:%M:%S"))));
        }
        m_uploadButton->Enable(GetSaveDirectory(m_saveDir));
    }
    if (m_listState == SAVE_PHASE_FIRST_FAILURE || m_listState == SAVE_PHASE_LIST_ANSWERED)
        m_closeButton->Enable();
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
    outcome = DecodeTransferPhase(upload, report.state);
    if (IsTransferFailure(outcome))
        RecordReportedError(report);
}

// ---------------------------------------------------------------------------
// Upload and download

bool dialogSaveDataManagerEx::RunTransfer(bool upload)
{
    const TransferTexts& texts = upload ? kUploadTexts : kDownloadTexts;
    const int answer = wxMessageBox(texts.question, texts.questionTitle, wxYES_NO | wxNO_DEFAULT | wxICON_WARNING, this);
    if (answer != wxYES)
        return false;

    int& state = upload ? m_uploadState : m_downloadState;
    TransferOutcome& outcome = upload ? m_uploadOutcome : m_downloadOutcome;
    state = SAVE_PHASE_STARTED;
    outcome = TransferOutcome::Waiting;
    const auto makeWorker = [&](std::shared_ptr<WorkerChannel> channel) -> WorkerThread* {
        if (upload)
            return new SaveUploadThread(std::move(channel), m_sessionKey, m_saveDir, m_options.workerMinimumMilliseconds);
        return new SaveDownloadThread(std::move(channel), m_sessionKey, m_saveDir, m_userName,
                                      m_options.workerMinimumMilliseconds);
    };
    // A stop wins even over a result that arrived in the same pass.
    const WaitEnd end = WaitForWorker(
        *this, makeWorker,
        WorkerWait{kUnit, upload ? "dialogSaveDataManagerEx::OnPushUpload" : "dialogSaveDataManagerEx::OnPushDownload",
                   m_options.pollMilliseconds, StopRule::StopWins,
                   [&outcome] { return outcome != TransferOutcome::Waiting; },
                   ProgressWait(texts.progressTitle, texts.progressMessage, this)});
    if (end == WaitEnd::NotStarted)
        return false;
    if (end != WaitEnd::Done) {
        state = SAVE_PHASE_STOPPED;
        outcome = TransferOutcome::Stopped;
    }
    return true;
}

void dialogSaveDataManagerEx::OnPushUpload(wxCommandEvent&)
{
    if (RunTransfer(true))
        ShowUploadOutcome();
}

void dialogSaveDataManagerEx::ShowUploadOutcome()
{
    switch (m_uploadOutcome) {
    case TransferOutcome::LocalDataBroken:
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
    ShowDownloadOutcome();
    UpdateLocalButtons();
}

void dialogSaveDataManagerEx::ShowDownloadOutcome()
{
    switch (m_downloadOutcome) {
    case TransferOutcome::NoConnection:
        wxMessageBox(NetworkFailureText(), kDownloadFailedTitle, wxOK | wxICON_WARNING, this);
        return;
    case TransferOutcome::NotRestored:
        wxMessageBox(wxS("セーブデータが正常に展開できませんでした。\nダウンロードデータに何らかの問題があります。"),
                     wxS("データの展開に失敗しました"), wxOK | wxICON_WARNING, this);
        return;
    case TransferOutcome::Answered:
        break;
    default:
        return;
    }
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
    UpdateLocalButtons();
}

void dialogSaveDataManagerEx::OnPushClose(wxCommandEvent&)
{
    EndModal(wxID_OK);
}
