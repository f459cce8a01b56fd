#include "updater/filedownload.h"

#include <algorithm>
#include <climits>
#include <functional>

#include <wx/filefn.h>
#include <wx/filename.h>

#include "common/logging.h"
#include "updater/patchtransport.h"

namespace {
constexpr const char* kFileDownloadUnit = "filedownload";
constexpr const char* kEntry = "FileDownLoadThread::Entry";

// Takes the signature file, up to the largest one accepted.
class SignatureReceiver : public BodyReceiver {
public:
    bool Begin(const ResponseInfo& response) override
    {
        // Refuses by the announced size before any body arrives. An announcement that is absent or
        // too low passes here, so Accept counts the bytes as well.
        oversized = response.fullSize > static_cast<std::int64_t>(kMaxSignatureFileBytes);
        return !oversized;
    }
    // Without a callback the transfer simply goes on.
    bool KeepGoing() override { return !keepGoing || keepGoing(); }
    bool Accept(const void* bytes, std::size_t length) override
    {
        // Tested before the append, so text never grows past the limit; a chunk that would cross
        // it is dropped whole. The flag lets CheckSignatureText tell this stop from a broken
        // connection.
        if (text.size() + length > kMaxSignatureFileBytes) {
            oversized = true;
            return false;
        }
        text.append(static_cast<const char*>(bytes), length);
        return true;
    }
    std::string text;
    bool oversized = false;
    std::function<bool()> keepGoing;
};
} // namespace

FileDownLoadThread::FileDownLoadThread(std::shared_ptr<WorkerChannel> channel, const wxString& address,
                                       const wxString& folder, const wxString& expectedMd5,
                                       const DownloadOptions& options)
    : WorkerThread(std::move(channel), ID_DOWNLOAD_FINISHED_EVENT, 0),
      m_address(address),
      m_folder(folder),
      m_expectedMd5(expectedMd5),
      m_options(options)
{
    // The first address goes in unchecked because Prepare tests it before any transfer. The list
    // is therefore never empty, and index 0 is valid in RunTransfers. Mirrors equal to the first
    // address or not downloadable are left out.
    m_addresses.push_back(address);
    for (const wxString& mirror : options.mirrors) {
        if (mirror != address && IsDownloadableAddress(mirror))
            m_addresses.push_back(mirror);
    }
}

// Runs on the worker thread.
wxThread::ExitCode FileDownLoadThread::Entry()
{
    std::shared_ptr<platform::PrivateFolder> patchFolder;
    if (!Prepare(patchFolder))
        return nullptr;
    CheckedSignature checked;
    const bool signedPatch = m_options.trust.keys.state == TrustedKeys::State::Loaded;
    if (signedPatch && !FetchSignature(checked)) {
        if (!IsRevoked()) {
            RemovePatchFolder(*patchFolder);
            SendFinished(0, 0, nullptr);
        }
        return nullptr;
    }
    PatchTransfer::Hooks hooks;
    hooks.keepGoing = [this] { return !IsRevoked(); };
    hooks.progress = [this](std::int64_t total, std::int64_t done, bool jumped) {
        SendProgress(total, done, jumped, jumped);
    };
    hooks.notice = [this](const wxString& text) { SendNotice(text); };
    PatchTransfer transfer(patchFolder, m_expectedMd5, signedPatch ? checked.binding.size : -1, signedPatch,
                           std::move(hooks));
    if (transfer.TakeUpKeptPart() > 0)
        SendNotice(wxS("前回のダウンロードの続きから再開します。"));

    const TransferEnd end = RunTransfers(transfer);
    if (end == TransferEnd::Cancelled) {
        transfer.Keep(); // nobody listens any more; the part stays for the next start
        return nullptr;
    }
    std::shared_ptr<DownloadedPatch> patch;
    if (end == TransferEnd::Whole) {
        patch = Verify(transfer, signedPatch ? &checked : nullptr);
        if (!patch) {
            transfer.sink.reset();
            RemovePatchFolder(*patchFolder); // refused: nothing of it stays
        }
    } else if (transfer.done > 0 && end == TransferEnd::GaveUp) {
        Fail(DOWNLOAD_SIZE_MISMATCH, wxString(), "Download is Faild.");
        transfer.Keep(); // the next start goes on from here
    } else {
        Fail(transfer.opened ? DOWNLOAD_SIZE_MISMATCH : DOWNLOAD_NO_STREAM, wxString(), "Download is Faild.");
        transfer.sink.reset();
        RemovePatchFolder(*patchFolder);
    }
    SendFinished(transfer.total, patch || m_errorCode == DOWNLOAD_DIGEST_MISMATCH ? transfer.done : 0, patch);
    return nullptr;
}

