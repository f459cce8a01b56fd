/*
 * Reads, writes and applies a patch made of a text head followed by compressed payloads.
 * ParseDataPatch checks the whole head, its paths and its payload bounds before it hands out a
 * DataPatch, and FormatDataPatchHead writes the same text back. BuildNewFile then makes one file
 * from one parsed entry: it checks the old file where a delta needs one, decodes the payload
 * segment by segment and compares the SHA-256 of what it wrote with the entry's. It relies on the
 * bounds checked while parsing, so parse first and pass the same patch bytes.
 */
#include "common/datapatch.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <memory>

#include <openssl/evp.h>
#include <zstd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kHead = "veltra-data-patch 1\n";
constexpr const char* kEnd = "end\n";

// Returns exactly count words, or none when the line has too few blanks or count is 0. With count
// 2, "remove a b.txt" gives "remove" and "a b.txt", so a path may hold blanks.
std::vector<std::string> Words(const std::string& line, std::size_t count)
{
    // The first count - 1 words end at a blank; the last takes the rest (a path).
    std::vector<std::string> words;
    if (count == 0)
        return words;
    std::size_t start = 0;
    while (words.size() + 1 < count) {
        const std::size_t blank = line.find(' ', start);
        if (blank == std::string::npos)
            return {};
        words.push_back(line.substr(start, blank - start));
        start = blank + 1;
    }
    words.push_back(line.substr(start));
    return words;
}

