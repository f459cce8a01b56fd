#pragma once
// The worker kit: how a window runs a request on a detached worker thread.
//
//   auto channel = WorkerChannel::Open(this);          // the window's end
//   auto* worker = new VersionCheckThread(channel, ...); // a WorkerThread
//   if (!StartWorker(worker, "unit", "Class::Function")) ... // 0x55 logged
//   ... wait (see ui/progresswait.h) ...
//   channel->Revoke();                                 // stopped waiting
//
// A worker reports only through its channel. Revoking it (when the window
// stops waiting, and in the window's destructor) drops every report not yet
// handled, also those already queued, so a late report never reaches a
// destroyed window nor counts for a newer request. Every worker is counted
// while it lives; the program waits for the count to fall to zero, with a
// bound, before it releases the libraries the workers use.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <wx/event.h>
#include <wx/stopwatch.h>
#include <wx/string.h>
#include <wx/thread.h>

class WorkerChannel : public std::enable_shared_from_this<WorkerChannel> {
public:
    // A channel to window (null: reports go nowhere).
    static std::shared_ptr<WorkerChannel> Open(wxEvtHandler* window);

    // GUI thread. Nothing more reaches the window, not even reports already
    // queued; a worker waiting in WaitFor wakes up.
    void Revoke();
    // Any thread.
    bool IsRevoked() const;
    // Any thread: queues a copy of the event to the window, which handles it
    // on the GUI thread unless the channel was revoked by then.
    void Send(const wxThreadEvent& event);
    // Any thread: sleeps for the duration or until the channel is revoked;
    // true when revoked.
    bool WaitFor(std::chrono::milliseconds duration);

private:
    explicit WorkerChannel(wxEvtHandler* window) : m_window(window) {}
    void Deliver(wxThreadEvent& event);

    mutable std::mutex m_lock;
    std::condition_variable m_revokedSignal;
    wxEvtHandler* m_window; // guarded by m_lock; null once revoked
    bool m_revoked = false;  // guarded by m_lock
};

// The base of the detached request workers (VersionCheckThread,
// AccountCheckThread, FileDownLoadThread, the save data workers). The object
// deletes itself when Entry returns, like every detached toolkit thread.
class WorkerThread : public wxThread {
public:
    // Workers alive now (constructed and not yet deleted).
    static int LiveCount();
    // Waits until no worker lives or the bound has passed; true when none lives.
    static bool WaitForAll(std::chrono::milliseconds bound);

    ~WorkerThread() override;

    const std::shared_ptr<WorkerChannel>& Channel() const { return m_channel; }

protected:
    // eventId: the id of the thread events PostState sends. minimumMilliseconds:
    // the least duration of the work, counted from the worker's first report
    // (the start of its work, however late the thread ran), or from the
    // construction for a worker that reports nothing before it waits.
    WorkerThread(std::shared_ptr<WorkerChannel> channel, int eventId, long minimumMilliseconds);

    // Worker thread: one state report (GetInt() state, GetExtraLong() value,
    // GetString() text).
    void PostState(int state, long value = 0, const wxString& text = wxString());
    // Worker thread: sleeps for what is left of the minimum duration, less
    // when nobody waits any more.
    void WaitForMinimumDuration();
    bool IsRevoked() const { return m_channel->IsRevoked(); }

private:
    std::shared_ptr<WorkerChannel> m_channel;
    int m_eventId;
    long m_minimumMilliseconds;
    wxStopWatch m_watch;
    bool m_reported = false; // PostState was called (worker thread only)
};

// Creates and runs a worker. When the system cannot make the thread the
// worker is deleted, the last-error record gets 0x55 and an error record
// "Can't create thread!" is logged for unit and function; false then.
bool StartWorker(wxThread* worker, const char* unit, const char* function);
