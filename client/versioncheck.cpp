/*
 * Asks the service about the installed file on a worker thread and turns the answer into an
 * outcome for the window. Entry hashes the file, requests the patch path with that digest, parses
 * the reply and posts one final state after the started state. Errors met on the way are picked up
 * by PostState from this thread's own record, so they travel inside the report. The window then
 * passes that report to DecodeVersionReport.
 */
#include "client/versioncheck.h"

#include <vector>

#include "common/errorcodes.h"
#include "common/folders.h"
#include "common/lasterror.h"
#include "common/logging.h"
#include "common/servicedocument.h"

VersionCheckThread::VersionCheckThread(std::shared_ptr<WorkerChannel> channel, const wxString& filePath,
                                       long minimumMilliseconds)
    : WorkerThread(std::move(channel), ID_VERSION_CHECK_EVENT, minimumMilliseconds), m_filePath(filePath)
{
}

VersionCheckThread::VersionCheckThread(wxEvtHandler* handler, const wxString& filePath,
                                       long minimumMilliseconds)
    : VersionCheckThread(WorkerChannel::Open(handler), filePath, minimumMilliseconds)
{
}

// The return code counts only in the answered state: state 4 with code 3 gives Damaged, with code
// 2 Unknown, while state 3 gives Failed whatever the code.
VersionOutcome DecodeVersionReport(const WorkerReport& report)
{
    switch (report.state) {
    case VERSION_CHECK_NO_FILE:
        return VersionOutcome::NoFile;
    case VERSION_CHECK_FAILED:
        return VersionOutcome::Failed;
    case VERSION_CHECK_ANSWERED:
        switch (report.returnCode) {
        case 0:
            return VersionOutcome::Current;
        case 1:
            return VersionOutcome::NewerVersion;
        case 3:
            return VersionOutcome::Damaged;
        default:
            return VersionOutcome::Unknown;
        }
    default: // started, or anything unknown
        return VersionOutcome::Waiting;
    }
}

wxString VersionCheckThread::RequestPath(const wxString& digest)
{
    return wxS("/products/12/patches/next.mpac?md5=") + PercentEncode(digest);
}

// Runs on the worker thread.
wxThread::ExitCode VersionCheckThread::Entry()
{
    // This first report also restarts the base class's stopwatch, so the minimum duration includes
    // the hashing below.
    PostState(VERSION_CHECK_STARTED);

    wxString digest;
    if (!GetFileMD5String(m_filePath, digest)) {
        // Nothing was asked, so there is nothing to pace.
        PostState(VERSION_CHECK_NO_FILE);
        return nullptr;
    }

    const bool answered = StartVersionCheck(m_returnCode, m_versionInfo, digest);
    // Waiting before the final report keeps the progress display up: with a 3000 ms minimum, an
    // answer after 800 ms is held for another 2200. Revoking the channel ends the wait early.
    WaitForMinimumDuration();
    if (answered)
        PostState(VERSION_CHECK_ANSWERED, m_returnCode, m_versionInfo);
    else
        PostState(VERSION_CHECK_FAILED);
    return nullptr;
}

bool VersionCheckThread::StartVersionCheck(std::int32_t& returnCode, wxString& versionInfo,
                                           const wxString& digest)
{
    std::vector<std::uint8_t> reply;
    if (!ServiceClient::Get().Exchange(RequestPath(digest), nullptr, reply))
        return false;

    const bool result = ParseVersionReply(returnCode, versionInfo, reply.data(), reply.size());
    VELTRA_LOG_STATUS("versioncheck", "VersionCheckThread::StartVersionCheck", "isSuccess: %d",
                      result ? 1 : 0);
    return result;
}

// On false the outputs may be partly filled, so they count only on true; Entry's failure report
// leaves them out. Fields "ab", "1.2" and "u" give "ab,1.2,u".
bool VersionCheckThread::ParseVersionReply(std::int32_t& returnCode, wxString& versionInfo,
                                           const void* bytes, std::size_t length)
{
    ReplyDocument reply;
    if (!reply.Parse(bytes, length)) {
        SetLastErrorInfo(kErrorNotOneDocument, wxString());
        return false;
    }

    // Every field is looked at even after one is missing, so the last-error
    // record names the last problem, as for every reply.
    bool result = reply.GetInt("return_code", returnCode);
    wxString text;
    if (reply.GetText("md5", text, TextDecoding::Cp932))
        versionInfo = text + wxS(",");
    else
        result = false;
    if (reply.GetText("version", text, TextDecoding::Cp932))
        versionInfo += text + wxS(",");
    else
        result = false;
    if (reply.GetText("url", text, TextDecoding::Cp932))
        versionInfo += text;
    else
        result = false;
    return result;
}
