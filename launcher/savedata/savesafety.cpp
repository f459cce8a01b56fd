// The save data manager's guards against losing a copy: the question before
// a transfer overwrites a copy changed since the last one, the record it
// reads, and the button that puts back a backup taken before a download.

#include <wx/choicdlg.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include "common/errorcodes.h"
#include "common/folders.h"
#include "common/lasterror.h"
#include "gamedata/savebackups.h"
#include "gamedata/savesync.h"
#include "launcher/savedata/savedatamanager.h"

namespace {

// The backup list and the question after it share this format, so the time the player picked reads
// the same in both.
const wxString kTimeFormat = wxS("%Y-%m-%d %H:%M:%S");

// An invalid date becomes "不明" (unknown) here, because wxDateTime must not be asked to format one.
wxString FormatTime(const wxDateTime& when)
{
    return when.IsValid() ? when.Format(kTimeFormat) : wxString(wxS("不明"));
}

wxString BothSides(const wxDateTime& local, std::int64_t cloudUpdatedAt)
{
    // A cloud time below 1, such as the initial 0 of m_updatedAt, stays an invalid date and shows
    // as unknown instead of as a day in 1970.
    const wxDateTime cloud = cloudUpdatedAt >= 1 ? wxDateTime(static_cast<time_t>(cloudUpdatedAt)) : wxDateTime();
    return wxString::Format(wxS("ローカル：%s\nクラウド：%s"), FormatTime(local), FormatTime(cloud));
}

// Why a backup could not be put back, by the code the restore recorded.
wxString RestoreFailureText(const SaveBackup& chosen)
{
    // LastErrorCode is shared state, so this has to run right after the failed restore, before
    // another call can record a different code.
    if (LastErrorCode == kErrorSaveNotWritable)
        return DiskFullText(true);
    // One code covers two failures. Looking for the backup's own "save" folder tells them apart:
    // if it is gone, the player must choose again; if it is there, the save folder could not be
    // replaced. This test must stay ahead of the plain one below.
    if (LastErrorCode == kErrorSaveFolderMissing && !wxDirExists(JoinPath(chosen.path, wxS("save"))))
        return wxS("選んだバックアップが見つかりませんでした。\n"
                   "データ管理を開き直して、一覧からもう一度お選びください。\n"
                   "セーブデータは変更されていません。\n")
               + FormatLastErrorCode(LastErrorCode);
    if (LastErrorCode == kErrorSaveFolderMissing)
        return wxS("セーブデータのフォルダを置き換えられませんでした。\n"
                   "ゲームなどがフォルダ内のファイルを使用している可能性があります。\n"
                   "ゲームを終了してから、もう一度お試しください。\n"
                   "セーブデータは変更されていません。\n")
               + FormatLastErrorCode(LastErrorCode);
    return wxS("バックアップを復元できませんでした。\nセーブデータは変更されていません。");
}

bool UserLocalFolder(wxString& folder)
{
    return GetSignedInUserLocalDirectory(folder);
}

} // namespace

// Each direction checks only the side it would overwrite: an upload compares the record with the
// cloud's time, a download with the local folder. True without a question means that no record
// exists or that side has not changed.
bool dialogSaveDataManagerEx::ConfirmOverwrite(bool upload)
{
    wxString local;
    SaveSyncRecord record;
    // Without a record nothing was synchronised here before: nothing to compare.
    if (!UserLocalFolder(local) || !ReadSaveSyncRecord(local, record))
        return true;
    wxString saveDir = m_saveDir;
    GetSaveDirectory(saveDir);
    wxString title;
    wxString message;
    if (upload && CloudChangedSince(record, m_updatedAt)) {
        title = wxS("クラウドのセーブデータが更新されています");
        message = wxS("前回の同期以降に、別のパソコンからクラウドのセーブデータが更新されています。\n"
                      "アップロードすると、クラウドのセーブデータは上書きされます。\n\n");
    } else if (!upload && LocalChangedSince(record, saveDir)) {
        title = wxS("ローカルのセーブデータが変更されています");
        message = wxS("前回の同期以降に、このパソコンのセーブデータが変更されています。\n"
                      "ダウンロードすると、この変更はセーブデータのバックアップにだけ残ります。\n\n");
    } else {
        return true;
    }
    message += BothSides(NewestSaveFileTime(saveDir), m_updatedAt)
               + (upload ? wxS("\n\nそれでもアップロードしますか？") : wxS("\n\nそれでもダウンロードしますか？"));
    // No is the default button, so a hasty Enter overwrites nothing.
    return wxMessageBox(message, title, wxYES_NO | wxNO_DEFAULT | wxICON_WARNING, this) == wxYES;
}

