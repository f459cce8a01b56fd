#include "updater/filedownload.h"

#include <algorithm>
#include <climits>

#include "common/logging.h"
#include "updater/patchtransport.h"

namespace {
constexpr const char* kUnit = "filedownload";
constexpr const char* kEntry = "FileDownLoadThread::Entry";

// Takes the signature file, up to the largest one accepted.
class SignatureReceiver : public BodyReceiver {
public:
    bool Begin(std::int64_t total) override
    {
        oversized = total > static_cast<std::int64_t>(kMaxSignatureFileBytes);
        return !oversized;
    }
    bool Accept(const void* bytes, std::size_t length) override
    {
        if (text.size() + length > kMaxSignatureFileBytes) {
            oversized = true;
            return false;
        }
        text.append(static_cast<const char*>(bytes), length);
        return true;
    }
    std::string text;
    bool oversized = false;
};
} // namespace

// Takes the patch's body into the sink, reporting progress; stops when the
// window stopped listening, a write failed or the length differs from the
// signed one.
class FileDownLoadThread::Transfer : public BodyReceiver {
public:
    Transfer(FileDownLoadThread& worker, const wxString& path, std::int64_t signedSize, bool signedPatch)
        : m_worker(worker), m_path(path), m_signedSize(signedSize), m_signedPatch(signedPatch)
    {
    }

    bool Begin(std::int64_t announced) override
    {
        opened = true;
        total = announced;
        VELTRA_LOG_STATUS(kUnit, kEntry, "Start Download %lld bytes", static_cast<long long>(total));
        if (m_signedSize >= 0 && total >= 0 && total != m_signedSize) {
            sizeRefused = true;
            return false;
        }
        sink = std::make_unique<PatchFileSink>(m_path, m_signedPatch);
        writeFailed = !sink->IsOpen();
        return !writeFailed;
    }
    bool Accept(const void* bytes, std::size_t length) override
    {
        if (m_worker.IsRevoked()) {
            cancelled = true;
            return false;
        }
        if (!sink || !sink->Write(bytes, length)) {
            writeFailed = true;
            return false;
        }
        done += static_cast<std::int64_t>(length);
        if (m_signedSize >= 0 && done > m_signedSize) {
            sizeRefused = true;
            return false;
        }
        m_worker.SendProgress(total, done, false);
        return true;
    }

    std::int64_t total = -1;
    std::int64_t done = 0;
    bool opened = false;
    bool cancelled = false;
    bool writeFailed = false;
    bool sizeRefused = false;
    std::unique_ptr<PatchFileSink> sink;

private:
    FileDownLoadThread& m_worker;
    wxString m_path;
    std::int64_t m_signedSize;
    bool m_signedPatch;
};

FileDownLoadThread::FileDownLoadThread(std::shared_ptr<WorkerChannel> channel, const wxString& address,
                                       const wxString& folder, const wxString& expectedMd5,
                                       const DownloadOptions& options)
    : WorkerThread(std::move(channel), ID_DOWNLOAD_FINISHED_EVENT, 0),
      m_address(address),
      m_folder(folder),
      m_expectedMd5(expectedMd5),
      m_options(options)
{
}

// Runs on the worker thread.
wxThread::ExitCode FileDownLoadThread::Entry()
{
    if (!IsDownloadableAddress(m_address)) {
        VELTRA_LOG_STATUS(kUnit, kEntry, "bad url.");
        m_errorCode = DOWNLOAD_BAD_ADDRESS;
        m_errorMessage = m_address;
        SendFinished(0, 0, nullptr);
        return nullptr;
    }
    const TrustedKeys& keys = m_options.trust.keys;
    if (keys.state == TrustedKeys::State::Unreadable) {
        Fail(DOWNLOAD_SIGNATURE_REFUSED, wxString::FromUTF8(keys.reason), "Key file is unreadable.");
        SendFinished(0, 0, nullptr);
        return nullptr;
    }
    wxString patchFolder, error;
    if (!PreparePatchFolder(m_folder, m_expectedMd5, patchFolder, error)) {
        Fail(DOWNLOAD_NOT_SAVED, wxString(), "File Save is Faild.");
        VELTRA_LOG_STATUS(kUnit, kEntry, "%s", error);
        SendFinished(0, 0, nullptr);
        return nullptr;
    }
    CheckedSignature checked;
    const bool signedPatch = keys.state == TrustedKeys::State::Loaded;
    if (signedPatch && !FetchSignature(checked)) {
        RemovePatchFolder(patchFolder);
        SendFinished(0, 0, nullptr);
        return nullptr;
    }
    Transfer transfer(*this, patchFolder + wxFILE_SEP_PATH + kPatchFileName,
                      signedPatch ? checked.binding.size : -1, signedPatch);
    std::shared_ptr<DownloadedPatch> patch = FetchPatch(patchFolder, signedPatch ? &checked : nullptr, transfer);
    if (transfer.cancelled)
        return nullptr; // nobody listens any more; the partial file went with the sink
    if (!patch)
        RemovePatchFolder(patchFolder); // refused or failed: nothing of it stays
    SendFinished(transfer.total, patch || m_errorCode == DOWNLOAD_DIGEST_MISMATCH ? transfer.done : 0, patch);
    return nullptr;
}

