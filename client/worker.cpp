#include "client/worker.h"

#include <atomic>

#include "common/errorcodes.h"
#include "common/lasterror.h"
#include "common/logging.h"

namespace {

// The count of live workers. Never destroyed: a worker that outlived the
// shutdown bound may still leave while the program's statics go away.
struct LiveWorkers {
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;
};

LiveWorkers& Live()
{
    static auto* live = new LiveWorkers;
    return *live;
}

wxThreadError CreateAndRun(wxThread& thread)
{
    const wxThreadError created = thread.Create();
    return created != wxTHREAD_NO_ERROR ? created : thread.Run();
}

std::atomic<ThreadStarter> g_threadStarter{&CreateAndRun};

} // namespace

// ---------------------------------------------------------------------------
// WorkerReport

void SetWorkerReport(wxThreadEvent& event, const WorkerReport& report)
{
    WorkerReport copy = report;
    // Unshared strings: the event crosses to the GUI thread.
    copy.errorText = report.errorText.Clone();
    copy.text = report.text.Clone();
    event.SetPayload(copy);
}

namespace {
// The payload itself, to ask its type first (GetPayload asserts on another).
struct PayloadAccess : wxEventAnyPayloadMixin {
    static const wxAny& Of(const wxThreadEvent& event)
    {
        return static_cast<const wxEventAnyPayloadMixin&>(event).*(&PayloadAccess::m_payload);
    }
};
} // namespace

WorkerReport GetWorkerReport(const wxThreadEvent& event)
{
    const wxAny& payload = PayloadAccess::Of(event);
    if (payload.CheckType<WorkerReport>())
        return payload.As<WorkerReport>();
    WorkerReport report;
    report.state = event.GetInt();
    report.returnCode = event.GetExtraLong();
    report.text = event.GetString();
    return report;
}

void RecordReportedError(const WorkerReport& report)
{
    if (report.errorCode != 0)
        SetLastErrorInfo(report.errorCode, report.errorText);
}

// ---------------------------------------------------------------------------
// WorkerChannel

std::shared_ptr<WorkerChannel> WorkerChannel::Open(wxEvtHandler* window)
{
    return std::shared_ptr<WorkerChannel>(new WorkerChannel(window));
}

void WorkerChannel::Revoke()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_revoked = true;
        m_window = nullptr;
    }
    m_revokedSignal.notify_all();
}

bool WorkerChannel::IsRevoked() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_revoked;
}

void WorkerChannel::Send(const wxThreadEvent& event)
{
    // Under the lock, so a window that revokes and then dies is never
    // handed a new one. The copy owns unshared strings (Clone), so it may
    // cross to the GUI thread.
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_window)
        return;
    std::unique_ptr<wxEvent> copy(event.Clone());
    auto self = shared_from_this();
    // Queued to the window itself: its pending events go with it when it is
    // destroyed. On arrival the channel is asked again, so a report queued
    // before the window stopped waiting is dropped too.
    m_window->CallAfter([self, copy = std::shared_ptr<wxEvent>(std::move(copy))] {
        self->Deliver(static_cast<wxThreadEvent&>(*copy));
    });
}

// GUI thread.
void WorkerChannel::Deliver(wxThreadEvent& event)
{
    wxEvtHandler* window = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        window = m_window;
    }
    // Only the GUI thread revokes, so the window cannot be revoked between
    // here and its handler.
    if (window)
        window->ProcessEvent(event);
}

bool WorkerChannel::WaitFor(std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> hold(m_lock);
    return m_revokedSignal.wait_for(hold, duration, [this] { return m_revoked; });
}

// ---------------------------------------------------------------------------
// WorkerThread

WorkerThread::WorkerThread(std::shared_ptr<WorkerChannel> channel, int eventId, long minimumMilliseconds)
    : wxThread(wxTHREAD_DETACHED),
      m_channel(channel ? std::move(channel) : WorkerChannel::Open(nullptr)),
      m_eventId(eventId),
      m_minimumMilliseconds(minimumMilliseconds)
{
    LiveWorkers& live = Live();
    std::lock_guard<std::mutex> hold(live.lock);
    ++live.count;
}

WorkerThread::~WorkerThread()
{
    // The last thing a detached worker does; nothing of it runs after this.
    LiveWorkers& live = Live();
    {
        std::lock_guard<std::mutex> hold(live.lock);
        --live.count;
    }
    live.changed.notify_all();
}

int WorkerThread::LiveCount()
{
    LiveWorkers& live = Live();
    std::lock_guard<std::mutex> hold(live.lock);
    return live.count;
}

bool WorkerThread::WaitForAll(std::chrono::milliseconds bound)
{
    LiveWorkers& live = Live();
    std::unique_lock<std::mutex> hold(live.lock);
    return live.changed.wait_for(hold, bound, [&live] { return live.count == 0; });
}

void WorkerThread::PostState(int state, long value, const wxString& text)
{
    wxThreadEvent event(wxEVT_THREAD, m_eventId);
    event.SetInt(state);
    event.SetExtraLong(value);
    event.SetString(text);
    WorkerReport report;
    report.state = state;
    report.returnCode = value;
    report.text = text;
    PostReport(event, std::move(report));
}

void WorkerThread::PostReport(wxThreadEvent& event, WorkerReport report)
{
    if (!m_reported) {
        // The work starts now, however late the system ran the thread.
        m_watch.Start();
        m_reported = true;
    }
    if (report.errorCode == 0) {
        LastErrorInfo met = ThreadLastError();
        report.errorCode = met.code;
        report.errorText = met.text;
    }
    SetWorkerReport(event, report);
    m_channel->Send(event);
}

void WorkerThread::WaitForMinimumDuration()
{
    const long remaining = m_minimumMilliseconds - m_watch.Time();
    if (remaining > 0)
        m_channel->WaitFor(std::chrono::milliseconds(remaining));
}

bool StartWorker(wxThread* worker, const char* unit, const char* function)
{
    if (g_threadStarter.load()(*worker) == wxTHREAD_NO_ERROR)
        return true;
    // A detached thread that never ran is deleted by its owner (the
    // toolkit's rule); its destructor takes it off the live count.
    delete worker;
    SetLastErrorInfo(kErrorThreadCreate, wxString());
    VELTRA_LOG_AT(wxLOG_Error, unit, function).Log("Can't create thread!");
    return false;
}

ThreadStarter SetThreadStarter(ThreadStarter starter)
{
    return g_threadStarter.exchange(starter ? starter : &CreateAndRun);
}