// Pairs the cloud's time with a digest of the local folder, the two values ConfirmOverwrite later
// compares against. Call it only when both copies match and m_updatedAt is current.
void dialogSaveDataManagerEx::RecordSync()
{
    wxString local;
    if (!UserLocalFolder(local))
        return;
    wxString saveDir = m_saveDir;
    GetSaveDirectory(saveDir);
    // An upload's record is written when the list after it brought the
    // cloud's new time, a download's at once: m_updatedAt is that time.
    WriteSaveSyncRecord(local, SaveSyncRecord{m_updatedAt, DigestSaveFolder(saveDir)});
}

void dialogSaveDataManagerEx::AddRestoreBackupButton()
{
    m_restoreBackupButton = new wxButton(this, wxID_ANY, wxS("バックアップから復元"));
    wxSizer* sizer = m_closeButton->GetContainingSizer();
    // Counts the items before the close button. With two items ahead of it, closeAt ends at 2 and
    // the insertion moves the close button to 3. If it were not found, the new button would go
    // last.
    int closeAt = 0;
    for (wxSizerItem* item : sizer->GetChildren()) {
        if (item->GetWindow() == m_closeButton)
            break;
        ++closeAt;
    }
    sizer->Insert(closeAt, m_restoreBackupButton, 0, wxALL | wxEXPAND, 5);
    m_restoreBackupButton->Bind(wxEVT_BUTTON, &dialogSaveDataManagerEx::OnPushRestoreBackup, this);
    sizer->Fit(this);
}

void dialogSaveDataManagerEx::OnPushRestoreBackup(wxCommandEvent&)
{
    // A stopped transfer's worker may still be using the save folder, so a restore must not start
    // beside it.
    if (WorkerStillRuns())
        return;
    const wxString title = wxS("バックアップから復元");
    wxString backupsDir;
    // A missing backups directory gives an empty list, so it ends in the same message as having no
    // backups.
    const std::vector<SaveBackup> backups =
        GetSaveBackupsDirectory(backupsDir) ? ListSaveBackups(backupsDir) : std::vector<SaveBackup>();
    if (backups.empty()) {
        wxMessageBox(wxS("復元できるバックアップがありません。"), title, wxOK | wxICON_INFORMATION, this);
        UpdateAllButtons();
        return;
    }
    wxArrayString choices;
    for (const SaveBackup& backup : backups)
        choices.Add(backup.when.Format(kTimeFormat));
    wxSingleChoiceDialog choice(this, wxS("復元するバックアップを選んでください。\n（ダウンロードの前のセーブデータです）"),
                                title, choices);
    if (choice.ShowModal() != wxID_OK)
        return;
    // The choices were added in the order of backups, so the selection is also the index here.
    // Sorting one without the other would restore the wrong backup.
    const SaveBackup& chosen = backups[std::size_t(choice.GetSelection())];
    if (wxMessageBox(wxString::Format(wxS("%s のバックアップを復元します。\n"
                                          "現在のセーブデータもバックアップとして残ります。\nよろしいですか？"),
                                      chosen.when.Format(kTimeFormat)),
                     wxS("復元の確認"), wxYES_NO | wxNO_DEFAULT | wxICON_WARNING, this)
        != wxYES)
        return;
    wxString saveDir = m_saveDir;
    GetSaveDirectory(saveDir);
    const wxDateTime now = m_options.now ? m_options.now() : wxDateTime::Now();
    // The new path receives the current save data, as the question promised. Pruning waits for
    // success, so a failed restore does not cost an older backup. The sync record is left alone,
    // so the next download still compares the restored data with the last transfer.
    if (RestoreSaveBackup(chosen, saveDir, NewSaveBackupPath(backupsDir, now))) {
        PruneSaveBackups(backupsDir);
        wxMessageBox(wxS("バックアップの復元が正常に完了しました。"), wxS("復元に成功しました"),
                     wxOK | wxICON_INFORMATION, this);
    } else {
        wxMessageBox(RestoreFailureText(chosen), wxS("復元に失敗しました"), wxOK | wxICON_WARNING, this);
    }
    UpdateAllButtons();
}
