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
// Bad networks: a transfer cut short keeps what it received (in the patch's
// folder, with a record beside it: updater/patchtransfer.h) and goes on with
// a range request, on the same server after a cut that brought bytes, on the
// next announced address after a failure without any, and after a growing
// wait once every address failed; the waits are the retry budget. The part
// also stays when the window closes or the program ends, for the next start.
// Only a failed verification removes it.
//
// Events to the window (wxThreadEvent, through the worker's channel; see
// client/worker.h):
//   ID_DOWNLOAD_PROGRESS_EVENT  GetDownloadCounts(): announced total (-1
//                               unknown) and bytes so far; the report's
//                               state is kProgressJumped when the count
//                               jumped (a kept part taken up, a start over)
//                               instead of growing by bytes received
//   ID_DOWNLOAD_NOTICE_EVENT    GetString(): a line for the window's log (a
//                               retry, a change of server, a start over)
//   ID_DOWNLOAD_FINISHED_EVENT  the same, GetString() = saved path or empty
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <wx/arrstr.h>
#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include "common/errorcodes.h"
#include "common/patchsignature.h"
#include "client/worker.h"
#include "updater/patchfolder.h"
#include "updater/patchsink.h"
#include "updater/patchtransfer.h"

enum { ID_DOWNLOAD_PROGRESS_EVENT = 6003, ID_DOWNLOAD_FINISHED_EVENT = 6004, ID_DOWNLOAD_NOTICE_EVENT = 6008 };
// The progress report's state when the count did not grow by received bytes.
constexpr int kProgressJumped = 1;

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
    // The other announced addresses, tried in this order after the first.
    wxArrayString mirrors;
    // The waits before each new round over all addresses, once a round
    // brought no byte; their number is the retry budget.
    std::vector<long> retryWaitsMilliseconds{4000, 8000, 16000, 32000};
    // No byte for this long cuts a transfer.
    long stallSeconds = 30;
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
    // How the transfers over all addresses ended.
    enum class TransferEnd { Whole, Cancelled, GaveUp };
    // Checks the address, the keys and the folder; false when the failure
    // is recorded and sent.
    bool Prepare(std::shared_ptr<platform::PrivateFolder>& patchFolder);
    // Fetches and checks the signature file, from each address in turn
    // until one answers; false (with the failure recorded) when the patch
    // must not be fetched.
    bool FetchSignature(CheckedSignature& checked);
    bool CheckSignatureText(const ReceiveOutcome outcome, const wxString& address, const std::string& text,
                            bool oversized, CheckedSignature& checked);
    // The patch's transfers, with resumes, retries and the other addresses.
    TransferEnd RunTransfers(PatchTransfer& transfer);
    // After an attempt that ended with nothing new: the next address, or
    // the wait before the next round; false when the budget is spent.
    bool NextAddress(std::size_t& index, std::vector<bool>& refused, std::size_t& failures, std::size_t& round,
                     bool& cancelled);
    // Checks the whole file; the verified patch, or null with the failure
    // recorded.
    std::shared_ptr<DownloadedPatch> Verify(PatchTransfer& transfer, const CheckedSignature* checked);
    void SendProgress(std::int64_t total, std::int64_t done, bool force, bool jumped = false);
    // A line for the window's log.
    void SendNotice(const wxString& text);
    void SendFinished(std::int64_t total, std::int64_t done, std::shared_ptr<DownloadedPatch> patch);
    // Records the failure for the finished event.
    void Fail(int code, const wxString& message, const char* logText);

    std::vector<wxString> m_addresses; // the first pick, then the mirrors
    wxString m_address;
    wxString m_folder;
    wxString m_expectedMd5;
    DownloadOptions m_options;
    int m_errorCode = 0;
    wxString m_errorMessage;
    std::chrono::steady_clock::time_point m_lastProgress;
};
