#include "launcher/savedata/saveworkers.h"

#include <vector>

#include <wx/app.h>
#include <wx/stopwatch.h>
#include <wx/time.h>
#include <wx/utils.h>

#include "common/logging.h"
#include "launcher/savedata/savedata.h"

wxDEFINE_EVENT(EVT_SAVE_DATA_LIST, GetSaveDataListThread::MyEvent);

int PackSaveEventValue(int phase, int returnCode)
{
    const std::uint32_t packed = (static_cast<std::uint32_t>(static_cast<std::uint16_t>(returnCode)) << 16)
                                 | static_cast<std::uint16_t>(phase);
    return static_cast<int>(packed);
}

int SavePhaseOf(int eventValue)
{
    return static_cast<int>(static_cast<std::uint32_t>(eventValue) & 0xffffu);
}

int SaveCodeOf(int eventValue)
{
    return static_cast<int>(static_cast<std::uint32_t>(eventValue) >> 16);
}

// ---------------------------------------------------------------------------
// Channel

SaveWorkerChannel::SaveWorkerChannel(wxEvtHandler* target)
    : m_target(target)
{
    Bind(wxEVT_THREAD, &SaveWorkerChannel::Forward, this);
    Bind(EVT_SAVE_DATA_LIST, &SaveWorkerChannel::Forward, this);
}

// GUI thread: the queued copies arrive here when the toolkit processes events.
void SaveWorkerChannel::Forward(wxThreadEvent& event)
{
    if (m_target)
        m_target->ProcessEvent(event);
    const int phase = SavePhaseOf(event.GetInt());
    if (phase != SAVE_PHASE_STARTED && wxTheApp) {
        // Not from inside our own handler: the application deletes us later.
        SaveWorkerChannel* self = this;
        wxTheApp->CallAfter([self] { delete self; });
    }
}

// ---------------------------------------------------------------------------
// Running workers

namespace {

std::vector<wxThread*>& Workers()
{
    static std::vector<wxThread*> workers;
    return workers;
}

// Joins and deletes the workers whose body has returned.
void JoinEndedWorkers()
{
    auto& workers = Workers();
    for (auto it = workers.begin(); it != workers.end();) {
        if ((*it)->IsAlive()) {
            ++it;
            continue;
        }
        (*it)->Wait();
        delete *it;
        it = workers.erase(it);
    }
}

} // namespace

bool RunSaveWorker(wxThread* worker)
{
    JoinEndedWorkers();
    if (worker->Run() != wxTHREAD_NO_ERROR) {
        delete worker;
        return false;
    }
    Workers().push_back(worker);
    return true;
}

int RunningSaveWorkers()
{
    JoinEndedWorkers();
    return static_cast<int>(Workers().size());
}

bool WaitForSaveWorkers(long timeoutMilliseconds)
{
    const wxLongLong deadline = wxGetLocalTimeMillis() + timeoutMilliseconds;
    while (RunningSaveWorkers() > 0) {
        if (wxGetLocalTimeMillis() >= deadline)
            return false;
        wxMilliSleep(10);
    }
    return true;
}

SaveWorkerThread::SaveWorkerThread(wxEvtHandler* handler, long minimumMilliseconds)
    : wxThread(wxTHREAD_JOINABLE), m_handler(handler), m_minimumMilliseconds(minimumMilliseconds)
{
}

void SaveWorkerThread::Post(int eventId, int phase)
{
    wxThreadEvent event(wxEVT_THREAD, eventId);
    event.SetInt(PackSaveEventValue(phase, m_returnCode));
    wxQueueEvent(m_handler, event.Clone());
}

// ---------------------------------------------------------------------------
// List

GetSaveDataListThread::GetSaveDataListThread(wxEvtHandler* handler, const wxString& sessionKey,
                                             const wxString& userName)
    : SaveWorkerThread(handler, 0), m_sessionKey(sessionKey.Clone()), m_userName(userName.Clone())
{
}

void GetSaveDataListThread::PostList(int phase)
{
    MyEvent event(EVT_SAVE_DATA_LIST, ID_SAVE_LIST_EVENT);
    event.SetInt(PackSaveEventValue(phase, m_returnCode));
    event.SetTime(m_time);
    wxQueueEvent(m_handler, event.Clone());
}

wxThread::ExitCode GetSaveDataListThread::Entry()
{
    PostList(SAVE_PHASE_STARTED);
    if (RequestSaveDataList(m_sessionKey, m_userName, m_returnCode, m_time)) {
        PostList(SAVE_PHASE_LIST_ANSWERED);
    } else {
        m_time = 0;
        PostList(SAVE_PHASE_FIRST_FAILURE);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Upload

SaveUploadThread::SaveUploadThread(wxEvtHandler* handler, const wxString& sessionKey, const wxString& saveDir,
                                   long minimumMilliseconds)
    : SaveWorkerThread(handler, minimumMilliseconds), m_sessionKey(sessionKey.Clone()), m_saveDir(saveDir.Clone())
{
}

wxThread::ExitCode SaveUploadThread::Entry()
{
    wxStopWatch watch;
    Post(ID_SAVE_UPLOAD_EVENT, SAVE_PHASE_STARTED);
    SavePackage package;
    if (!PackSaveData(m_saveDir, package)) {
        Post(ID_SAVE_UPLOAD_EVENT, SAVE_PHASE_FIRST_FAILURE);
        return nullptr;
    }
    VELTRA_LOG_STATUS("savedatamanager", "SaveUploadThread::Entry", "RequestSaveDataUpload");
    const bool answered = RequestSaveDataUpload(m_sessionKey, package, m_returnCode);
    // The package can be large; it is not needed during the wait.
    SavePackage().swap(package);
    WaitForMinimumDuration(watch, m_minimumMilliseconds);
    Post(ID_SAVE_UPLOAD_EVENT, answered ? SAVE_PHASE_ANSWERED : SAVE_PHASE_SECOND_FAILURE);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Download

SaveDownloadThread::SaveDownloadThread(wxEvtHandler* handler, const wxString& sessionKey,
                                       const wxString& saveDir, const wxString& userName,
                                       long minimumMilliseconds)
    : SaveWorkerThread(handler, minimumMilliseconds),
      m_sessionKey(sessionKey.Clone()),
      m_saveDir(saveDir.Clone()),
      m_userName(userName.Clone())
{
}

wxThread::ExitCode SaveDownloadThread::Entry()
{
    wxStopWatch watch;
    Post(ID_SAVE_DOWNLOAD_EVENT, SAVE_PHASE_STARTED);
    VELTRA_LOG_STATUS("savedatamanager", "SaveDownloadThread::Entry", "RequestSaveDataDownload");
    SavePackage package;
    const bool answered = RequestSaveDataDownload(m_sessionKey, m_userName, m_returnCode, package);
    WaitForMinimumDuration(watch, m_minimumMilliseconds);
    if (!answered) {
        Post(ID_SAVE_DOWNLOAD_EVENT, SAVE_PHASE_FIRST_FAILURE);
    } else if (m_returnCode != 0) {
        Post(ID_SAVE_DOWNLOAD_EVENT, SAVE_PHASE_ANSWERED);
    } else if (RestoreSaveData(m_saveDir, package)) {
        Post(ID_SAVE_DOWNLOAD_EVENT, SAVE_PHASE_ANSWERED);
    } else {
        Post(ID_SAVE_DOWNLOAD_EVENT, SAVE_PHASE_SECOND_FAILURE);
    }
    return nullptr;
}
