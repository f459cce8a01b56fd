#pragma once
// Where a patch's bytes go while they arrive: a file held so that nobody
// else can write or delete it (platform/heldfile.h), its MD5 and, for a
// signed patch, its BLAKE2b-512 digest. Bytes gather in 1 MiB buffers;
// while the download fills one, helper threads take the other: one writes it,
// one adds it to the MD5, one to the BLAKE2b digest, side by side, so that
// neither the disk nor a digest holds up the network reads. The digests cover
// exactly the bytes written to the held file. A download cut short keeps its
// file: the next attempt reopens it, digests the kept part again from the
// disk and appends the rest.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <wx/string.h>

#include "common/patchsignature.h"
#include "platform/heldfile.h"

class PatchFileSink {
public:
    // Creates the file name in the held folder; withSignatureDigest adds
    // the BLAKE2b-512 digest. With keepBytes, the file left there goes on
    // instead: cut to keepBytes and its bytes digested again from the disk
    // (KeptBytes() says how many were kept; 0 when it had to start anew).
    PatchFileSink(const platform::PrivateFolder& folder, const wxString& name, bool withSignatureDigest,
                  std::uint64_t keepBytes = 0);
    // Leaves the file as it is (what was not written yet is lost).
    ~PatchFileSink();
    PatchFileSink(const PatchFileSink&) = delete;
    PatchFileSink& operator=(const PatchFileSink&) = delete;

    bool IsOpen() const { return m_file && m_file->IsOpen(); }
    bool Write(const void* bytes, std::size_t length);
    std::uint64_t KeptBytes() const { return m_kept; }
    // Writes what is buffered and waits for it: the file then holds every
    // byte taken so far (for the next attempt, or the next start).
    bool Keep();
    // Writes what is buffered, seals the file (held for reading only, still
    // denying others to write or delete it) and finishes the digests: the
    // MD5 as lower-case hexadecimal, the signature digest when asked for.
    bool Finish(wxString& md5, PatchDigest* signatureDigest);
    // After Finish: the held file, which this sink no longer removes.
    std::unique_ptr<platform::HeldFile> TakeFile();
    // The system's reason of the last failure.
    const wxString& LastError() const { return m_error; }

private:
    // One helper thread and what it does with each buffer.
    // The work gets each buffer and whether it is to be written (the kept
    // part, read back from the file, is only digested).
    using Work = std::function<bool(const char*, std::size_t, bool)>;
    struct Stage {
        Work work;
        std::thread thread;
        std::uint64_t done = 0; // the last buffer it finished (guarded by m_flushMutex)
    };
    void AddStage(Work work);
    // Hands the filled buffer to the helpers (after they are done with the
    // previous one); false once a write or a digest failed.
    bool Flush(bool write = true);
    bool OpenFile(const platform::PrivateFolder& folder, std::uint64_t keepBytes);
    // Digests the kept part of a reopened file.
    bool DigestKeptPart(std::uint64_t keepBytes);
    bool WaitUntilFlushed();
    void StopStages();
    void StageLoop(Stage& stage); // a helper thread

    wxString m_name;
    std::unique_ptr<platform::HeldFile> m_file;
    wxString m_error;
    EVP_MD_CTX* m_md5 = nullptr;
    std::unique_ptr<PatchDigester> m_signatureDigest;
    std::unique_ptr<char[]> m_buffer; // being filled by Write()
    std::unique_ptr<char[]> m_spare;  // being handled by the helpers, or free
    std::size_t m_buffered = 0;
    std::uint64_t m_kept = 0;

    std::vector<std::unique_ptr<Stage>> m_stages;
    std::mutex m_flushMutex;
    std::condition_variable m_flushCondition;
    const char* m_pending = nullptr; // guarded by m_flushMutex
    std::size_t m_pendingLength = 0;
    bool m_pendingWrite = true;
    std::uint64_t m_generation = 0; // buffers handed over so far
    int m_stagesBusy = 0;
    bool m_flushFailed = false;
    bool m_stopStages = false;
};