bool FileDownLoadThread::Prepare(std::shared_ptr<platform::PrivateFolder>& patchFolder)
{
    if (!IsDownloadableAddress(m_address)) {
        VELTRA_LOG_STATUS(kFileDownloadUnit, kEntry, "bad url.");
        m_errorCode = DOWNLOAD_BAD_ADDRESS;
        m_errorMessage = m_address;
        SendFinished(0, 0, nullptr);
        return false;
    }
    const TrustedKeys& keys = m_options.trust.keys;
    if (keys.state == TrustedKeys::State::Unreadable) {
        Fail(DOWNLOAD_SIGNATURE_REFUSED, wxString::FromUTF8(keys.reason), "No trusted keys: every patch is refused.");
        VELTRA_LOG_STATUS(kFileDownloadUnit, kEntry, "%s", wxString::FromUTF8(keys.reason));
        SendFinished(0, 0, nullptr);
        return false;
    }
    wxString error;
    if (!PreparePatchFolder(m_folder, m_expectedMd5, patchFolder, error)) {
        Fail(DOWNLOAD_NOT_SAVED, wxString(), "File Save is Faild.");
        VELTRA_LOG_STATUS(kFileDownloadUnit, kEntry, "%s", error);
        SendFinished(0, 0, nullptr);
        return false;
    }
    return true;
}

// Asks the addresses in order until one gives a complete answer or the receiver stops the
// transfer. A complete signature that then fails its check is final: the remaining addresses are
// not tried. The outcome and address handed to the check are those of the last attempt.
bool FileDownLoadThread::FetchSignature(CheckedSignature& checked)
{
    ReceiveOutcome outcome = ReceiveOutcome::Unreachable;
    wxString address;
    SignatureReceiver signature;
    for (const wxString& patchAddress : m_addresses) {
        // A fresh receiver for each address, so that half a signature from one server is never
        // joined to the text of the next.
        signature = SignatureReceiver();
        signature.keepGoing = [this] { return !IsRevoked(); };
        address = wxString::FromUTF8(SignatureAddressFor(patchAddress.utf8_string()));
        ReceiveRequest request;
        request.address = address;
        request.caBundlePath = m_options.caBundlePath;
        request.stallSeconds = m_options.stallSeconds;
        outcome = ReceiveBody(request, signature);
        if (outcome == ReceiveOutcome::Complete || outcome == ReceiveOutcome::Stopped || IsRevoked())
            break;
    }
    if (IsRevoked())
        return false;
    return CheckSignatureText(outcome, address, signature.text, signature.oversized, checked);
}

// The order of the branches matters. An oversized file also ends without Complete, so it has to be
// recognised before the general connection failure, or it would be reported as DOWNLOAD_NO_STREAM
// instead of a refused signature.
bool FileDownLoadThread::CheckSignatureText(const ReceiveOutcome outcome, const wxString& address,
                                            const std::string& text, bool oversized, CheckedSignature& checked)
{
    std::string reason;
    if (outcome == ReceiveOutcome::Refused)
        reason = "no signature at " + address.utf8_string();
    else if (oversized)
        reason = "the signature file is larger than " + std::to_string(kMaxSignatureFileBytes) + " bytes";
    else if (outcome != ReceiveOutcome::Complete) {
        Fail(DOWNLOAD_NO_STREAM, wxString(), "Download is Faild.");
        return false;
    } else if (CheckPatchSignature(text, m_options.trust.keys.keys, m_options.trust.version,
                                   m_options.trust.fromMd5, checked, reason))
        return true;
    Fail(DOWNLOAD_SIGNATURE_REFUSED, wxString::FromUTF8(reason), "Signature is refused.");
    VELTRA_LOG_STATUS(kFileDownloadUnit, kEntry, "%s", wxString::FromUTF8(reason));
    return false;
}

