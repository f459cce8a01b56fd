// The maker's side of data patches: deltas made with zstd against the old
// file as a prefix, long-distance matching on and a window over both files,
// as `zstd --patch-from --long` makes them.

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <memory>

#include <zstd.h>

#include "common/datapatch.h"
#include "common/sharedwork.h"
#include "common/installverify.h"

namespace fs = std::filesystem;

namespace {

struct CompressorDeleter {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

int WindowLogFor(std::uint64_t bytes)
{
    int log = 10;
    while (log < 30 && (std::uint64_t{1} << log) < bytes)
        ++log;
    return log;
}

// One frame of the new segment, against the old segment when there is one.
bool CompressSegment(ZSTD_CCtx* context, int level, const unsigned char* prefix, std::size_t prefixSize,
                     const unsigned char* data, std::size_t size, std::string& frame)
{
    ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1);
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, WindowLogFor(prefixSize + size));
    // One worker thread: zstd's threaded compressor runs long-distance
    // matching over the whole prefix, where its single-threaded one finds a
    // far smaller share of the old file's matches (deltas 1.3x to 38x larger
    // on the delta benchmark's files). A library without threads refuses the
    // setting and compresses as before.
    ZSTD_CCtx_setParameter(context, ZSTD_c_nbWorkers, 1);
    ZSTD_CCtx_setPledgedSrcSize(context, size);
    if (prefixSize)
        ZSTD_CCtx_refPrefix(context, prefix, prefixSize);
    frame.resize(ZSTD_compressBound(size));
    const std::size_t made = ZSTD_compress2(context, frame.data(), frame.size(), data, size);
    if (ZSTD_isError(made))
        return false;
    frame.resize(made);
    return true;
}

// Every segment's frame of file, against old (empty: the whole file).
bool CompressFile(ZSTD_CCtx* context, const DataPatchOptions& options, const platform::MappedFile* old,
                  const platform::MappedFile& file, std::string& payload)
{
    payload.clear();
    const std::uint64_t segment = options.segmentBytes;
    const std::uint64_t segments = file.Size() == 0 ? 1 : (file.Size() + segment - 1) / segment;
    for (std::uint64_t index = 0; index < segments; ++index) {
        const std::uint64_t start = index * segment;
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(segment, file.Size() - start));
        const std::uint64_t oldStart = old ? std::min<std::uint64_t>(old->Size(), start) : 0;
        const std::size_t oldSize =
            old ? static_cast<std::size_t>(std::min<std::uint64_t>(segment, old->Size() - oldStart)) : 0;
        std::string frame;
        if (!CompressSegment(context, options.level, old && oldSize ? old->Data() + oldStart : nullptr, oldSize,
                             file.Size() ? file.Data() + start : nullptr, size, frame))
            return false;
        payload += frame;
    }
    return true;
}

// The old file a new one is best made from: the same path, else a file of the
// same content (a rename), else one of the same name in another folder.
const ManifestFile* OldCounterpart(const Manifest& old, const ManifestFile& file)
{
    const ManifestFile* sameName = nullptr;
    const std::string name = file.path.substr(file.path.rfind('/') + 1);
    for (const ManifestFile& candidate : old.files) {
        if (candidate.path == file.path)
            return &candidate;
    }
    for (const ManifestFile& candidate : old.files) {
        if (candidate.digest == file.digest)
            return &candidate;
        if (!sameName && candidate.path.substr(candidate.path.rfind('/') + 1) == name)
            sameName = &candidate;
    }
    return sameName;
}

bool Unchanged(const Manifest& old, const ManifestFile& file)
{
    return std::any_of(old.files.begin(), old.files.end(), [&file](const ManifestFile& candidate) {
        return candidate.path == file.path && candidate.digest == file.digest;
    });
}

struct Maker {
    const fs::path& oldFolder;
    const fs::path& newFolder;
    const DataPatchOptions& options;
    std::unique_ptr<ZSTD_CCtx, CompressorDeleter> context{ZSTD_createCCtx()};

    // The entry and payload of one new or changed file.
    bool Make(const Manifest& oldManifest, const ManifestFile& file, DataPatchEntry& entry, std::string& payload,
              std::string& reason)
    {
        platform::MappedFile data, old;
        std::string error;
        if (!data.Open(InstallPathOf(newFolder, file.path), error)) {
            reason = "cannot read the new " + file.path + ": " + error;
            return false;
        }
        entry = DataPatchEntry();
        entry.path = file.path;
        entry.newSize = file.size;
        entry.newDigest = file.digest;
        if (!CompressFile(context.get(), options, nullptr, data, payload)) {
            reason = "cannot compress " + file.path;
            return false;
        }
        const ManifestFile* counterpart = OldCounterpart(oldManifest, file);
        std::string delta;
        if (counterpart && old.Open(InstallPathOf(oldFolder, counterpart->path), error) &&
            CompressFile(context.get(), options, &old, data, delta) && delta.size() < payload.size()) {
            entry.kind = DataPatchEntry::Kind::Delta;
            entry.oldSize = counterpart->size;
            entry.oldDigest = counterpart->digest;
            if (counterpart->path != file.path)
                entry.oldPath = counterpart->path;
            payload.swap(delta);
        }
        return true;
    }
};

} // namespace

