#include "updater/patchsink.h"

#include <algorithm>
#include <set>
#include <string>

#include <wx/filefn.h>

#include "common/hex.h"

namespace {
// Writes reach the disk in pieces of this size rather than chunk by chunk.
constexpr std::size_t kWriteBufferBytes = 1u << 20;

// The files of the downloads being written now. Never destroyed: a worker
// stuck past the program's end may still leave.
struct UnfinishedDownloads {
    std::mutex lock;
    std::set<std::string> paths; // UTF-8
};

UnfinishedDownloads& Unfinished()
{
    static auto* unfinished = new UnfinishedDownloads;
    return *unfinished;
}

void RememberUnfinished(const wxString& path, bool unfinished)
{
    UnfinishedDownloads& downloads = Unfinished();
    std::lock_guard<std::mutex> hold(downloads.lock);
    if (unfinished)
        downloads.paths.insert(path.utf8_string());
    else
        downloads.paths.erase(path.utf8_string());
}
} // namespace

void RemoveUnfinishedDownloads()
{
    UnfinishedDownloads& unfinished = Unfinished();
    std::lock_guard<std::mutex> hold(unfinished.lock);
    for (const std::string& path : unfinished.paths)
        wxRemoveFile(wxString::FromUTF8(path));
    unfinished.paths.clear();
}

// ---------------------------------------------------------------------------

PatchFileSink::PatchFileSink(const wxString& path, bool withSignatureDigest)
    : m_path(path), m_file(new platform::HeldFile), m_md5(EVP_MD_CTX_new()),
      m_buffer(new char[kWriteBufferBytes]), m_spare(new char[kWriteBufferBytes])
{
    std::string error;
    if (!m_md5 || EVP_DigestInit_ex(m_md5, EVP_md5(), nullptr) != 1) {
        m_error = wxS("no MD5");
        return;
    }
    if (!m_file->Create(path.ToStdWstring(), error)) {
        m_error = wxString::FromUTF8(error);
        return;
    }
    RememberUnfinished(m_path, true);
    AddStage([this](const char* bytes, std::size_t length) {
        std::string failure;
        return EVP_DigestUpdate(m_md5, bytes, length) == 1 && m_file->Write(bytes, length, failure);
    });
    if (withSignatureDigest) {
        m_signatureDigest = std::make_unique<PatchDigester>();
        AddStage([this](const char* bytes, std::size_t length) { return m_signatureDigest->Update(bytes, length); });
    }
}

PatchFileSink::~PatchFileSink()
{
    Discard();
    EVP_MD_CTX_free(m_md5);
}

void PatchFileSink::AddStage(std::function<bool(const char*, std::size_t)> work)
{
    m_stages.push_back(std::make_unique<Stage>());
    Stage& stage = *m_stages.back();
    stage.work = std::move(work);
    stage.thread = std::thread(&PatchFileSink::StageLoop, this, std::ref(stage));
}

bool PatchFileSink::Write(const void* bytes, std::size_t length)
{
    if (!IsOpen())
        return false;
    const char* from = static_cast<const char*>(bytes);
    while (length > 0) {
        const std::size_t piece = std::min(kWriteBufferBytes - m_buffered, length);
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
    m_flushCondition.wait(lock, [this] { return m_stagesBusy == 0; });
    if (m_flushFailed)
        return false;
    if (m_buffered == 0)
        return true;
    m_pending = m_buffer.get();
    m_pendingLength = m_buffered;
    ++m_generation;
    m_stagesBusy = static_cast<int>(m_stages.size());
    // The helpers now own the filled buffer; go on filling the other one.
    std::swap(m_buffer, m_spare);
    m_buffered = 0;
    m_flushCondition.notify_all();
    return true;
}

bool PatchFileSink::WaitUntilFlushed()
{
    std::unique_lock<std::mutex> lock(m_flushMutex);
    m_flushCondition.wait(lock, [this] { return m_stagesBusy == 0; });
    return !m_flushFailed;
}

void PatchFileSink::StopStages()
{
    {
        std::lock_guard<std::mutex> lock(m_flushMutex);
        m_stopStages = true;
    }
    m_flushCondition.notify_all();
    for (const auto& stage : m_stages) {
        if (stage->thread.joinable())
            stage->thread.join();
    }
}

void PatchFileSink::StageLoop(Stage& stage)
{
    std::unique_lock<std::mutex> lock(m_flushMutex);
    for (;;) {
        m_flushCondition.wait(lock, [&] { return m_generation != stage.done || m_stopStages; });
        if (m_generation == stage.done)
            return; // stopped with nothing left to do
        const char* bytes = m_pending;
        const std::size_t length = m_pendingLength;
        lock.unlock();
        const bool ok = stage.work(bytes, length);
        lock.lock();
        if (!ok)
            m_flushFailed = true;
        stage.done = m_generation;
        if (--m_stagesBusy == 0) {
            m_pending = nullptr;
            m_flushCondition.notify_all();
        }
    }
}

bool PatchFileSink::Finish(wxString& md5, PatchDigest* signatureDigest)
{
    if (!IsOpen())
        return false;
    const bool written = Flush() && WaitUntilFlushed();
    StopStages();
    std::string error;
    const bool sealed = written && m_file->Seal(error);
    if (!sealed)
        m_error = written ? wxString::FromUTF8(error) : wxString(wxS("cannot write the file"));
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_md5, bytes, &length) != 1)
        return false;
    md5 = wxString::FromAscii(HexFromBytes(bytes, length).c_str());
    if (signatureDigest && (!m_signatureDigest || !m_signatureDigest->Finish(*signatureDigest)))
        return false;
    return sealed;
}

std::unique_ptr<platform::HeldFile> PatchFileSink::TakeFile()
{
    if (!m_file || !m_file->IsSealed())
        return nullptr;
    m_handedOver = true;
    RememberUnfinished(m_path, false);
    return std::move(m_file);
}

void PatchFileSink::Discard()
{
    StopStages();
    if (m_handedOver)
        return;
    if (m_file) {
        const bool created = !m_file->Path().empty();
        m_file->Close();
        // Gone already when the program's end removed it under a stuck worker.
        if (created && wxFileExists(m_path))
            wxRemoveFile(m_path);
    }
    RememberUnfinished(m_path, false);
    m_handedOver = true;
}