// Accepts only the plain decimal form that std::to_string writes: no sign, blank or leading zero,
// though "0" itself passes. Twenty digits is the length of the largest 64-bit value; from_chars
// refuses a 20-digit number above it.
bool Number(const std::string& text, std::uint64_t& value)
{
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0'))
        return false;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // The pointer test refuses text with anything after the digits, such as "12x".
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Holds for every path an entry names, the old source of a delta and a removed file included, so a
// patch cannot reach what the player owns.
bool ReleasePath(const std::string& path)
{
    return IsSafeInstallPath(path) && !IsPlayerOwnedPath(path);
}

bool ParseEntry(const std::string& line, DataPatchEntry& entry)
{
    using Kind = DataPatchEntry::Kind;
    const std::string kind = line.substr(0, line.find(' '));
    // An unknown kind asks for 0 words, gets an empty list and is refused just below, so the
    // Remove fallback can only mean "remove".
    const std::vector<std::string> w =
        Words(line, kind == "delta" ? 8 : kind == "whole" ? 6 : kind == "remove" ? 2 : 0);
    if (w.empty())
        return false;
    entry.kind = kind == "delta" ? Kind::Delta : kind == "whole" ? Kind::Whole : Kind::Remove;
    entry.path = w.back();
    // A delta made from a file of another name carries "new path, tab, old path" in its last word.
    // Without a tab oldPath stays as it was.
    const std::size_t tab = entry.path.find('\t');
    if (entry.kind == Kind::Delta && tab != std::string::npos) {
        entry.oldPath = entry.path.substr(tab + 1);
        entry.path.resize(tab);
        if (!ReleasePath(entry.oldPath))
            return false;
    }
    if (entry.kind == Kind::Remove)
        return ReleasePath(entry.path);
    // Index of the offset word. A delta reads kind, new size, new digest, old size, old digest,
    // offset, length, path, so the offset is word 5; a whole file lacks the two old fields, so it
    // is word 3.
    const std::size_t at = entry.kind == Kind::Delta ? 5 : 3;
    return Number(w[1], entry.newSize) && DigestFromHex(w[2], entry.newDigest) &&
           (entry.kind == Kind::Whole || (Number(w[3], entry.oldSize) && DigestFromHex(w[4], entry.oldDigest))) &&
           Number(w[at], entry.offset) && Number(w[at + 1], entry.length) && ReleasePath(entry.path);
}

// Expects head to start with kHead and to end in a newline. Without that last newline, find would
// give npos, end + 1 would wrap to 0 and the walk would start over.
bool ParseLines(const std::string& head, DataPatch& patch, std::string& reason)
{
    std::size_t start = std::strlen(kHead);
    for (int line = 0; start < head.size(); ++line) {
        const std::size_t end = head.find('\n', start);
        const std::string text = head.substr(start, end - start);
        start = end + 1;
        if (line == 0 && text.rfind("version ", 0) == 0) {
            patch.version = text.substr(8);
        } else if (line == 1 && text.rfind("from ", 0) == 0) {
            patch.fromMd5 = text.substr(5);
        } else if (line == 2 && text.rfind("segment ", 0) == 0) {
            // The segment size decides how large a buffer DecodeSegments allocates, so it is
            // bounded before any entry is read.
            if (!Number(text.substr(8), patch.segmentBytes) || patch.segmentBytes < kMinDeltaSegmentBytes ||
                patch.segmentBytes > kDeltaSegmentBytes) {
                reason = "the data patch's segment size is out of bounds";
                return false;
            }
        } else if (line >= 3) {
            DataPatchEntry entry;
            // The count is tested first, so the list never grows past the limit however long the
            // head is.
            if (patch.entries.size() >= kMaxDataPatchEntries || !ParseEntry(text, entry)) {
                reason = "a record of the data patch is malformed or names a path a release cannot hold";
                return false;
            }
            patch.entries.push_back(std::move(entry));
        } else {
            reason = "the data patch names no version or no installed digest";
            return false;
        }
    }
    // Catches a head that ends before its second line, and also "version " or "from " with nothing
    // after it.
    if (patch.version.empty() || patch.fromMd5.empty()) {
        reason = "the data patch's head is cut";
        return false;
    }
    return true;
}

bool PayloadsWithin(const DataPatch& patch, std::uint64_t payloadBytes, std::string& reason)
{
    std::vector<std::string> paths;
    for (const DataPatchEntry& entry : patch.entries) {
        // Comparing the offset first keeps the subtraction from wrapping, and offset + length is
        // never formed because it could overflow. With 100 payload bytes, offset 60 and length 50
        // fail, since only 40 remain.
        if (entry.offset > payloadBytes || entry.length > payloadBytes - entry.offset) {
            reason = "a payload of the data patch lies outside it: " + entry.path;
            return false;
        }
        paths.push_back(entry.path);
    }
    // Sorting brings equal paths side by side. Two entries for one path would make the result
    // depend on their order.
    std::sort(paths.begin(), paths.end());
    if (std::adjacent_find(paths.begin(), paths.end()) != paths.end()) {
        reason = "the data patch names a path twice";
        return false;
    }
    return true;
}

struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Sha256 = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

// Null when OpenSSL cannot allocate or start the digest.
Sha256 NewSha256()
{
    Sha256 context(EVP_MD_CTX_new());
    if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        context.reset();
    return context;
}

// Ends the context's computation; no more data may be added to it afterwards.
bool FinishSha256(EVP_MD_CTX* context, FileDigest& digest)
{
    unsigned int length = 0;
    return EVP_DigestFinal_ex(context, digest.data(), &length) == 1 && length == digest.size();
}

bool DigestOfBytes(const unsigned char* data, std::size_t size, FileDigest& digest)
{
    Sha256 context = NewSha256();
    return context && EVP_DigestUpdate(context.get(), data, size) == 1 && FinishSha256(context.get(), digest);
}

struct DCtxDeleter {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};
struct CCtxDeleter {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

// The segment of a file at index, clamped to its size.
std::pair<const unsigned char*, std::size_t> Segment(const unsigned char* data, std::uint64_t size,
                                                     std::uint64_t index, std::uint64_t segment)
{
    // With size 10 and segment 4, index 2 gives 2 bytes from 8, and index 3 gives none. An old
    // file shorter than the new one thus yields empty segments, not reads past its end. Null data
    // asks for the length alone.
    const std::uint64_t start = std::min(size, index * segment);
    return {data ? data + start : nullptr, static_cast<std::size_t>(std::min(segment, size - start))};
}

// Decompresses the frames of one payload into out, segment by segment.
BuildOutcome DecodeSegments(const unsigned char* payload, std::uint64_t length, std::uint64_t segment,
                            const DataPatchEntry& entry, const platform::MappedFile* old, std::ofstream& out,
                            FileDigest& digest, std::string& reason)
{
    std::unique_ptr<ZSTD_DCtx, DCtxDeleter> context(ZSTD_createDCtx());
    Sha256 sha = NewSha256();
    std::vector<unsigned char> buffer;
    std::uint64_t at = 0;
    // Rounds up: 10 bytes in segments of 4 make 3 frames. An empty file still has one frame, of no
    // content.
    const std::uint64_t segments = entry.newSize == 0 ? 1 : (entry.newSize + segment - 1) / segment;
    for (std::uint64_t index = 0; index < segments; ++index) {
        const std::size_t frame = ZSTD_findFrameCompressedSize(payload + at, static_cast<std::size_t>(length - at));
        const std::size_t expected = Segment(nullptr, entry.newSize, index, segment).second;
        // The frame must declare exactly the segment's size; one that leaves its size out is
        // refused too. The check comes before the buffer is sized and filled. A payload that runs
        // out of frames early also ends here.
        if (ZSTD_isError(frame) || ZSTD_getFrameContentSize(payload + at, frame) != expected) {
            reason = "a frame of the data patch is damaged: " + entry.path;
            return BuildOutcome::Refused;
        }
        buffer.resize(expected);
        const auto prefix = old ? Segment(old->Data(), old->Size(), index, segment)
                                : std::make_pair(static_cast<const unsigned char*>(nullptr), std::size_t{0});
        ZSTD_DCtx_reset(context.get(), ZSTD_reset_session_and_parameters);
        // The reset above clears parameters as well, so this is set again for every frame.
        // Zstandard by default refuses windows above 2^27 bytes, which frames made against a long
        // prefix may need.
        ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, 31);
        // The prefix is the old file's segment of the same index and serves one frame only, so it
        // is given anew each round. Past the old file's end there is none.
        if (prefix.second)
            ZSTD_DCtx_refPrefix(context.get(), prefix.first, prefix.second);
        const std::size_t made = ZSTD_decompressDCtx(context.get(), buffer.data(), buffer.size(), payload + at, frame);
        if (ZSTD_isError(made) || made != expected) {
            reason = "a frame of the data patch does not decode: " + entry.path;
            return BuildOutcome::Refused;
        }
        EVP_DigestUpdate(sha.get(), buffer.data(), buffer.size());
        out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
        at += frame;
    }
    // The frames must fill the payload exactly; bytes left over after the last segment are
    // refused.
    if (at != length || !FinishSha256(sha.get(), digest)) {
        reason = "the payload of " + entry.path + " holds more than its file";
        return BuildOutcome::Refused;
    }
    return BuildOutcome::Built;
}

} // namespace

