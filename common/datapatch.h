#pragma once
// A data patch: one file that brings an installation from one version to the
// next without running any program of the maker. For each file of the new
// version that differs from the old one it holds either a zstd delta against
// the old file or the whole file compressed; it names the files to remove,
// the digest of the old file each delta needs and of every new file. The
// updater builds every new file into a staging folder, checks its digest,
// and puts them in place under the install journal.
//
// Form: a text head, then the payloads back to back.
//
//   veltra-data-patch 1
//   version <new version>
//   from <MD5 of the old game.exe>
//   segment <bytes>
//   delta <new size> <new SHA-256> <old size> <old SHA-256> <offset> <length> <path>[<tab><old path>]
//   whole <new size> <new SHA-256> <offset> <length> <path>
//   remove <path>
//   end
//
// Offsets count from the byte after "end\n". A payload is one zstd frame per
// segment of the new file (kDeltaSegmentBytes unless the maker chose less), each against the same
// segment of the old file, so that no delta needs a window over 2 GiB and
// applying one needs a segment's memory at most.
//
// Free of the GUI toolkit: the service's release tool makes them, the updater
// applies them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/manifest.h"
#include "platform/mappedfile.h"

constexpr std::uint64_t kDeltaSegmentBytes = 256ull << 20;
constexpr std::uint64_t kMinDeltaSegmentBytes = 4096;
constexpr std::size_t kMaxDataPatchHeadBytes = 32u << 20;
constexpr std::size_t kMaxDataPatchEntries = 200000;

struct DataPatchEntry {
    enum class Kind { Delta, Whole, Remove };
    Kind kind = Kind::Whole;
    std::string path;
    std::uint64_t newSize = 0;
    FileDigest newDigest{};
    std::uint64_t oldSize = 0; // Delta only
    FileDigest oldDigest{};    // Delta only
    std::uint64_t offset = 0;  // of the payload, after the head
    std::uint64_t length = 0;
    std::string oldPath;       // Delta: the old file it was made against, when not at path (a rename)

    const std::string& SourcePath() const { return oldPath.empty() ? path : oldPath; }
};

struct DataPatch {
    std::string version;
    std::string fromMd5;
    std::uint64_t segmentBytes = kDeltaSegmentBytes;
    std::vector<DataPatchEntry> entries;
    std::uint64_t payloadStart = 0; // where the payloads begin in the file
};

// The head of a data patch of patchSize bytes whose first bytes are given;
// false with the reason for anything malformed, a path a release cannot hold,
// a path twice, or a payload outside the file.
bool ParseDataPatch(const unsigned char* bytes, std::size_t size, DataPatch& patch, std::string& reason);
std::string FormatDataPatchHead(const DataPatch& patch);

enum class BuildOutcome {
    Built,          // outFile holds the new file, its digest checked
    OldFileDamaged, // the delta's old file is not the one it was made against: fetch the new file whole
    Refused,        // the patch's payload does not make the file it names
    Failed,         // a file could not be read or written
};

// Builds entry's new file at outFile (created anew) from the patch's payload
// and, for a delta, the old file (mapped, its digest checked first).
BuildOutcome BuildNewFile(const platform::MappedFile& patchFile, const DataPatch& patch, const DataPatchEntry& entry,
                          const std::filesystem::path& oldFile, const std::filesystem::path& outFile,
                          std::string& reason);

struct DataPatchStats {
    std::uint64_t deltas = 0, wholes = 0, removes = 0, payloadBytes = 0;
};

// Writes the data patch from the installation oldFolder (described by
// oldManifest) to newFolder (by newManifest): for each new or changed file a
// delta against the old file of the same path, or the whole file when that is
// smaller or there is none.
struct DataPatchOptions {
    int level = 19;                                 // zstd's compression level
    std::uint64_t segmentBytes = kDeltaSegmentBytes; // kMinDeltaSegmentBytes at least
    // Files made at once; a context of the highest levels over a large window
    // takes about a gigabyte.
    unsigned jobs = 4;
};
bool MakeDataPatch(const std::filesystem::path& oldFolder, const Manifest& oldManifest,
                   const std::filesystem::path& newFolder, const Manifest& newManifest,
                   const std::filesystem::path& outFile, const DataPatchOptions& options, DataPatchStats& stats,
                   std::string& reason);
