/*
 * Takes a patch's bytes in order and passes them, a buffer at a time, to helper threads that write
 * and digest them. Write() fills m_buffer; Flush() waits for the helpers to be idle, publishes the
 * buffer under m_flushMutex and swaps in the spare. Each StageLoop() works once on every published
 * buffer, and the last to finish wakes the waiting caller. The buffers and m_buffered are filled
 * without a lock, so Write(), Keep() and Finish() belong to one thread at a time. Finish() ends
 * the helpers, after which nothing more may be written.
 */
#include "updater/patchsink.h"

#include <algorithm>
#include <string>

#include <wx/filefn.h>

#include "common/hex.h"

namespace {
// Writes reach the disk in pieces of this size rather than chunk by chunk.
constexpr std::size_t kWriteBufferBytes = 1u << 20;
} // namespace

PatchFileSink::PatchFileSink(const platform::PrivateFolder& folder, const wxString& name, bool withSignatureDigest,
                             std::uint64_t keepBytes)
    : m_name(name), m_file(new platform::HeldFile), m_md5(EVP_MD_CTX_new()),
      m_buffer(new char[kWriteBufferBytes]), m_spare(new char[kWriteBufferBytes])
{
    if (!m_md5 || EVP_DigestInit_ex(m_md5, EVP_md5(), nullptr) != 1) {
        m_error = wxS("no MD5");
        return;
    }
    if (!OpenFile(folder, keepBytes))
        return;
    // The write, the MD5 and the signature's digest each take about the
    // same time per byte: each has a thread of its own, so the slowest one
    // alone sets the pace.
    AddStage([this](const char* bytes, std::size_t length, bool write) {
        std::string failure;
        return !write || m_file->Write(bytes, length, failure);
    });
    AddStage([this](const char* bytes, std::size_t length, bool) {
        return EVP_DigestUpdate(m_md5, bytes, length) == 1;
    });
    if (withSignatureDigest) {
        // Made before its stage is added, as the new thread works through this pointer.
        m_signatureDigest = std::make_unique<PatchDigester>();
        AddStage([this](const char* bytes, std::size_t length, bool) {
            return m_signatureDigest->Update(bytes, length);
        });
    }
    if (m_kept > 0 && !DigestKeptPart(m_kept))
        m_file->Close(); // IsOpen() false: the caller starts anew
}

bool PatchFileSink::OpenFile(const platform::PrivateFolder& folder, std::uint64_t keepBytes)
{
    std::string error;
    // A failed reopening is no error here: the file is created anew and m_kept stays 0, by which
    // the caller can tell.
    if (keepBytes > 0 && m_file->Reopen(folder, m_name.ToStdWstring(), keepBytes, error)) {
        m_kept = keepBytes;
        return true;
    }
    if (!m_file->Create(folder, m_name.ToStdWstring(), error)) {
        m_error = wxString::FromUTF8(error);
        return false;
    }
    return true;
}

bool PatchFileSink::DigestKeptPart(std::uint64_t keepBytes)
{
    // A kept part of 2.5 MiB goes through as 1 MiB, 1 MiB and 0.5 MiB. A short read is fine, since
    // left shrinks by what was got; a read of nothing means the file ends too early.
    std::uint64_t left = keepBytes;
    std::string error;
    while (left > 0) {
        std::size_t got = 0;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kWriteBufferBytes));
        if (!m_file->Read(m_buffer.get(), want, got, error) || got == 0) {
            m_error = error.empty() ? wxString(wxS("the kept part is shorter")) : wxString::FromUTF8(error);
            return false;
        }
        m_buffered = got;
        left -= got;
        if (!Flush(false))
            return false;
    }
    // The last read moved the position to the end of the kept part, where
    // the writes go on, only once the helpers are done with it.
    return WaitUntilFlushed();
}

PatchFileSink::~PatchFileSink()
{
    // The helpers use the MD5 context, the file and the buffers, so they must have ended before
    // any of these is freed.
    StopStages();
    EVP_MD_CTX_free(m_md5);
}

void PatchFileSink::AddStage(Work work)
{
    // All stages must be added before the first Flush(): a new stage starts with done at 0 and
    // would take an earlier buffer for its own, though m_stagesBusy never counted it. Each Stage
    // lives on the heap, so the reference its thread holds stays valid when the vector grows.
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
        // With 1,048,000 bytes buffered and 1,000 arriving, 576 fill the buffer, which is handed
        // over, and the other 424 start the next one.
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

bool PatchFileSink::Keep()
{
    // Flush() only hands the buffer over; the wait is what tells whether it was written.
    return IsOpen() && Flush() && WaitUntilFlushed();
}

bool PatchFileSink::Flush(bool write)
{
    std::unique_lock<std::mutex> lock(m_flushMutex);
    m_flushCondition.wait(lock, [this] { return m_stagesBusy == 0; });
    // A failure shows up here one buffer late and stays for good. It is tested before the empty
    // buffer, so that an empty flush reports it too.
    if (m_flushFailed)
        return false;
    if (m_buffered == 0)
        return true;
    m_pending = m_buffer.get();
    m_pendingLength = m_buffered;
    m_pendingWrite = write;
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
        // Set under the mutex, so that a helper between testing its condition and going to sleep
        // cannot miss the wake-up. Finish() and the destructor may both come here; joinable()
        // makes the second call harmless.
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
        // A buffer still waiting is worked on even when stopping; only a helper that is up to date
        // leaves.
        if (m_generation == stage.done)
            return; // stopped with nothing left to do
        const char* bytes = m_pending;
        const std::size_t length = m_pendingLength;
        const bool write = m_pendingWrite;
        // The work runs unlocked so that the stages overlap. The bytes stay put meanwhile, because
        // Flush() publishes nothing new until m_stagesBusy is 0; for the same reason m_generation
        // is still this buffer's number afterwards.
        lock.unlock();
        const bool ok = stage.work(bytes, length, write);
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
    // The digests may be finished only when no helper can still add to them.
    StopStages();
    std::string error;
    const bool sealed = written && m_file->Seal(error);
    if (!sealed)
        m_error = written ? wxString::FromUTF8(error) : wxString(wxS("cannot write the file"));
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The MD5 is handed out even when writing or sealing failed; only the return value tells that
    // the file is good.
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
    return std::move(m_file);
}
