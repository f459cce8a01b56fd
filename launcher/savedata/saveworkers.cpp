#include "launcher/savedata/saveworkers.h"

#include <utility>

#include "common/logging.h"
#include "gamedata/savedata.h"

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

WorkerReport DecodeSaveEvent(const wxThreadEvent& event)
{
    WorkerReport report = GetWorkerReport(event);
    report.state = SavePhaseOf(event.GetInt());
    report.returnCode = SaveCodeOf(event.GetInt());
    return report;
}

SaveWorkerThread::SaveWorkerThread(std::shared_ptr<WorkerChannel> channel, int eventId, long minimumMilliseconds)
    : WorkerThread(std::move(channel), eventId, minimumMilliseconds)
{
}

void SaveWorkerThread::PostPhase(int phase)
{
    wxThreadEvent event(wxEVT_THREAD, EventId());
    PostPhase(event, phase);
}

void SaveWorkerThread::PostPhase(wxThreadEvent& event, int phase)
{
    event.SetInt(PackSaveEventValue(phase, m_returnCode));
    WorkerReport report;
    report.state = phase;
    report.returnCode = m_returnCode;
    PostReport(event, std::move(report));
}

// ---------------------------------------------------------------------------
// List

GetSaveDataListThread::GetSaveDataListThread(std::shared_ptr<WorkerChannel> channel, const wxString& sessionKey,
                                             const wxString& userName)
    : SaveWorkerThread(std::move(channel), ID_SAVE_LIST_EVENT, 0), m_sessionKey(sessionKey.Clone()), m_userName(userName.Clone())
{
}

void GetSaveDataListThread::PostList(int phase)
{
    MyEvent event(EVT_SAVE_DATA_LIST, ID_SAVE_LIST_EVENT);
    event.SetTime(m_time);
    PostPhase(event, phase);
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

SaveUploadThread::SaveUploadThread(std::shared_ptr<WorkerChannel> channel, const wxString& sessionKey,
                                   const wxString& saveDir, long minimumMilliseconds)
    : SaveWorkerThread(std::move(channel), ID_SAVE_UPLOAD_EVENT, minimumMilliseconds), m_sessionKey(sessionKey.Clone()), m_saveDir(saveDir.Clone())
{
}

wxThread::ExitCode SaveUploadThread::Entry()
{
    PostPhase(SAVE_PHASE_STARTED);
    // The package goes up inside the request it was packed into.
    wxMemoryBuffer request;
    if (!PackSaveUploadRequest(m_saveDir, m_sessionKey, request)) {
        PostPhase(SAVE_PHASE_FIRST_FAILURE);
        return nullptr;
    }
    VELTRA_LOG_STATUS("savedatamanager", "SaveUploadThread::Entry", "RequestSaveDataUpload");
    const bool answered = SendSaveUploadRequest(request, m_returnCode);
    // The request can be large; it is not needed during the wait.
    request = wxMemoryBuffer();
    WaitForMinimumDuration();
    PostPhase(answered ? SAVE_PHASE_ANSWERED : SAVE_PHASE_SECOND_FAILURE);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Download

SaveDownloadThread::SaveDownloadThread(std::shared_ptr<WorkerChannel> channel, const wxString& sessionKey,
                                       const wxString& saveDir, const wxString& userName,
                                       long minimumMilliseconds)
    : SaveWorkerThread(std::move(channel), ID_SAVE_DOWNLOAD_EVENT, minimumMilliseconds),
      m_sessionKey(sessionKey.Clone()),
      m_saveDir(saveDir.Clone()),
      m_userName(userName.Clone())
{
}

wxThread::ExitCode SaveDownloadThread::Entry()
{
    PostPhase(SAVE_PHASE_STARTED);
    VELTRA_LOG_STATUS("savedatamanager", "SaveDownloadThread::Entry", "RequestSaveDataDownload");
    SavePackage package;
    const bool answered = RequestSaveDataDownload(m_sessionKey, m_userName, m_returnCode, package);
    // The package is restored within the minimum duration, which is there to
    // keep the progress display readable, not to delay the restore: the player
    // waits for the longer of the two, not for their sum.
    int phase = SAVE_PHASE_FIRST_FAILURE;
    if (answered)
        phase = m_returnCode != 0 || RestoreSaveData(m_saveDir, package) ? SAVE_PHASE_ANSWERED : SAVE_PHASE_SECOND_FAILURE;
    // Nothing of the package is needed during the wait.
    SavePackage().swap(package);
    WaitForMinimumDuration();
    PostPhase(phase);
    return nullptr;
}
