#include "updater/filedownload.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <set>
#include <string>

#include <curl/curl.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/protocol/http.h>
#include <wx/uri.h>
#include <wx/url.h>

#include "common/hex.h"
#include "common/logging.h"

namespace {
constexpr std::size_t kChunkBytes = 4095;
// Writes reach the disk in pieces of this size rather than chunk by chunk.
constexpr std::size_t kWriteBufferBytes = 1u << 20;
constexpr const char* kUnit = "filedownload";
constexpr const char* kEntry = "FileDownLoadThread::Entry";

bool IsHttpsAddress(const wxString& address)
{
    return address.Lower().StartsWith(wxS("https://"));
}

bool IsParsableHttpsAddress(const wxString& address)
{
    wxURI uri;
    return uri.Create(address) && uri.HasServer() && !uri.GetServer().empty();
}

bool IsParsableUrl(const wxString& address)
{
    wxURL url(address);
    return url.GetError() == wxURL_NOERR;
}

wxString JoinFolderAndName(wxString folder, const wxString& name)
{
    if (folder.empty() || !wxFileName::IsPathSeparator(folder.Last()))
        folder += wxFILE_SEP_PATH;
    return folder + name;
}

// The temporary files of the downloads that run now. Never destroyed: a
// worker stuck past the program's end may still leave.
struct UnfinishedDownloads {
    std::mutex lock;
    std::set<std::string> paths; // UTF-8
};

UnfinishedDownloads& Unfinished()
{
    static auto* unfinished = new UnfinishedDownloads;
    return *unfinished;
}

void ForgetUnfinished(const wxString& path)
{
    UnfinishedDownloads& unfinished = Unfinished();
    std::lock_guard<std::mutex> hold(unfinished.lock);
    unfinished.paths.erase(path.utf8_string());
}

wxString HexDigest(const unsigned char* bytes, unsigned int length)
{
    return wxString::FromAscii(HexFromBytes(bytes, length).c_str());
}
} // namespace

// ---------------------------------------------------------------------------

void RemoveUnfinishedDownloads()
{
    UnfinishedDownloads& unfinished = Unfinished();
    std::lock_guard<std::mutex> hold(unfinished.lock);
    for (const std::string& path : unfinished.paths)
        wxRemoveFile(wxString::FromUTF8(path));
    unfinished.paths.clear();
}

// ---------------------------------------------------------------------------

PatchFileSink::PatchFileSink(const wxString& folder)
    : m_md5(EVP_MD_CTX_new()), m_buffer(new char[kWriteBufferBytes]), m_spare(new char[kWriteBufferBytes])
{
    m_tempPath = wxFileName::CreateTempFileName(JoinFolderAndName(folder, wxS(".veltra-download-")), &m_file);
    if (m_tempPath.empty() || !m_md5 || EVP_DigestInit_ex(m_md5, EVP_md5(), nullptr) != 1)
        m_file.Close();
    if (m_file.IsOpened())
        m_flusher = std::thread(&PatchFileSink::FlushLoop, this);
    if (!m_tempPath.empty()) {
        UnfinishedDownloads& unfinished = Unfinished();
        std::lock_guard<std::mutex> hold(unfinished.lock);
        unfinished.paths.insert(m_tempPath.utf8_string());
    }
}

PatchFileSink::~PatchFileSink()
{
    Discard();
    EVP_MD_CTX_free(m_md5);
}

bool PatchFileSink::Write(const void* bytes, std::size_t length)
{
    if (!m_file.IsOpened())
        return false;
    const char* from = static_cast<const char*>(bytes);
    while (length > 0) {
        const std::size_t room = kWriteBufferBytes - m_buffered;
        const std::size_t piece = std::min(room, length);
        std::copy(from, from + piece, m_buffer.get() + m_buffered);
        m_buffered += piece;
        from += piece;
        length -= piece;
        if (m_buffered == kWriteBufferBytes && !Flush())
            return false;
    }
    return true;
}

bool PatchFileSink::Flush()
{
    std::unique_lock<std::mutex> lock(m_flushMutex);
    m_flushCondition.wait(lock, [this] { return m_pending == nullptr; });
    if (m_flushFailed)
        return false;
    if (m_buffered == 0)
        return true;
    m_pending = m_buffer.get();
    m_pendingLength = m_buffered;
    // The helper now owns the filled buffer; go on filling the other one.
    std::swap(m_buffer, m_spare);
    m_buffered = 0;
    m_flushCondition.notify_all();
    return true;
}

