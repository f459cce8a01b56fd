#pragma once
// The worker kit: how a window runs a request on a detached worker thread.
//
// A window runs a worker and waits for it with WaitForWorker
// (ui/progresswait.h), which opens the channel, starts the worker (0x55
// and a log record when the system cannot), shows the wait and revokes the
// channel when the wait ends. Workers that outlive a wait (the save data
// list) use the parts below directly:
//
//   auto channel = WorkerChannel::Open(this);          // the window's end
//   auto* worker = new VersionCheckThread(channel, ...); // a WorkerThread
//   if (!StartWorker(worker, "unit", "Class::Function")) ... // 0x55 logged
//   channel->Revoke();                                 // stopped waiting
//
// A worker reports only through its channel, with a WorkerReport as the
// payload of each event; the window decodes it once into the outcome of its
// request and writes the last-error record from it. Revoking it (when the window
// stops waiting, and in the window's destructor) drops every report not yet
// handled, also those already queued, so a late report never reaches a
// destroyed window nor counts for a newer request. Every worker is counted
// while it lives; the program waits for the count to fall to zero, with a
// bound, before it releases the libraries the workers use.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include <wx/event.h>
#include <wx/stopwatch.h>
#include <wx/string.h>
#include <wx/thread.h>

#include "common/lasterror.h"

// What a worker tells its window, the payload of every worker event.
struct WorkerReport {
    int state = 0;        // the worker's state or phase
    long returnCode = 0;  // the service's return code
    int errorCode = 0;    // the last-error code the worker met (0: none)
    wxString errorText;   // and its text
    wxString text;        // the request's value: a text,
    std::int64_t count = 0;  // a count (bytes done, a time)
    std::int64_t total = -1; // out of a total (-1: not known)
};

// Any thread: the report as the event's payload. The event's own integer,
// long and text are the sender's business (their layouts are fixed per event).
void SetWorkerReport(wxThreadEvent& event, const WorkerReport& report);
// The report an event carries; without one (an event not sent by a worker),
// the state, return code and text read from the event's integer, long and
// text.
WorkerReport GetWorkerReport(const wxThreadEvent& event);
// GUI thread: writes the process-wide last-error record from a report that
// carries an error; a report without one leaves it alone.
void RecordReportedError(const WorkerReport& report);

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
// It keeps its own last-error record (common/lasterror.h): what it meets
// travels in its reports.
class WorkerThread : public wxThread, public ThreadErrorRecord {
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
    // GetString() text, and the report with this thread's last error).
    void PostState(int state, long value = 0, const wxString& text = wxString());
    // Worker thread: sends event with the report as its payload; an error
    // the report does not name is this thread's last error.
    void PostReport(wxThreadEvent& event, WorkerReport report);
    // Worker thread: sleeps for what is left of the minimum duration, less
    // when nobody waits any more.
    void WaitForMinimumDuration();
    bool IsRevoked() const { return m_channel->IsRevoked(); }
    // The id of the events PostState sends.
    int EventId() const { return m_eventId; }

private:
    std::shared_ptr<WorkerChannel> m_channel;
    int m_eventId;
    long m_minimumMilliseconds;
    wxStopWatch m_watch;
    bool m_reported = false; // PostState was called (worker thread only)
};

// Creates and runs a worker. When the system cannot make or run the thread
// the worker is deleted (so it counts no more), the last-error record gets
// 0x55 and an error record "Can't create thread!" is logged for unit and
// function; false then.
bool StartWorker(wxThread* worker, const char* unit, const char* function);

// How StartWorker asks the system for the thread: Create, then Run. Tests
// put a failing one in place to reach the path above; returns the previous.
using ThreadStarter = wxThreadError (*)(wxThread& thread);
ThreadStarter SetThreadStarter(ThreadStarter starter);