bool FileDownLoadThread::FetchSignature(CheckedSignature& checked)
{
    const wxString address = wxString::FromUTF8(SignatureAddressFor(m_address.utf8_string()));
    SignatureReceiver signature;
    const ReceiveOutcome outcome = ReceiveBody(address, m_options.caBundlePath, signature);
    if (outcome == ReceiveOutcome::Unreachable) {
        Fail(DOWNLOAD_NO_STREAM, wxString(), "Download is Faild.");
        return false;
    }
    std::string reason;
    if (outcome == ReceiveOutcome::Refused)
        reason = "no signature at " + address.utf8_string();
    else if (signature.oversized)
        reason = "the signature file is larger than " + std::to_string(kMaxSignatureFileBytes) + " bytes";
    else if (IsRevoked())
        return false;
    else if (CheckPatchSignature(signature.text, m_options.trust.keys.keys, m_options.trust.version,
                                 m_options.trust.fromMd5, checked, reason))
        return true;
    Fail(DOWNLOAD_SIGNATURE_REFUSED, wxString::FromUTF8(reason), "Signature is refused.");
    VELTRA_LOG_STATUS(kUnit, kEntry, "%s", wxString::FromUTF8(reason));
    return false;
}

std::shared_ptr<DownloadedPatch> FileDownLoadThread::FetchPatch(const wxString& patchFolder,
                                                                const CheckedSignature* checked, Transfer& transfer)
{
    const ReceiveOutcome outcome = ReceiveBody(m_address, m_options.caBundlePath, transfer);
    if (transfer.cancelled)
        return nullptr;
    if (outcome != ReceiveOutcome::Received) {
        Fail(DOWNLOAD_NO_STREAM, wxString(), "Download is Faild.");
        return nullptr;
    }
    VELTRA_LOG_STATUS(kUnit, kEntry, "Downloaded %lld bytes", static_cast<long long>(transfer.done));
    SendProgress(transfer.total, transfer.done, true);
    if (transfer.sizeRefused) {
        Fail(DOWNLOAD_SIGNATURE_REFUSED, wxS("the length differs from the signed size"), "Signature is refused.");
        return nullptr;
    }
    if (transfer.writeFailed) {
        Fail(DOWNLOAD_NOT_SAVED, wxString(), "File Save is Faild.");
        return nullptr;
    }
    if (transfer.done != transfer.total) {
        Fail(DOWNLOAD_SIZE_MISMATCH, wxString(), "Download is Faild.");
        return nullptr;
    }
    VELTRA_LOG_STATUS(kUnit, kEntry, "Download is Succsess.");

    // An empty body never opened a file; make one now so it can be checked.
    if (!transfer.sink)
        transfer.sink = std::make_unique<PatchFileSink>(patchFolder + wxFILE_SEP_PATH + kPatchFileName, checked);
    wxString md5;
    PatchDigest digest{};
    if (!transfer.sink->Finish(md5, checked ? &digest : nullptr)) {
        Fail(DOWNLOAD_NOT_SAVED, wxString(), "File Save is Faild.");
        VELTRA_LOG_STATUS(kUnit, kEntry, "%s", transfer.sink->LastError());
        return nullptr;
    }
    // An empty expected digest matches nothing: an unannounced patch never runs.
    if (m_expectedMd5.empty() || m_expectedMd5 != md5) {
        Fail(DOWNLOAD_DIGEST_MISMATCH, m_expectedMd5 + wxS(" != ") + md5, "File Save is Unmatch MD5.");
        return nullptr;
    }
    std::string reason;
    if (checked && !VerifyPatchDigest(*checked, digest, transfer.done, reason)) {
        Fail(DOWNLOAD_SIGNATURE_REFUSED, wxString::FromUTF8(reason), "Signature is refused.");
        return nullptr;
    }
    VELTRA_LOG_STATUS(kUnit, kEntry, "File Save is Succsess.");
    return std::make_shared<DownloadedPatch>(transfer.sink->TakeFile(), patchFolder);
}

void FileDownLoadThread::SendProgress(std::int64_t total, std::int64_t done, bool force)
{
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - m_lastProgress < std::chrono::milliseconds(m_options.progressIntervalMilliseconds))
        return;
    m_lastProgress = now;
    wxThreadEvent event(wxEVT_THREAD, ID_DOWNLOAD_PROGRESS_EVENT);
    WorkerReport report;
    report.total = total;
    report.count = done;
    SetDownloadReport(event, report);
    PostReport(event, std::move(report));
}

void FileDownLoadThread::SendFinished(std::int64_t total, std::int64_t done, std::shared_ptr<DownloadedPatch> patch)
{
    wxThreadEvent event(wxEVT_THREAD, ID_DOWNLOAD_FINISHED_EVENT);
    WorkerReport report;
    report.total = total;
    report.count = done;
    report.errorCode = m_errorCode;
    report.errorText = m_errorMessage;
    report.text = patch ? patch->Path() : wxString();
    report.handover = std::move(patch);
    SetDownloadReport(event, report);
    PostReport(event, std::move(report));
}

void FileDownLoadThread::Fail(int code, const wxString& message, const char* logText)
{
    // Sent with the finished event: the window, not this thread, writes the
    // last-error record, and only while it still waits for this download.
    m_errorCode = code;
    m_errorMessage = message;
    VELTRA_LOG_STATUS(kUnit, kEntry, "%s", logText);
}

// ---------------------------------------------------------------------------

void SetDownloadReport(wxThreadEvent& event, const WorkerReport& report)
{
    event.SetInt(static_cast<int>(std::clamp<std::int64_t>(report.total, INT_MIN, INT_MAX)));
    event.SetExtraLong(static_cast<long>(std::clamp<std::int64_t>(report.count, LONG_MIN, LONG_MAX)));
    event.SetString(report.text);
    SetWorkerReport(event, report);
}

void SetDownloadCounts(wxThreadEvent& event, std::int64_t total, std::int64_t done)
{
    WorkerReport report;
    report.total = total;
    report.count = done;
    SetDownloadReport(event, report);
}

DownloadCounts GetDownloadCounts(const wxThreadEvent& event)
{
    const WorkerReport report = GetWorkerReport(event);
    return DownloadCounts{report.total, report.count};
}