bool PatchFileSink::WaitUntilFlushed()
{
    std::unique_lock<std::mutex> lock(m_flushMutex);
    m_flushCondition.wait(lock, [this] { return m_pending == nullptr; });
    return !m_flushFailed;
}

void PatchFileSink::StopFlusher()
{
    if (!m_flusher.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_flushMutex);
        m_stopFlusher = true;
    }
    m_flushCondition.notify_all();
    m_flusher.join();
}

void PatchFileSink::FlushLoop()
{
    std::unique_lock<std::mutex> lock(m_flushMutex);
    for (;;) {
        m_flushCondition.wait(lock, [this] { return m_pending != nullptr || m_stopFlusher; });
        if (m_pending == nullptr)
            return; // stopped with nothing left to write
        const char* bytes = m_pending;
        const std::size_t length = m_pendingLength;
        lock.unlock();
        const bool written =
            EVP_DigestUpdate(m_md5, bytes, length) == 1 && m_file.Write(bytes, length) == length;
        lock.lock();
        if (!written)
            m_flushFailed = true;
        m_pending = nullptr;
        m_flushCondition.notify_all();
    }
}

bool PatchFileSink::Finish(wxString& digest)
{
    if (!m_file.IsOpened())
        return false;
    const bool written = Flush() && WaitUntilFlushed();
    StopFlusher();
    const bool closed = m_file.Close();
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_md5, bytes, &length) != 1)
        return false;
    digest = HexDigest(bytes, length);
    return written && closed;
}

bool PatchFileSink::MoveTo(const wxString& path)
{
    if (m_moved || m_file.IsOpened() || m_tempPath.empty())
        return false;
    // A folder of that name is never replaced.
    if (wxDirExists(path) || !wxRenameFile(m_tempPath, path, true))
        return false;
    m_moved = true;
    ForgetUnfinished(m_tempPath);
    return true;
}

void PatchFileSink::Discard()
{
    StopFlusher();
    if (m_file.IsOpened())
        m_file.Close();
    if (!m_moved && !m_tempPath.empty() && wxFileExists(m_tempPath))
        wxRemoveFile(m_tempPath);
    if (!m_moved && !m_tempPath.empty())
        ForgetUnfinished(m_tempPath);
    m_moved = true;
}

// ---------------------------------------------------------------------------

wxString PatchFileNameFromAddress(const wxString& address)
{
    const size_t slash = address.find_last_of(wxS("/\\"));
    return slash == wxString::npos ? address : address.substr(slash + 1);
}

bool IsPlainFileName(const wxString& name)
{
    return !name.empty() && name != wxS(".") && name != wxS("..") &&
           name.find_first_of(wxS("/\\")) == wxString::npos;
}

// ---------------------------------------------------------------------------

struct FileDownLoadThread::Transfer {
    std::int64_t total = -1;
    std::int64_t done = 0;
    bool opened = false;
    bool cancelled = false;
    bool writeFailed = false;
    std::unique_ptr<PatchFileSink> sink;
    std::chrono::steady_clock::time_point lastProgress;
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
    const bool https = IsHttpsAddress(m_address);
    if (!(https ? IsParsableHttpsAddress(m_address) : IsParsableUrl(m_address))) {
        VELTRA_LOG_STATUS(kUnit, kEntry, "bad url.");
        m_errorCode = DOWNLOAD_BAD_ADDRESS;
        m_errorMessage = m_address;
        SendFinished(0, 0, wxString());
        return nullptr;
    }

    // Before each final report the sink goes, and with it any temporary file,
    // so the window never sees a finished download with a file still to go.
    Transfer transfer;
    const bool opened = https ? ReceiveHttps(transfer) : ReceiveHttp(transfer);
    if (transfer.cancelled) {
        // Nobody listens any more; the temporary file goes with the sink.
        return nullptr;
    }
    if (!opened) {
        Fail(DOWNLOAD_NO_STREAM, wxString(), "Download is Faild.");
        transfer.sink.reset();
        SendFinished(0, 0, wxString());
        return nullptr;
    }
    VELTRA_LOG_STATUS(kUnit, kEntry, "Downloaded %lld bytes", static_cast<long long>(transfer.done));
    SendProgress(transfer, true);