bool ParseDataPatch(const unsigned char* bytes, std::size_t size, DataPatch& patch, std::string& reason)
{
    // Copies no more than the largest permitted head, however big the patch is. Payload bytes may
    // fall inside the window; the first end line found is the one that counts.
    const std::string window(reinterpret_cast<const char*>(bytes), std::min(size, kMaxDataPatchHeadBytes));
    const std::size_t end = window.find(std::string("\n") + kEnd);
    if (window.rfind(kHead, 0) != 0 || end == std::string::npos) {
        reason = "not a data patch of a known form, or its head is larger than a head may be";
        return false;
    }
    DataPatch parsed;
    parsed.payloadStart = end + 1 + std::strlen(kEnd);
    // The head is passed up to and including the newline before "end", as ParseLines needs.
    // Parsing into a local leaves the caller's patch unchanged on failure.
    if (!ParseLines(window.substr(0, end + 1), parsed, reason) ||
        !PayloadsWithin(parsed, size - parsed.payloadStart, reason))
        return false;
    patch = std::move(parsed);
    return true;
}

// Checks nothing itself: values ParseEntry would refuse are written as they are. Offsets count
// from the end of the head, so they hold whatever length the head turns out to have.
std::string FormatDataPatchHead(const DataPatch& patch)
{
    std::string head = std::string(kHead) + "version " + patch.version + "\nfrom " + patch.fromMd5 + "\nsegment " +
                       std::to_string(patch.segmentBytes) + "\n";
    for (const DataPatchEntry& e : patch.entries) {
        const std::string source = e.kind == DataPatchEntry::Kind::Delta && !e.oldPath.empty() ? "\t" + e.oldPath : "";
        const std::string place =
            std::to_string(e.offset) + " " + std::to_string(e.length) + " " + e.path + source + "\n";
        if (e.kind == DataPatchEntry::Kind::Remove)
            head += "remove " + e.path + "\n";
        else if (e.kind == DataPatchEntry::Kind::Whole)
            head += "whole " + std::to_string(e.newSize) + " " + DigestHex(e.newDigest) + " " + place;
        else
            head += "delta " + std::to_string(e.newSize) + " " + DigestHex(e.newDigest) + " " +
                    std::to_string(e.oldSize) + " " + DigestHex(e.oldDigest) + " " + place;
    }
    return head + kEnd;
}

