#pragma once
// Downloads one patch file for the updater window. The worker streams the
// body into a temporary file in the destination folder while it digests the
// bytes, so memory use does not grow with the patch; the file gets its final
// name only after the size check. Plain "http:" addresses go through the
// toolkit's URL stream, "https:" addresses through libcurl with peer and
// host verification.
//
// Events to the window (wxThreadEvent, through the worker's channel; see
// client/worker.h):
//   ID_DOWNLOAD_PROGRESS_EVENT  GetDownloadCounts(): announced total (-1
//                               unknown) and bytes so far
//   ID_DOWNLOAD_FINISHED_EVENT  the same, GetString() = saved path or empty
// Both carry the kit's WorkerReport payload (GetWorkerReport()): total and
// count in 64 bits (a long has 32 bits on Windows, so GetInt() and
// GetExtraLong(), still set and clamped, cannot carry a patch of 2 GiB or
// more), the saved path as its text, and on failure the error code and text
// for the last-error record, which only the window writes. A revoked download stops at its next piece and
// reports nothing.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include <openssl/evp.h>
#include <wx/event.h>
#include <wx/file.h>
#include <wx/string.h>
#include <wx/thread.h>

#include "common/errorcodes.h"
#include "client/worker.h"

enum { ID_DOWNLOAD_PROGRESS_EVENT = 6003, ID_DOWNLOAD_FINISHED_EVENT = 6004 };

// Last-error codes of a download.
enum DownloadError {
    DOWNLOAD_BAD_ADDRESS = kErrorDownloadBadAddress, // message: the address
    DOWNLOAD_NO_STREAM = kErrorDownloadNoStream,
    DOWNLOAD_SIZE_MISMATCH = kErrorDownloadSizeMismatch,
    DOWNLOAD_NOT_SAVED = kErrorDownloadNotSaved,
    DOWNLOAD_DIGEST_MISMATCH = kErrorDownloadDigestMismatch, // message: "expected != computed"
};

// Removes the temporary files of downloads still running. The updater calls
// it at its end, after waiting for its workers, so that no partial patch
// outlives the program even when a worker is stuck in a read.
void RemoveUnfinishedDownloads();

// Where the downloaded bytes go: a temporary file in the destination folder
// and an incremental MD5. The temporary file is removed unless it was moved
// to its final name.
// The file and the digest of one download. Bytes are gathered in 1 MiB
// buffers; a helper thread digests and writes each full buffer while the
// download fills the other, so hashing does not hold up the network reads.
class PatchFileSink {
public:
    explicit PatchFileSink(const wxString& folder);
    ~PatchFileSink();
    PatchFileSink(const PatchFileSink&) = delete;
    PatchFileSink& operator=(const PatchFileSink&) = delete;

    bool IsOpen() const { return m_file.IsOpened(); }
    bool Write(const void* bytes, std::size_t length);
    // Writes what is buffered, closes the file and finishes the digest
    // (lower-case hexadecimal).
    bool Finish(wxString& digest);
    // Renames the finished file (replacing an older one of that name).
    bool MoveTo(const wxString& path);
    void Discard();

private:
    // Hands the filled buffer to the helper thread (after it is done with
    // the previous one); false once a write or the digest failed.
    bool Flush();
    bool WaitUntilFlushed();
    void StopFlusher();
    void FlushLoop(); // the helper thread

    wxString m_tempPath;
    wxFile m_file;
    EVP_MD_CTX* m_md5 = nullptr;
    std::unique_ptr<char[]> m_buffer; // being filled by Write()
    std::unique_ptr<char[]> m_spare;  // being digested and written, or free
    std::size_t m_buffered = 0;
    bool m_moved = false;

    std::thread m_flusher;
    std::mutex m_flushMutex;
    std::condition_variable m_flushCondition;
    const char* m_pending = nullptr; // guarded by m_flushMutex
    std::size_t m_pendingLength = 0;
    bool m_flushFailed = false;
    bool m_stopFlusher = false;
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

// The part of the address after its last "/" or "\" (query text included).
wxString PatchFileNameFromAddress(const wxString& address);
// False for names that would not name a file inside the folder: empty, ".",
// "..".
bool IsPlainFileName(const wxString& name);

struct DownloadOptions {
    // CA bundle for https addresses; empty: libcurl's default trust store.
    wxString caBundlePath;
    // Progress events are coalesced to at most one per interval.
    long progressIntervalMilliseconds = 16;
};

struct CurlTransferContext;
std::size_t CurlWriteToTransfer(char*, std::size_t, std::size_t, void*);

class FileDownLoadThread : public WorkerThread {
public:
    FileDownLoadThread(std::shared_ptr<WorkerChannel> channel, const wxString& address,
                       const wxString& folder, const wxString& expectedMd5,
                       const DownloadOptions& options = DownloadOptions());

protected:
    ExitCode Entry() override;

private:
    struct Transfer;
    // Fills the sink; false when no readable stream could be opened.
    bool ReceiveHttp(Transfer& transfer);
    bool ReceiveHttps(Transfer& transfer);
    // Takes one piece of the body; false asks the source to stop.
    bool Accept(Transfer& transfer, const void* bytes, std::size_t length);
    void AnnounceTotal(Transfer& transfer, std::int64_t total);
    void SendProgress(const Transfer& transfer, bool force);
    void SendFinished(std::int64_t total, std::int64_t done, const wxString& path);
    // Records the failure for the finished event.
    void Fail(int code, const wxString& message, const char* logText);

    wxString m_address;
    wxString m_folder;
    wxString m_expectedMd5;
    DownloadOptions m_options;
    int m_errorCode = 0;
    wxString m_errorMessage;

    friend std::size_t CurlWriteToTransfer(char*, std::size_t, std::size_t, void*);
    friend struct CurlTransferContext;
};

// The status line of a running download (ShowProgress): the Byte form below
// 1 MiB, the KB form from 1 MiB and the MB form from 100 MiB.
wxString FormatDownloadProgress(std::int64_t total, std::int64_t done, const wxString& speedText);
// "[%.2fMB/s]" of the bytes received during the last speed window.
wxString FormatDownloadSpeed(std::int64_t bytes);
// The gauge position for done of total; 0 while the total is not known.
int DownloadGaugeValue(int range, std::int64_t total, std::int64_t done);
