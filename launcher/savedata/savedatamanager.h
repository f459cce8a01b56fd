#pragma once
// The save data manager ("データ管理"): shows when the signed-in user's save
// data was last stored on the service, uploads and downloads it on workers
// under a stoppable progress display, resets the local save folder, and
// takes over another user's or the unknown user's local folder
// (localmove.cpp).

#include <cstdint>
#include <functional>
#include <memory>

#include <wx/datetime.h>
#include <wx/string.h>
#include <wx/timer.h>

#include "client/serviceclient.h"
#include "common/folders.h"
#include "launcher/savedata/layout/dialogsavedatamanager.h"
#include "launcher/savedata/saveworkers.h"

// The waits and the folder operations the dialog uses. Tests shorten the
// waits and replace the clock and the rename; the product uses the defaults.
struct SaveDataManagerOptions {
    // Pause between two pulses of the progress display.
    long pollMilliseconds = 200;
    // Least duration of an upload or download, from the worker's start.
    long workerMinimumMilliseconds = kMinimumRequestMilliseconds;
    // Local time, for the names of move backups.
    std::function<wxDateTime()> now;
    // Renames a folder onto a path that does not exist; true on success.
    // Moves of user folders and a download's swap of the save folder (that
    // one on the worker thread).
    FolderRename renameFolder;
};

// What an upload or a download came to, as the dialog reads one report.
enum class TransferOutcome {
    Waiting,         // no final report yet
    LocalDataBroken, // upload: the local save data could not be packed
    NoConnection,    // the request failed (the report names the error)
    NotRestored,     // download: the package could not be restored
    Answered,        // the service answered; its code is the result
    Stopped,         // never decoded: the player stopped the wait
};
TransferOutcome DecodeTransferPhase(bool upload, int phase);
bool IsTransferFailure(TransferOutcome outcome);
// The box text of a file or folder on the way that could not be written
// (0x6d, the record's code last): what happened, what to do.
wxString DiskFullText(bool saveDataKept);

class dialogSaveDataManagerEx : public dialogSaveDataManager {
public:
    dialogSaveDataManagerEx(wxWindow* parent, const wxString& sessionKey, const wxString& saveDir,
                            const wxString& userName,
                            const SaveDataManagerOptions& options = SaveDataManagerOptions());
    ~dialogSaveDataManagerEx() override;

    // Sets the label to the list failure and disables upload and download.
    void ShowListFailure();
    void TakeFirstFocus();
    // The label above the buttons; the dialog grows to show all of it.
    void ShowStatus(const wxString& text);

protected:
    void OnPushUpload(wxCommandEvent& event) override;
    void OnPushDownload(wxCommandEvent& event) override;
    void OnPushReset(wxCommandEvent& event) override;
    void OnPushLocalMove(wxCommandEvent& event) override;
    void OnPushRecover(wxCommandEvent& event) override;
    void OnPushClose(wxCommandEvent& event) override;

    void OnListEvent(GetSaveDataListThread::MyEvent& event);
    void OnUploadEvent(wxThreadEvent& event);
    // The download display's percent source; none for an upload.
    std::function<int()> DownloadPercent(bool upload) const;
    void OnDownloadEvent(wxThreadEvent& event);
    // Phase, code and outcome of an upload's or a download's report.
    void StoreTransferReport(bool upload, const wxThreadEvent& event);

    // Starts a list worker; false (0x55, error record) when it cannot be made.
    bool StartListWorker(const char* function);
    // Asks, then runs the transfer's worker under the progress display and
    // leaves its outcome in the members. False when nothing was transferred.
    bool RunTransfer(bool upload);
    void ShowUploadOutcome();
    void ShowDownloadOutcome();
    // Upload and reset follow the session key and the local save folder.
    void UpdateLocalButtons();
    // The move of another user's folder, in its steps: the first question,
    // the name of a user whose folder exists (empty: the player gave up),
    // the question naming both, and the replacement with or without a
    // backup of the current folder.
    void MoveOtherUsersData();
    bool ConfirmMoveStart(const wxString& currentName);
    wxString AskSourceUser(const wxString& currentName, wxString& sourceFolder);
    bool ConfirmMoveOf(const wxString& typed, const wxString& currentName);
    void MoveIntoEmptyPlace(const wxString& source, const wxString& current);
    void BackUpAndReplace(const wxString& source, const wxString& current, const wxString& currentName);
    FolderRename FolderRenamer() const;

    // The question before a transfer overwrites a copy changed since the
    // last one; true to go on.
    bool ConfirmOverwrite(bool upload);
    // What this transfer leaves of both copies, for the next question.
    void RecordSync();
    // While a stopped transfer's worker still runs, nothing else starts;
    // the watch notices its end.
    void HoldButtonsUntilWorkerEnds();
    void OnWorkerWatch(wxTimerEvent& event);
    // A stopped transfer's worker still runs (its buttons are held).
    bool WorkerStillRuns() const { return m_transferGate && !m_transferGate->HasEnded(); }
    // Every button as the state of the dialog says, once no worker runs.
    void UpdateAllButtons();
    void AddRestoreBackupButton();
    void OnPushRestoreBackup(wxCommandEvent& event);

    wxString m_saveDir;
    wxString m_sessionKey;
    wxString m_userName;
    std::int64_t m_updatedAt = 0;
    int m_uploadState = 0;
    int m_uploadResult = 0;
    int m_downloadState = 0;
    int m_downloadResult = 0;
    TransferOutcome m_uploadOutcome = TransferOutcome::Waiting;
    TransferOutcome m_downloadOutcome = TransferOutcome::Waiting;
    // How much of the download's reply has arrived; -1 while not known.
    int m_downloadPercent = -1;
    int m_listState = 0;
    int m_listResult = 0;

    SaveDataManagerOptions m_options;
    // The channel of the newest list worker (a transfer's is the wait's).
    std::shared_ptr<WorkerChannel> m_listChannel;
    // The commit point of the newest transfer.
    std::shared_ptr<TransferGate> m_transferGate;
    // A stopped download whose worker had already replaced the save data.
    bool m_replacedDespiteStop = false;
    // An upload succeeded; the next list brings its time for the record.
    bool m_uploadTimePending = false;
    wxTimer m_workerWatch;
    wxButton* m_restoreBackupButton = nullptr;
};