    if (transfer.writeFailed) {
        Fail(DOWNLOAD_NOT_SAVED, wxString(), "File Save is Faild.");
        transfer.sink.reset(); // the temporary file is gone before the window hears of the end
        SendFinished(transfer.total, 0, wxString());
        return nullptr;
    }
    if (transfer.done != transfer.total) {
        Fail(DOWNLOAD_SIZE_MISMATCH, wxString(), "Download is Faild.");
        transfer.sink.reset(); // the temporary file is gone before the window hears of the end
        SendFinished(transfer.total, 0, wxString());
        return nullptr;
    }
    VELTRA_LOG_STATUS(kUnit, kEntry, "Download is Succsess.");

    // An empty body never opened a file; make one now so it can be saved.
    if (!transfer.sink)
        transfer.sink = std::make_unique<PatchFileSink>(m_folder);
    wxString digest;
    const wxString name = PatchFileNameFromAddress(m_address);
    const wxString path = JoinFolderAndName(m_folder, name);
    const bool saved = transfer.sink->Finish(digest) && IsPlainFileName(name) && transfer.sink->MoveTo(path) &&
                       wxFileExists(path);
    if (!saved) {
        Fail(DOWNLOAD_NOT_SAVED, wxString(), "File Save is Faild.");
        transfer.sink.reset(); // the temporary file is gone before the window hears of the end
        SendFinished(transfer.total, 0, wxString());
        return nullptr;
    }

    // An empty expected digest matches nothing: an unannounced patch never runs.
    if (!m_expectedMd5.empty() && m_expectedMd5 == digest) {
        VELTRA_LOG_STATUS(kUnit, kEntry, "File Save is Succsess.");
        transfer.sink.reset();
        SendFinished(transfer.total, transfer.done, path);
    } else {
        Fail(DOWNLOAD_DIGEST_MISMATCH, m_expectedMd5 + wxS(" != ") + digest, "File Save is Unmatch MD5.");
        // Not left behind under a name that could be mistaken for a patch.
        wxRemoveFile(path);
        transfer.sink.reset();
        SendFinished(transfer.total, transfer.done, wxString());
    }
    return nullptr;
}

bool FileDownLoadThread::ReceiveHttp(Transfer& transfer)
{
    wxURL url(m_address);
    // Sockets used off the main thread must block.
    url.GetProtocol().SetFlags(wxSOCKET_BLOCK);
    std::unique_ptr<wxInputStream> stream(url.GetInputStream());
    if (!stream || !stream->IsOk())
        return false;
    // An error page is no patch.
    auto* http = dynamic_cast<wxHTTP*>(&url.GetProtocol());
    if (http && http->GetResponse() >= 400)
        return false;

    // The Content-Length, read here in 64 bits: the toolkit's stream reads it
    // as an int, which turns lengths of 2 GiB and more into nonsense (4 GiB
    // becomes 0). The size check below then fails instead of passing.
    std::int64_t total = -1;
    wxULongLong_t length = 0;
    if (http && http->GetHeader(wxS("Content-Length")).ToULongLong(&length))
        total = static_cast<std::int64_t>(length);
    else if (!http && stream->GetSize() != static_cast<size_t>(-1))
        total = static_cast<std::int64_t>(stream->GetSize());
    AnnounceTotal(transfer, total);

    char buffer[kChunkBytes + 1];
    while (!stream->Eof()) {
        // With no announced length the difference wraps to a huge number.
        const std::uint64_t left = static_cast<std::uint64_t>(transfer.total - transfer.done);
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunkBytes));
        const std::size_t got = stream->Read(buffer, chunk).LastRead();
        if (got == 0 || !Accept(transfer, buffer, got))
            break;
    }
    return true;
}

struct CurlTransferContext {
    FileDownLoadThread* self;
    FileDownLoadThread::Transfer* transfer;
    CURL* curl;
};

