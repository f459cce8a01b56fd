#pragma once
// The updater's reports of the patches it tried, sent home over HTTPS so the
// maker sees how a release fares (and the service can halt one that fails).
// A report holds the install id, the release's version and installed digest,
// the updater's result code, the seconds it took and the platform; nothing
// personal. Each report is kept as a file in "updates/reports/" until the
// service took it, so one that cannot be sent goes with the next; the
// folder holds at most kMaxKeptReports reports and kMaxKeptReportBytes
// bytes, the oldest going first. Sending runs on a worker of its own that
// nobody waits for: the player is never delayed.

#include <cstdint>
#include <string>
#include <vector>

#include <wx/string.h>

#include "client/worker.h"

constexpr std::size_t kMaxKeptReports = 16;
constexpr std::uint64_t kMaxKeptReportBytes = 64 * 1024;
extern const wchar_t* const kReportFolderName; // "reports", below the download folder
extern const char* const kUpdateReportRequestPath; // "/products/12/patches/report.mpac"

struct UpdateReport {
    std::string installId;
    std::string fromMd5;
    wxString version;
    int result = 0; // 0: installed; else the last-error code the attempt ended with
    long seconds = 0;
};

// The document the service reads from the form field "data".
std::vector<std::uint8_t> PackUpdateReport(const UpdateReport& report);

// Writes the report into folder (made when missing) and trims the folder to
// its bounds; false when it could not be written.
bool KeepUpdateReport(const wxString& folder, const UpdateReport& report);
// The kept reports' files, oldest first.
std::vector<wxString> KeptUpdateReports(const wxString& folder);

// Starts an UpdateReportThread for folder that nobody waits for: what is not
// sent goes with a later report.
void SendUpdateReports(const wxString& folder, const wxString& caBundlePath);

// Sends the kept reports of folder, oldest first, deleting each one the
// service accepted; stops at the first that fails (it waits for the next).
class UpdateReportThread : public WorkerThread {
public:
    UpdateReportThread(const wxString& folder, const wxString& caBundlePath, long timeoutSeconds = 10);

protected:
    ExitCode Entry() override;

private:
    wxString m_folder;
    wxString m_caBundlePath;
    long m_timeoutSeconds;
};
