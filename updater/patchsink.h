#pragma once
// Where a patch's bytes go while they arrive: a file held so that nobody
// else can write or delete it (platform/heldfile.h), its MD5 and, for a
// signed patch, its BLAKE2b-512 digest. Bytes gather in 1 MiB buffers;
// while the download fills one, helper threads take the other: one writes it
// and adds it to the MD5, one adds it to the BLAKE2b digest, side by side,
// so that neither digest holds up the network reads. The digests cover
// exactly the bytes written to the held file.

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

// Removes the files of downloads still being written. The updater calls it
// at its end, after waiting for its workers, so that no partial patch
// outlives the program even when a worker is stuck in a read.
void RemoveUnfinishedDownloads();

class PatchFileSink {
public:
    // Creates the file at path (its folder exists); withSignatureDigest adds
    // the BLAKE2b-512 digest.
    PatchFileSink(const wxString& path, bool withSignatureDigest);
    // A file not handed over is removed.
    ~PatchFileSink();
    PatchFileSink(const PatchFileSink&) = delete;
    PatchFileSink& operator=(const PatchFileSink&) = delete;

    bool IsOpen() const { return m_file && m_file->IsOpen(); }
    bool Write(const void* bytes, std::size_t length);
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
    struct Stage {
        std::function<bool(const char*, std::size_t)> work;
        std::thread thread;
        std::uint64_t done = 0; // the last buffer it finished (guarded by m_flushMutex)
    };
    void AddStage(std::function<bool(const char*, std::size_t)> work);
    // Hands the filled buffer to the helpers (after they are done with the
    // previous one); false once a write or a digest failed.
    bool Flush();
    bool WaitUntilFlushed();
    void StopStages();
    void StageLoop(Stage& stage); // a helper thread
    void Discard();

    wxString m_path;
    std::unique_ptr<platform::HeldFile> m_file;
    wxString m_error;
    EVP_MD_CTX* m_md5 = nullptr;
    std::unique_ptr<PatchDigester> m_signatureDigest;
    std::unique_ptr<char[]> m_buffer; // being filled by Write()
    std::unique_ptr<char[]> m_spare;  // being handled by the helpers, or free
    std::size_t m_buffered = 0;
    bool m_handedOver = false;

    std::vector<std::unique_ptr<Stage>> m_stages;
    std::mutex m_flushMutex;
    std::condition_variable m_flushCondition;
    const char* m_pending = nullptr; // guarded by m_flushMutex
    std::size_t m_pendingLength = 0;
    std::uint64_t m_generation = 0; // buffers handed over so far
    int m_stagesBusy = 0;
    bool m_flushFailed = false;
    bool m_stopStages = false;
};
