#pragma once
// The save data manager's three workers and the channel they report through.
//
// Each worker is a thread of its own (joined by RunSaveWorker's bookkeeping).
// It reports with queued copies of a thread event whose integer packs the
// phase (low 16 bits) and the service's return code as an unsigned 16-bit
// number (high 16 bits, so -1 arrives as 65535). It reports to a
// SaveWorkerChannel, never to the dialog itself: the dialog revokes the
// channel when it stops waiting or goes, so a late report reaches nothing and
// never counts for a newer transfer.

#include <cstdint>

#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>
#include <wx/weakref.h>

#include "common/serviceclient.h"

enum {
    ID_SAVE_UPLOAD_EVENT = 6005,
    ID_SAVE_DOWNLOAD_EVENT = 6006,
    ID_SAVE_LIST_EVENT = 6007,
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

// ---------------------------------------------------------------------------
// The channel

// One per started worker, created and revoked on the GUI thread. It forwards
// the worker's events to the dialog until revoked and deletes itself after
// the worker's last event (phase 2, 3 or 4) has passed through.
class SaveWorkerChannel : public wxEvtHandler {
public:
    explicit SaveWorkerChannel(wxEvtHandler* target);

    // Later events go nowhere.
    void Revoke() { m_target = nullptr; }
    // The worker never ran: nothing will arrive, delete at once.
    void Discard() { delete this; }

private:
    ~SaveWorkerChannel() override = default;
    void Forward(wxThreadEvent& event);

    wxWeakRef<wxEvtHandler> m_target;
};

// The workers are joinable: the program's end joins them before the
// service client they use goes away, and a finished worker is joined and
// deleted when the next one starts. (A self-deleting thread still runs the
// toolkit's thread code after its destructor, so nothing could tell when it
// is really gone.) Each has a bounded end: the exchange's socket time-out
// plus the minimum duration. GUI thread only.

// Runs a created worker and keeps it for joining; false (worker deleted) when
// it cannot run.
bool RunSaveWorker(wxThread* worker);
// Workers started and not yet ended.
int RunningSaveWorkers();
// Joins every worker that ends within the time-out; true when none is left.
bool WaitForSaveWorkers(long timeoutMilliseconds);
// How long the program's end waits for them.
constexpr long kSaveWorkerExitWaitMilliseconds = 60000;

// ---------------------------------------------------------------------------
// The workers

class SaveWorkerThread : public wxThread {
protected:
    SaveWorkerThread(wxEvtHandler* handler, long minimumMilliseconds);
    void Post(int eventId, int phase);

    wxEvtHandler* m_handler; // not owned: the channel, alive until the last event
    int m_returnCode = -1;
    long m_minimumMilliseconds;
};

class GetSaveDataListThread : public SaveWorkerThread {
public:
    // The thread event with the list's time (seconds since 1970) added.
    class MyEvent : public wxThreadEvent {
    public:
        MyEvent(wxEventType type, int id) : wxThreadEvent(type, id) {}
        wxEvent* Clone() const override { return new MyEvent(*this); }
        std::int64_t GetTime() const { return m_time; }
        void SetTime(std::int64_t time) { m_time = time; }

    private:
        std::int64_t m_time = 0;
    };

    GetSaveDataListThread(wxEvtHandler* handler, const wxString& sessionKey, const wxString& userName);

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
    SaveUploadThread(wxEvtHandler* handler, const wxString& sessionKey, const wxString& saveDir,
                     long minimumMilliseconds = kMinimumRequestMilliseconds);

protected:
    ExitCode Entry() override;

private:
    wxString m_sessionKey;
    wxString m_saveDir;
};

class SaveDownloadThread : public SaveWorkerThread {
public:
    SaveDownloadThread(wxEvtHandler* handler, const wxString& sessionKey, const wxString& saveDir,
                       const wxString& userName, long minimumMilliseconds = kMinimumRequestMilliseconds);

protected:
    ExitCode Entry() override;

private:
    wxString m_sessionKey;
    wxString m_saveDir;
    wxString m_userName;
};
