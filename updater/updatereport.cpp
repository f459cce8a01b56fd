/*
 * Keeps the outcome of each patch attempt as a small packed file and posts the kept files to the
 * service from a worker thread. KeepUpdateReport writes one file, then deletes old ones until the
 * folder is within its bounds. UpdateReportThread later lists the same folder, posts the files in
 * order and removes each one that went through. The two sides meet only in that folder, and the
 * file names carry the order, so the names must keep sorting by time.
 */
#include "updater/updatereport.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include <wx/dir.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include "client/serviceclient.h"
#include "common/servicedocument.h"
#include "platform/heldfile.h"

const wchar_t* const kReportFolderName = L"reports";
const char* const kUpdateReportRequestPath = "/products/12/patches/report.mpac";

namespace {

#ifdef _WIN32
const char* const kReportPlatform = "windows";
#else
const char* const kReportPlatform = "linux";
#endif

// The path is the full one that GetAllFiles returns, so it can go to wxRemoveFile as it is.
struct KeptReport {
    wxString path;
    wxULongLong size;
};

std::vector<KeptReport> ListKept(const wxString& folder)
{
    wxArrayString names;
    std::vector<KeptReport> kept;
    if (!wxDirExists(folder))
        return kept;
    // Without wxDIR_DIRS the search stays out of subfolders. The paths then differ in the file
    // name alone, which is what makes the sort below one by time.
    wxDir::GetAllFiles(folder, &names, wxS("*.report"), wxDIR_FILES);
    names.Sort(); // the names start with the time they were made
    for (const wxString& name : names)
        kept.push_back({name, wxFileName::GetSize(name)});
    return kept;
}

// A name that sorts by the time it was made, unique within the process.
wxString NewReportName()
{
    // Tells apart two reports made within the same microsecond.
    static std::atomic<unsigned> sequence{0};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const long long micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    // The zero padding makes text order equal number order: 1500000 microseconds and sequence 7
    // give "00000000000001500000-0007.report".
    return wxString::Format(wxS("%020lld-%04u.report"), micros, sequence++ % 10000);
}

} // namespace

std::vector<std::uint8_t> PackUpdateReport(const UpdateReport& report)
{
    RequestDocument document;
    document.AddText("install_id", wxString::FromUTF8(report.installId));
    document.AddText("md5", wxString::FromUTF8(report.fromMd5));
    document.AddText("version", report.version);
    document.AddText("result", wxString::Format(wxS("%d"), std::max(0, report.result)));
    document.AddText("seconds", wxString::Format(wxS("%ld"), std::max(0L, report.seconds)));
    document.AddText("platform", wxString::FromUTF8(kReportPlatform));
    return document.Pack();
}

bool KeepUpdateReport(const wxString& folder, const UpdateReport& report)
{
    // Only the updater's account writes there: nobody else can put words
    // in the installation's mouth.
    std::string error;
    // For ".../updates/reports" GetPath() is ".../updates": the parents are made in the ordinary
    // way, and only the last folder is made private.
    if (!wxFileName::Mkdir(wxFileName(folder).GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL) ||
        !platform::MakePrivateFolder(folder.ToStdWstring(), error))
        return false;
    const std::vector<std::uint8_t> packed = PackUpdateReport(report);
    wxFile file;
    const wxString path = wxFileName(folder, NewReportName()).GetFullPath();
    // Create does not overwrite, so a name that exists already fails here instead of replacing a
    // kept report. Close is checked too, since a write error may show only then.
    if (!file.Create(path, false, wxS_IRUSR | wxS_IWUSR) || !file.Write(packed.data(), packed.size()) ||
        !file.Close())
        return false;
    // The newest stay; the oldest go until both bounds hold.
    std::vector<KeptReport> kept = ListKept(folder);
    wxULongLong total = 0;
    for (const KeptReport& one : kept)
        total += one.size;
    // kept.size() - i is the number still there. With 17 small reports the first pass sees 17 > 16
    // and deletes the oldest; the second sees 16 and stops.
    for (std::size_t i = 0; i < kept.size() && (kept.size() - i > kMaxKeptReports || total > kMaxKeptReportBytes);
         ++i) {
        wxRemoveFile(kept[i].path);
        total -= kept[i].size;
    }
    return true;
}

std::vector<wxString> KeptUpdateReports(const wxString& folder)
{
    std::vector<wxString> paths;
    for (const KeptReport& one : ListKept(folder))
        paths.push_back(one.path);
    return paths;
}

UpdateReportThread::UpdateReportThread(const wxString& folder, const wxString& caBundlePath, long timeoutSeconds)
    : WorkerThread(WorkerChannel::Open(nullptr), 0, 0),
      m_folder(folder),
      m_caBundlePath(caBundlePath),
      m_timeoutSeconds(timeoutSeconds)
{
}

// Works from a list taken once at the start; a report kept while this runs waits for a later run.
wxThread::ExitCode UpdateReportThread::Entry()
{
    for (const wxString& path : KeptUpdateReports(m_folder)) {
        wxFile file(path);
        const wxFileOffset length = file.IsOpened() ? file.Length() : -1;
        // A file that cannot be opened counts as length -1. It is passed over, as is one that is
        // too large, so that it does not block the reports after it.
        if (length < 0 || static_cast<std::uint64_t>(length) > kMaxKeptReportBytes)
            continue;
        std::vector<std::uint8_t> body(static_cast<std::size_t>(length));
        if (file.Read(body.data(), body.size()) != length)
            continue;
        // Closed before the removal below, because Windows does not normally delete a file that is
        // still open.
        file.Close();
        // A client for each report, so that its form holds this report's field alone.
        HttpsClient client(m_caBundlePath);
        client.SetTimeout(m_timeoutSeconds);
        client.AddFormField("data", body.data(), body.size());
        std::vector<std::uint8_t> reply;
        // Read or refused, the service has seen it: only a transfer that
        // failed keeps the report for the next time.
        if (!client.Post(MakeServiceHttpsUrl(wxString::FromUTF8(kUpdateReportRequestPath)), reply))
            break;
        wxRemoveFile(path);
    }
    return nullptr;
}

void SendUpdateReports(const wxString& folder, const wxString& caBundlePath)
{
    StartWorker(new UpdateReportThread(folder, caBundlePath), "updatereport", "SendUpdateReports");
}