// Runs on the worker thread, inside curl_easy_perform.
std::size_t CurlWriteToTransfer(char* bytes, std::size_t size, std::size_t count, void* data)
{
    auto* context = static_cast<CurlTransferContext*>(data);
    if (!context->transfer->opened) {
        // The headers are in before the first byte: the length is known now.
        curl_off_t length = -1;
        curl_easy_getinfo(context->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        context->self->AnnounceTotal(*context->transfer, length);
    }
    const std::size_t length = size * count;
    return context->self->Accept(*context->transfer, bytes, length) ? length : 0;
}

bool FileDownLoadThread::ReceiveHttps(Transfer& transfer)
{
    CURL* curl = curl_easy_init();
    if (!curl)
        return false;
    CurlTransferContext context{this, &transfer, curl};
    const wxScopedCharBuffer address = m_address.utf8_str();
    const wxScopedCharBuffer caBundle = m_options.caBundlePath.utf8_str();
    curl_easy_setopt(curl, CURLOPT_URL, address.data());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_options.caBundlePath.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caBundle.data());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // A transfer that stalls for a minute is given up (counts as too short).
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlWriteToTransfer);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &context);

    const CURLcode result = curl_easy_perform(curl);
    if (result != CURLE_OK && !transfer.opened) {
        VELTRA_LOG_STATUS(kUnit, kEntry, "%s", curl_easy_strerror(result));
        curl_easy_cleanup(curl);
        return false;
    }
    if (!transfer.opened) {
        // A body of no bytes: the headers are all there is.
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        AnnounceTotal(transfer, length);
    }
    curl_easy_cleanup(curl);
    return true;
}

bool FileDownLoadThread::Accept(Transfer& transfer, const void* bytes, std::size_t length)
{
    if (IsRevoked()) {
        transfer.cancelled = true;
        return false;
    }
    if (!transfer.sink || !transfer.sink->Write(bytes, length)) {
        transfer.writeFailed = true;
        return false;
    }
    transfer.done += static_cast<std::int64_t>(length);
    SendProgress(transfer, false);
    return true;
}

void FileDownLoadThread::AnnounceTotal(Transfer& transfer, std::int64_t total)
{
    transfer.opened = true;
    transfer.total = total;
    VELTRA_LOG_STATUS(kUnit, kEntry, "Start Download %lld bytes", static_cast<long long>(total));
    transfer.sink = std::make_unique<PatchFileSink>(m_folder);
    if (!transfer.sink->IsOpen())
        transfer.writeFailed = true;
    transfer.lastProgress = std::chrono::steady_clock::now();
}

void FileDownLoadThread::SendProgress(const Transfer& transfer, bool force)
{
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - transfer.lastProgress < std::chrono::milliseconds(m_options.progressIntervalMilliseconds))
        return;
    const_cast<Transfer&>(transfer).lastProgress = now;
    wxThreadEvent event(wxEVT_THREAD, ID_DOWNLOAD_PROGRESS_EVENT);
    WorkerReport report;
    report.total = transfer.total;
    report.count = transfer.done;
    SetDownloadReport(event, report);
    PostReport(event, std::move(report));
}

void FileDownLoadThread::SendFinished(std::int64_t total, std::int64_t done, const wxString& path)
{
    wxThreadEvent event(wxEVT_THREAD, ID_DOWNLOAD_FINISHED_EVENT);
    WorkerReport report;
    report.total = total;
    report.count = done;
    report.errorCode = m_errorCode;
    report.errorText = m_errorMessage;
    report.text = path;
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

wxString FormatDownloadProgress(std::int64_t total, std::int64_t done, const wxString& speedText)
{
    const float totalValue = static_cast<float>(total);
    if (totalValue >= 104857600.0f)
        return wxString::Format(wxS("ダウンロード中 %.2f of %.2f MB %s"), static_cast<float>(done) / 1048576.0f,
                                totalValue / 1048576.0f, speedText);
    if (totalValue >= 1048576.0f)
        return wxString::Format(wxS("ダウンロード中 %.2f of %.2f KB %s"), static_cast<float>(done) / 1024.0f,
                                totalValue / 1024.0f, speedText);
    return wxString::Format(wxS("ダウンロード中 %lld of %lld Byte %s"), static_cast<long long>(done),
                            static_cast<long long>(total), speedText);
}

wxString FormatDownloadSpeed(std::int64_t bytes)
{
    return wxString::Format(wxS("[%.2fMB/s]"), static_cast<float>(bytes) / 1048576.0f);
}

int DownloadGaugeValue(int range, std::int64_t total, std::int64_t done)
{
    if (total <= 0)
        return 0;
    const double share = static_cast<double>(done) / static_cast<double>(total);
    return static_cast<int>(static_cast<double>(range) * std::clamp(share, 0.0, 1.0));
}