// Repeats attempts until the file is whole, the worker is revoked or the retry budget is spent. An
// attempt that gained bytes is continued at the same address; one that gained none goes through
// NextAddress. Whole means only that Verify should judge the result, not that the file is good.
FileDownLoadThread::TransferEnd FileDownLoadThread::RunTransfers(PatchTransfer& transfer)
{
    constexpr int kMaxStartsOver = 3;
    std::vector<bool> refused(m_addresses.size(), false);
    std::size_t index = 0, failures = 0, round = 0;
    int startsOver = 0;
    // Bytes count as progress only past the furthest point reached: a
    // server that starts over each time and breaks off gets nowhere.
    std::int64_t furthest = transfer.done;
    for (;;) {
        // A kept part may already be the whole file (the last run ended
        // before it was checked).
        if (transfer.IsWhole() && transfer.sink)
            return TransferEnd::Whole;
        long status = 0;
        const ReceiveOutcome outcome = ReceiveBody(
            transfer.NextRequest(m_addresses[index], m_options.caBundlePath, m_options.stallSeconds), transfer,
            &status);
        if (transfer.cancelled)
            return TransferEnd::Cancelled;
        // Ending these as Whole rather than GaveUp sends them to Verify, which picks the matching
        // error code, and makes Entry remove the folder instead of keeping the part.
        if (transfer.sizeRefused || transfer.writeFailed)
            return TransferEnd::Whole; // checked and refused as a whole
        // A body that completes short of a known total is not whole and is handled below like a
        // cut connection.
        if (outcome == ReceiveOutcome::Complete && (transfer.total < 0 || transfer.IsWhole()))
            return TransferEnd::Whole;
        // Another file than the kept part, or a range the server cannot give.
        if ((transfer.changed || status == 416) && startsOver++ < kMaxStartsOver) {
            SendNotice(wxS("ファイルが更新されたため、最初からダウンロードし直します。"));
            transfer.StartOver();
            continue;
        }
        const bool advanced = transfer.attemptReceived > 0 && transfer.done > furthest;
        transfer.attemptReceived = 0;
        if (advanced) {
            furthest = transfer.done;
            // Only the failures of the current round are forgotten. Waits already used stay used
            // for the whole download.
            failures = 0; // bytes came: this server works, it only broke off
            SendNotice(wxS("接続が切れました。続きからダウンロードします。"));
            continue;
        }
        // The address is out for the rest of this download, later rounds included.
        if (outcome == ReceiveOutcome::Refused)
            refused[index] = true;
        bool cancelled = false;
        if (!NextAddress(index, refused, failures, round, cancelled))
            return cancelled ? TransferEnd::Cancelled : TransferEnd::GaveUp;
    }
}

