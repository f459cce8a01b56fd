#pragma once
// The save data manager's three workers (detached WorkerThreads of the worker
// kit, client/worker.h).
//
// Each reports through the channel its dialog opened, with copies of a thread
// event whose integer packs the phase (low 16 bits) and the service's return
// code as an unsigned 16-bit number (high 16 bits, so -1 arrives as 65535),
// and whose WorkerReport payload carries the error the worker met (and, as
// its count, the list's time). DecodeSaveEvent reads both.
// The dialog revokes the channel when it stops waiting or goes, so a late
// report reaches nothing and never counts for a newer transfer; the program's
// end waits (bounded) for every worker like for the kit's others.

#include <cstdint>
#include <memory>
#include <mutex>

#include <wx/event.h>
#include <wx/string.h>

#include "client/serviceclient.h"
#include "client/worker.h"
#include "common/folders.h"

class StagedRestore;

enum {
    ID_SAVE_UPLOAD_EVENT = 6005,
    ID_SAVE_DOWNLOAD_EVENT = 6006,
    ID_SAVE_LIST_EVENT = 6007,
    // The download's reply as it arrives: the event's int is the percent.
    ID_SAVE_DOWNLOAD_PROGRESS_EVENT = 6012,
};

// Phases of a worker's report. The meaning of 2 to 4 depends on the worker:
//   list:     2 request failed, 3 answered (code and time valid)
//   upload:   2 local data could not be packed, 3 request failed, 4 answered
//   download: 2 request failed, 3 package not restored, 4 answered
enum SaveWorkerPhase {
    SAVE_PHASE_STARTED = 1,
    SAVE_PHASE_FIRST_FAILURE = 2,
    SAVE_PHASE_SECOND_FAILURE = 3,
    SAVE_PHASE_LIST_ANSWERED = 3,
    SAVE_PHASE_ANSWERED = 4,
    // Never sent: the dialog's own mark for a wait the user stopped.
    SAVE_PHASE_STOPPED = 5,
};

int PackSaveEventValue(int phase, int returnCode);
int SavePhaseOf(int eventValue);
// The return code as carried: 0 to 65535.
int SaveCodeOf(int eventValue);
// The report of a save worker's event: state = the phase and returnCode =
// the code as the event's integer carries them, the rest from the payload.
WorkerReport DecodeSaveEvent(const wxThreadEvent& event);

// The commit point of one transfer, shared by its worker and its window: the
// worker passes it right before it changes anything for good (the swap of
// a download, the sending of an upload) and only if the player has not
// stopped; a stop after that point comes too late, and the window learns
// so. The window also learns when the worker has ended, so that no other
// transfer, reset or move starts beside it.
class TransferGate {
public:
    // Worker thread: true when the player has not stopped; a stop from then
    // on comes too late.
    bool TryCommit();
    // GUI thread: the player stopped; true when the worker had already
    // passed the commit point.
    bool Stop();
    // Worker thread, the last thing its body does.
    void MarkEnded();
    // Any thread.
    bool HasEnded() const;

private:
    mutable std::mutex m_lock;
    bool m_stopped = false;   // guarded by m_lock
    bool m_committed = false; // guarded by m_lock
    bool m_ended = false;     // guarded by m_lock
};

class SaveWorkerThread : public WorkerThread {
public:
    // The transfer's gate (by default one of the worker's own, never stopped).
    void SetGate(std::shared_ptr<TransferGate> gate) { m_gate = std::move(gate); }
    const std::shared_ptr<TransferGate>& Gate() const { return m_gate; }

protected:
    SaveWorkerThread(std::shared_ptr<WorkerChannel> channel, int eventId, long minimumMilliseconds);
    // Worker thread: one report of the phase with the current return code,
    // as a thread event or as the given one (with the report's count).
    void PostPhase(int phase);
    void PostPhase(wxThreadEvent& event, int phase, std::int64_t count = 0);
    // Worker thread, as it ends: the requests' TLS left per-thread state in
    // OpenSSL.
    void OnExit() override;

    int m_returnCode = -1;
    std::shared_ptr<TransferGate> m_gate = std::make_shared<TransferGate>();
};

class GetSaveDataListThread : public SaveWorkerThread {
public:
    // The list's own event type; the time (seconds since 1970) travels in
    // the report, as its count.
    class MyEvent : public wxThreadEvent {
    public:
        MyEvent(wxEventType type, int id) : wxThreadEvent(type, id) {}
        wxEvent* Clone() const override { return new MyEvent(*this); }
        std::int64_t GetTime() const { return GetWorkerReport(*this).count; }
    };

    GetSaveDataListThread(std::shared_ptr<WorkerChannel> channel, const wxString& sessionKey,
                          const wxString& userName);

protected:
    ExitCode Entry() override;

private:
    void PostList(int phase);

    wxString m_sessionKey;
    wxString m_userName;
    std::int64_t m_time = 0;
};

wxDECLARE_EVENT(EVT_SAVE_DATA_LIST, GetSaveDataListThread::MyEvent);

class SaveUploadThread : public SaveWorkerThread {
public:
    SaveUploadThread(std::shared_ptr<WorkerChannel> channel, const wxString& sessionKey, const wxString& saveDir,
                     long minimumMilliseconds = kMinimumRequestMilliseconds);

protected:
    ExitCode Entry() override;

private:
    wxString m_sessionKey;
    wxString m_saveDir;
};

class SaveDownloadThread : public SaveWorkerThread {
public:
    SaveDownloadThread(std::shared_ptr<WorkerChannel> channel, const wxString& sessionKey, const wxString& saveDir,
                       const wxString& userName, long minimumMilliseconds = kMinimumRequestMilliseconds);
    // Where the save data the download replaces is kept (empty: deleted).
    void SetBackupFolder(const wxString& folder) { m_backupFolder = folder.Clone(); }
    // The rename of the save folder's swap (called on the worker thread).
    void SetRenameFolder(FolderRename rename) { m_rename = std::move(rename); }

protected:
    ExitCode Entry() override;

private:
    // The phase the staged package comes to once the commit point is passed.
    int Commit(StagedRestore& restore);

    wxString m_sessionKey;
    wxString m_saveDir;
    wxString m_userName;
    wxString m_backupFolder;
    FolderRename m_rename = RenameFolder;
};
