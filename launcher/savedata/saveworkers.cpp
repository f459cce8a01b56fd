#include "launcher/savedata/saveworkers.h"

#include <utility>

#include <openssl/crypto.h>

#include "common/logging.h"
#include "gamedata/savedata.h"

wxDEFINE_EVENT(EVT_SAVE_DATA_LIST, GetSaveDataListThread::MyEvent);

int PackSaveEventValue(int phase, int returnCode)
{
    // The code is cut to 16 bits before the shift, so a negative one cannot spill its sign into
    // the phase: phase 4 with code -1 packs to 0xFFFF0004.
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
    // Shifting unsigned draws in no sign from the left: 0xFFFF0004 gives 65535, not -1.
    return static_cast<int>(static_cast<std::uint32_t>(eventValue) >> 16);
}

WorkerReport DecodeSaveEvent(const wxThreadEvent& event)
{
    // The payload keeps the code as a plain int, where -1 stays -1; overwriting it leaves the
    // receiver a single form of the code, the 16-bit one.
    WorkerReport report = GetWorkerReport(event);
    report.state = SavePhaseOf(event.GetInt());
    report.returnCode = SaveCodeOf(event.GetInt());
    return report;
}

// Stop takes the same lock, so one of the two comes first: after a stop this returns false, and
// after a commit Stop returns true.
bool TransferGate::TryCommit()
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_stopped)
        return false;
    m_committed = true;
    return true;
}

bool TransferGate::Stop()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_stopped = true;
    return m_committed;
}

void TransferGate::MarkEnded()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_ended = true;
}

bool TransferGate::HasEnded() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_ended;
}

namespace {

// Marks the gate when the worker's body ends, whichever way it returns.
class EndOfWork {
public:
    // Its own share of the gate keeps the gate alive until MarkEnded has run, even if the window
    // has let go of it.
    explicit EndOfWork(std::shared_ptr<TransferGate> gate) : m_gate(std::move(gate)) {}
    ~EndOfWork() { m_gate->MarkEnded(); }
    EndOfWork(const EndOfWork&) = delete;
    EndOfWork& operator=(const EndOfWork&) = delete;

private:
    std::shared_ptr<TransferGate> m_gate;
};

} // namespace

SaveWorkerThread::SaveWorkerThread(std::shared_ptr<WorkerChannel> channel, int eventId, long minimumMilliseconds)
    : WorkerThread(std::move(channel), eventId, minimumMilliseconds)
{
}

void SaveWorkerThread::OnExit()
{
    OPENSSL_thread_stop();
}

void SaveWorkerThread::PostPhase(int phase)
{
    wxThreadEvent event(wxEVT_THREAD, EventId());
    PostPhase(event, phase);
}

void SaveWorkerThread::PostPhase(wxThreadEvent& event, int phase, std::int64_t count)
{
    event.SetInt(PackSaveEventValue(phase, m_returnCode));
    WorkerReport report;
    report.state = phase;
    report.returnCode = m_returnCode;
    report.count = count;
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
    PostPhase(event, phase, m_time);
}

wxThread::ExitCode GetSaveDataListThread::Entry()
{
    PostList(SAVE_PHASE_STARTED);
    if (RequestSaveDataList(m_sessionKey, m_userName, m_returnCode, m_time)) {
        PostList(SAVE_PHASE_LIST_ANSWERED);
    } else {
        // Keeps a time the failed request may have left behind out of the report.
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
    // Declared first and so destroyed last: the gate reads as ended only once the request buffer
    // is gone, on every return below.
    const EndOfWork end(m_gate);
    PostPhase(SAVE_PHASE_STARTED);
    // The package goes up inside the request it was packed into.
    wxMemoryBuffer request;
    if (!PackSaveUploadRequest(m_saveDir, m_sessionKey, request)) {
        // Nothing was sent, so this goes out at once, without the minimum wait and with the code
        // still at its initial -1.
        PostPhase(SAVE_PHASE_FIRST_FAILURE);
        return nullptr;
    }
    // Once sent, the cloud copy may be replaced: a stop before counts.
    if (!m_gate->TryCommit())
        return nullptr;
    VELTRA_LOG_STATUS("savedatamanager", "SaveUploadThread::Entry", "RequestSaveDataUpload");
    const bool answered = SendSaveUploadRequest(request, m_returnCode);
    // The request can be large; it is not needed during the wait.
    request = wxMemoryBuffer();
    WaitForMinimumDuration();
    // An answer with a non-zero code is still SAVE_PHASE_ANSWERED; the receiver has to look at the
    // code as well.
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
    const EndOfWork end(m_gate);
    PostPhase(SAVE_PHASE_STARTED);
    VELTRA_LOG_STATUS("savedatamanager", "SaveDownloadThread::Entry", "RequestSaveDataDownload");
    SavePackage package;
    // Each new percent of the reply goes to the window (through the channel,
    // which a stopped wait revokes).
    int lastPercent = -1;
    const auto progress = [this, &lastPercent](std::size_t received, std::size_t total) {
        const int percent = static_cast<int>(received * 100 / total);
        if (percent == lastPercent)
            return;
        lastPercent = percent;
        wxThreadEvent event(wxEVT_THREAD, ID_SAVE_DOWNLOAD_PROGRESS_EVENT);
        event.SetInt(percent);
        Channel()->Send(event);
    };
    const bool answered = RequestSaveDataDownload(m_sessionKey, m_userName, m_returnCode, package, progress);
    // The package is checked and unpacked into a folder of its own within
    // the minimum duration; the local data changes only after it, at the
    // commit point, so the player can stop the download all that time.
    RestoreOptions options;
    options.backup = m_backupFolder;
    options.rename = m_rename;
    StagedRestore restore(m_saveDir, options);
    int phase = SAVE_PHASE_FIRST_FAILURE;
    if (answered)
        phase = m_returnCode != 0 || restore.Stage(package) ? SAVE_PHASE_ANSWERED : SAVE_PHASE_SECOND_FAILURE;
    // Nothing of the package is needed during the wait.
    SavePackage().swap(package);
    WaitForMinimumDuration();
    if (answered && m_returnCode == 0 && phase == SAVE_PHASE_ANSWERED)
        phase = Commit(restore);
    if (phase != SAVE_PHASE_STOPPED) // the phase of a stop is never sent
        PostPhase(phase);
    return nullptr;
}

int SaveDownloadThread::Commit(StagedRestore& restore)
{
    // The gate is handed in as a callback, so the stop is checked inside the restore's own commit
    // and not before it, where a stop could still slip in between.
    switch (restore.Commit([this] { return m_gate->TryCommit(); })) {
    case StagedRestore::Result::Committed:
        return SAVE_PHASE_ANSWERED;
    case StagedRestore::Result::Stopped:
        // Nobody listens any more; the local data is as it was.
        return SAVE_PHASE_STOPPED;
    case StagedRestore::Result::FolderBusy:
    case StagedRestore::Result::Failed:
        break;
    }
    return SAVE_PHASE_SECOND_FAILURE;
}