// For Delta and Whole entries; a Remove entry has no payload. OldFileDamaged comes back before
// outFile is touched. After Refused or Failed a partial or wrong outFile may remain, so only Built
// makes it usable.
BuildOutcome BuildNewFile(const platform::MappedFile& patchFile, const DataPatch& patch, const DataPatchEntry& entry,
                          const fs::path& oldFile, const fs::path& outFile, std::string& reason)
{
    platform::MappedFile old;
    if (entry.kind == DataPatchEntry::Kind::Delta) {
        std::string error;
        FileDigest oldDigest;
        // The digest is taken over the same mapping that later serves as prefix. Decoding against
        // other bytes would give wrong content.
        if (!old.Open(oldFile, error) || old.Size() != entry.oldSize ||
            !DigestOfBytes(old.Data(), old.Size(), oldDigest) || oldDigest != entry.oldDigest) {
            reason = "the old " + entry.path + " is not the file the delta was made against";
            return BuildOutcome::OldFileDamaged;
        }
    }
    std::error_code error;
    // Errors of these two calls are not looked at here: if the folder is missing or the file
    // cannot be replaced, opening the stream fails and reports it.
    fs::create_directories(outFile.parent_path(), error);
    fs::remove(outFile, error);
    std::ofstream out(outFile, std::ios::binary | std::ios::trunc);
    if (!out) {
        reason = "cannot write " + outFile.u8string();
        return BuildOutcome::Failed;
    }
    FileDigest digest;
    const BuildOutcome decoded =
        DecodeSegments(patchFile.Data() + patch.payloadStart + entry.offset, entry.length, patch.segmentBytes, entry,
                       entry.kind == DataPatchEntry::Kind::Delta ? &old : nullptr, out, digest, reason);
    // Closing flushes the last buffered bytes, so a full disk may show only now. The stream keeps
    // any earlier write error, which lets DecodeSegments write without checking.
    out.close();
    if (decoded != BuildOutcome::Built)
        return decoded;
    if (!out) {
        reason = "cannot write " + outFile.u8string();
        return BuildOutcome::Failed;
    }
    if (digest != entry.newDigest) {
        reason = "the data patch makes another " + entry.path + " than it names";
        return BuildOutcome::Refused;
    }
    return BuildOutcome::Built;
}