// Picks where the next attempt goes, waiting first when a round is used up. With two addresses
// that never refuse and never deliver, and the default four waits, there are five rounds, ten
// attempts and 60 seconds of waiting before it returns false.
bool FileDownLoadThread::NextAddress(std::size_t& index, std::vector<bool>& refused, std::size_t& failures,
                                     std::size_t& round, bool& cancelled)
{
    const std::size_t count = m_addresses.size();
    std::size_t usable = 0;
    for (std::size_t i = 0; i < count; ++i)
        usable += refused[i] ? 0 : 1;
    if (usable == 0)
        return false; // every server said no: waiting changes nothing
    if (++failures < usable) {
        // Ends because at least one address is still usable.
        do
            index = (index + 1) % count;
        while (refused[index]);
        SendNotice(wxS("別のダウンロード先に切り替えます。"));
        return true;
    }
    // A whole round brought nothing: wait, then begin again with the first.
    const std::vector<long>& waits = m_options.retryWaitsMilliseconds;
    if (round >= waits.size())
        return false;
    // round is advanced first, so the first notice reads 1/4 with the default waits. Seconds are
    // rounded up: 1500 ms is shown as 2.
    const long wait = waits[round++];
    SendNotice(wxString::Format(wxS("サーバーに接続できません。%ld秒後に再試行します。(%zu/%zu)"),
                                (wait + 999) / 1000, round, waits.size()));
    // The wait ends early when the worker is revoked. The flag separates that from a spent budget,
    // since both return false.
    if (Channel()->WaitFor(std::chrono::milliseconds(wait))) {
        cancelled = true;
        return false;
    }
    failures = 0;
    index = 0;
    while (refused[index])
        ++index;
    return true;
}

std::shared_ptr<DownloadedPatch> FileDownLoadThread::Verify(PatchTransfer& transfer,
                                                            const CheckedSignature* checked)
{
    VELTRA_LOG_STATUS(kFileDownloadUnit, kEntry, "Downloaded %lld bytes", static_cast<long long>(transfer.done));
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
    VELTRA_LOG_STATUS(kFileDownloadUnit, kEntry, "Download is Succsess.");

    // An empty body never opened a file; make one now so it can be checked.
    if (!transfer.sink)
        transfer.sink = std::make_unique<PatchFileSink>(*transfer.Folder(), kPatchFileName, checked != nullptr);
    wxString md5;
    PatchDigest digest{};
    if (!transfer.sink->Finish(md5, checked ? &digest : nullptr)) {
        Fail(DOWNLOAD_NOT_SAVED, wxString(), "File Save is Faild.");
        VELTRA_LOG_STATUS(kFileDownloadUnit, kEntry, "%s", transfer.sink->LastError());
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
    VELTRA_LOG_STATUS(kFileDownloadUnit, kEntry, "File Save is Succsess.");
    std::string ignored;
    transfer.Folder()->RemoveFile(kPartialRecordName, ignored);
    return std::make_shared<DownloadedPatch>(transfer.sink->TakeFile(), transfer.Folder());
}

void FileDownLoadThread::SendProgress(std::int64_t total, std::int64_t done, bool force, bool jumped)
{
    const auto now = std::chrono::steady_clock::now();
    // Reports inside the interval are dropped, not queued. With 16 ms, reports at 0, 5 and 17 ms
    // send the first and the third. A forced report also restarts the interval.
    if (!force && now - m_lastProgress < std::chrono::milliseconds(m_options.progressIntervalMilliseconds))
        return;
    m_lastProgress = now;
    wxThreadEvent event(wxEVT_THREAD, ID_DOWNLOAD_PROGRESS_EVENT);
    WorkerReport report;
    report.total = total;
    report.count = done;
    report.state = jumped ? kProgressJumped : 0;
    SetDownloadReport(event, report);
    PostReport(event, std::move(report));
}

void FileDownLoadThread::SendNotice(const wxString& text)
{
    VELTRA_LOG_STATUS(kFileDownloadUnit, kEntry, "%s", text);
    wxThreadEvent event(wxEVT_THREAD, ID_DOWNLOAD_NOTICE_EVENT);
    WorkerReport report;
    report.text = text;
    event.SetString(text);
    SetWorkerReport(event, report);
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
    // The path has to be read before the next line moves the patch away.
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
    VELTRA_LOG_STATUS(kFileDownloadUnit, kEntry, "%s", logText);
}

// ---------------------------------------------------------------------------

void SetDownloadReport(wxThreadEvent& event, const WorkerReport& report)
{
    // The event's own fields may be too narrow: a total of 5368709120 bytes is stored as
    // 2147483647. The exact values travel in the payload, so readers should use GetDownloadCounts.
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
    // Reads the payload, not the clamped integer and long.
    const WorkerReport report = GetWorkerReport(event);
    return DownloadCounts{report.total, report.count};
}