namespace {

// Every changed file's entry and payload, made on options.jobs threads, each
// payload in a file of its own below folder (a whole file compressed can be
// large), in the new manifest's order.
bool MakeEntries(const fs::path& oldFolder, const Manifest& oldManifest, const fs::path& newFolder,
                 const std::vector<const ManifestFile*>& changed, const fs::path& folder,
                 const DataPatchOptions& options, std::vector<DataPatchEntry>& entries, std::string& reason)
{
    entries.assign(changed.size(), DataPatchEntry());
    std::vector<std::string> reasons(changed.size());
    std::atomic<bool> failed{false};
    ShareIndexes(changed.size(), options.jobs, [&]() {
        return [&, maker = Maker{oldFolder, newFolder, options}](std::size_t index) mutable {
            std::string payload;
            const bool made = maker.Make(oldManifest, *changed[index], entries[index], payload, reasons[index]);
            std::ofstream out(folder / std::to_string(index), std::ios::binary | std::ios::trunc);
            out.write(payload.data(), static_cast<std::streamsize>(payload.size()));
            entries[index].length = payload.size();
            if (!made || !out)
                failed = true;
            return !failed;
        };
    });
    for (const std::string& text : reasons)
        if (!text.empty())
            reason = text;
    if (failed && reason.empty())
        reason = "cannot write a payload into " + folder.u8string();
    return !failed;
}

void AddRemovals(const Manifest& oldManifest, const Manifest& newManifest, DataPatch& patch, DataPatchStats& stats)
{
    for (const ManifestFile& file : oldManifest.files) {
        const bool kept = std::any_of(newManifest.files.begin(), newManifest.files.end(),
                                      [&file](const ManifestFile& f) { return f.path == file.path; });
        if (kept)
            continue;
        DataPatchEntry removal;
        removal.kind = DataPatchEntry::Kind::Remove;
        removal.path = file.path;
        patch.entries.push_back(std::move(removal));
        ++stats.removes;
    }
}

} // namespace

bool MakeDataPatch(const fs::path& oldFolder, const Manifest& oldManifest, const fs::path& newFolder,
                   const Manifest& newManifest, const fs::path& outFile, const DataPatchOptions& options,
                   DataPatchStats& stats, std::string& reason)
{
    if (options.segmentBytes < kMinDeltaSegmentBytes || options.segmentBytes > kDeltaSegmentBytes) {
        reason = "a segment size out of bounds";
        return false;
    }
    DataPatch patch;
    patch.segmentBytes = options.segmentBytes;
    patch.version = newManifest.version;
    patch.fromMd5 = oldManifest.gameMd5;
    std::vector<const ManifestFile*> changed;
    for (const ManifestFile& file : newManifest.files)
        if (!Unchanged(oldManifest, file))
            changed.push_back(&file);
    const fs::path payloads = outFile.string() + ".payloads";
    std::error_code error;
    fs::remove_all(payloads, error);
    fs::create_directories(payloads, error);
    if (error || !MakeEntries(oldFolder, oldManifest, newFolder, changed, payloads, options, patch.entries, reason)) {
        fs::remove_all(payloads, error);
        reason = reason.empty() ? "cannot make " + payloads.u8string() : reason;
        return false;
    }
    for (DataPatchEntry& entry : patch.entries) {
        entry.offset = stats.payloadBytes;
        stats.payloadBytes += entry.length;
        ++(entry.kind == DataPatchEntry::Kind::Delta ? stats.deltas : stats.wholes);
    }
    const std::size_t payloadCount = patch.entries.size();
    AddRemovals(oldManifest, newManifest, patch, stats);
    std::ofstream out(outFile, std::ios::binary | std::ios::trunc);
    const std::string head = FormatDataPatchHead(patch);
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    for (std::size_t index = 0; index < payloadCount && out; ++index) {
        std::ifstream in(payloads / std::to_string(index), std::ios::binary);
        if (patch.entries[index].length)
            out << in.rdbuf();
    }
    out.close();
    fs::remove_all(payloads, error);
    if (!out) {
        reason = "cannot write " + outFile.u8string();
        return false;
    }
    return true;
}
