#pragma once
// Downloads one patch file for the updater window. With trusted keys the
// worker first fetches the patch's signature (the address's path with
// ".minisig") over the same transport and checks it, so a hostile patch is
// refused before any of it arrives. It then streams the body into a held
// file in the patch's private folder while it digests the bytes
// (updater/patchsink.h), so memory use does not grow with the patch, and
// checks size, MD5 and signature over exactly those bytes. Transports:
// updater/patchtransport.h.
//
// Events to the window (wxThreadEvent, through the worker's channel; see
// client/worker.h):
//   ID_DOWNLOAD_PROGRESS_EVENT  GetDownloadCounts(): announced total (-1
//                               unknown) and bytes so far
//   ID_DOWNLOAD_FINISHED_EVENT  the same, GetString() = saved path or empty
// Both carry the kit's WorkerReport payload (GetWorkerReport()): total and
// count in 64 bits (a long has 32 bits on Windows, so GetInt() and
// GetExtraLong(), still set and clamped, cannot carry a patch of 2 GiB or
// more), the saved path as its text, on failure the error code and text for
// the last-error record, which only the window writes, and on success the
// DownloadedPatch as its handover: the window holds the patch from then on.
// A revoked download stops at its next piece and reports nothing.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include "common/errorcodes.h"
#include "common/patchsignature.h"
#include "client/worker.h"
#include "updater/patchfolder.h"
#include "updater/patchsink.h"

enum { ID_DOWNLOAD_PROGRESS_EVENT = 6003, ID_DOWNLOAD_FINISHED_EVENT = 6004 };

// Last-error codes of a download.
enum DownloadError {
    DOWNLOAD_BAD_ADDRESS = kErrorDownloadBadAddress, // message: the address
    DOWNLOAD_NO_STREAM = kErrorDownloadNoStream,
    DOWNLOAD_SIZE_MISMATCH = kErrorDownloadSizeMismatch,
    DOWNLOAD_NOT_SAVED = kErrorDownloadNotSaved,
    DOWNLOAD_DIGEST_MISMATCH = kErrorDownloadDigestMismatch, // message: "expected != computed"
    DOWNLOAD_SIGNATURE_REFUSED = kErrorPatchSignatureRefused,  // message: the reason
};


// The byte counts of a download event.
struct DownloadCounts {
    std::int64_t total = -1;
    std::int64_t done = 0;
};
// The event's integer, long and text, and the report as its payload.
void SetDownloadReport(wxThreadEvent& event, const WorkerReport& report);
void SetDownloadCounts(wxThreadEvent& event, std::int64_t total, std::int64_t done);
DownloadCounts GetDownloadCounts(const wxThreadEvent& event);

// What a signed patch must match. With keys Absent the MD5 alone applies.
struct PatchTrust {
    TrustedKeys keys;
    std::string version; // announced by the service
    std::string fromMd5; // the installed game's digest the version check sent
};

struct DownloadOptions {
    // CA bundle for https addresses; empty: libcurl's default trust store.
    wxString caBundlePath;
    // Progress events are coalesced to at most one per interval.
    long progressIntervalMilliseconds = 16;
    PatchTrust trust;
};

class FileDownLoadThread : public WorkerThread {
public:
    // folder: the updater's download folder; the patch goes into its own
    // private folder below it (updater/patchfolder.h).
    FileDownLoadThread(std::shared_ptr<WorkerChannel> channel, const wxString& address,
                       const wxString& folder, const wxString& expectedMd5,
                       const DownloadOptions& options = DownloadOptions());

protected:
    ExitCode Entry() override;

private:
    class Transfer;
    // Fetches and checks the signature file; false (with the failure
    // recorded) when the patch must not be fetched.
    bool FetchSignature(CheckedSignature& checked);
    // Receives the patch and checks it; the verified patch, or null with
    // the failure recorded.
    std::shared_ptr<DownloadedPatch> FetchPatch(const wxString& patchFolder, const CheckedSignature* checked,
                                                Transfer& transfer);
    void SendProgress(std::int64_t total, std::int64_t done, bool force);
    void SendFinished(std::int64_t total, std::int64_t done, std::shared_ptr<DownloadedPatch> patch);
    // Records the failure for the finished event.
    void Fail(int code, const wxString& message, const char* logText);

    wxString m_address;
    wxString m_folder;
    wxString m_expectedMd5;
    DownloadOptions m_options;
    int m_errorCode = 0;
    wxString m_errorMessage;
    std::chrono::steady_clock::time_point m_lastProgress;
};
