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
    FolderRename renameFolder;
};

class dialogSaveDataManagerEx : public dialogSaveDataManager {
public:
    dialogSaveDataManagerEx(wxWindow* parent, const wxString& sessionKey, const wxString& saveDir,
                            const wxString& userName,
                            const SaveDataManagerOptions& options = SaveDataManagerOptions());
    ~dialogSaveDataManagerEx() override;

    // Sets the label to the list failure and disables upload and download.
    void ShowListFailure();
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
    void OnDownloadEvent(wxThreadEvent& event);

    // Starts a list worker; false (0x55, error record) when it cannot be made.
    bool StartListWorker(const char* function);
    // Creates the transfer's worker, waits for it under the progress display
    // and leaves its phase in *state. False when no worker could be made.
    bool RunTransfer(bool upload);
    void ShowUploadOutcome();
    void ShowDownloadOutcome();
    // Upload and reset follow the session key and the local save folder.
    void UpdateLocalButtons();
    // The move of another user's folder, from its first question on.
    void MoveOtherUsersData();

    wxString m_saveDir;
    wxString m_sessionKey;
    wxString m_userName;
    std::int64_t m_updatedAt = 0;
    int m_uploadState = 0;
    int m_uploadResult = 0;
    int m_downloadState = 0;
    int m_downloadResult = 0;
    int m_listState = 0;
    int m_listResult = 0;

    SaveDataManagerOptions m_options;
    // The channels of the newest list worker and of the awaited transfer.
    std::shared_ptr<WorkerChannel> m_listChannel;
    std::shared_ptr<WorkerChannel> m_transferChannel;
};
