#include "gamedata/savearchive.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <wx/dir.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/strconv.h>
#include <wx/tokenzr.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "common/errorcodes.h"
#include "common/folders.h"
#include "common/lasterror.h"
#include "common/logging.h"

namespace {

// Entry names are in code page 932 whatever the process locale is.
wxCSConv& ArchiveNameConversion()
{
    static wxCSConv conversion(wxS("CP932"));
    return conversion;
}

// Larger than the toolkit's own 4 KiB copy buffer: fewer deflate calls.
constexpr std::size_t kCopyChunk = 64 * 1024;

constexpr std::uint64_t kNoLimit = ~std::uint64_t(0);

// Copies until the input ends. True only when the input ended cleanly (for a
// ZIP entry that includes its CRC and length checks), every byte was written
// and no more than *allowance bytes came (each byte counts against it).
bool CopyStream(wxInputStream& in, wxOutputStream& out, std::uint64_t* allowance = nullptr)
{
    std::vector<char> chunk(kCopyChunk);
    for (;;) {
        in.Read(chunk.data(), chunk.size());
        const std::size_t got = in.LastRead();
        if (allowance) {
            if (got > *allowance)
                return false;
            *allowance -= got;
        }
        if (got > 0) {
            out.Write(chunk.data(), got);
            if (out.LastWrite() != got)
                return false;
        }
        if (in.GetLastError() == wxSTREAM_EOF)
            return true;
        if (!in.IsOk())
            return false;
    }
}

// ---------------------------------------------------------------------------
// Archiving

wxArrayString ListFilesBelow(const wxString& folder)
{
    wxArrayString files;
    // Links inside the save folder are not followed into other folders.
    wxDir::GetAllFiles(folder, &files, wxEmptyString, wxDIR_DEFAULT | wxDIR_NO_FOLLOW);
    files.Sort();
    return files;
}

wxString RelativeEntryName(const wxString& file, const wxString& folder)
{
    wxFileName name(file);
    name.MakeRelativeTo(folder);
    return name.GetFullPath(wxPATH_UNIX);
}

bool IsRepresentableInArchive(const wxString& name)
{
    return !name.empty() && ArchiveNameConversion().cWX2MB(name).length() > 0;
}

// ---------------------------------------------------------------------------
// The central directory as stored. The toolkit's reader strips leading "/"
// and "./" from names and rewrites the file type bits of the external
// attributes, which hides absolute names and links; this reads them raw.

struct StoredEntry {
    wxString name;                   // decoded, exactly as stored
    std::uint32_t externalAttributes = 0;
    std::uint64_t size = 0;          // uncompressed, as announced
};

std::uint16_t Little16(const unsigned char* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
std::uint32_t Little32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

constexpr std::uint32_t kEndRecordMagic = 0x06054b50;
constexpr std::uint32_t kCentralRecordMagic = 0x02014b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kCentralRecordSize = 46;
constexpr std::size_t kMaxCommentSize = 0xffff;
constexpr std::uint16_t kUtf8NamesFlag = 0x0800;

bool ReadAt(wxInputStream& in, wxFileOffset offset, std::size_t size, std::vector<unsigned char>& out)
{
    out.resize(size);
    if (in.SeekI(offset) == wxInvalidOffset)
        return false;
    if (size == 0)
        return true;
    in.Read(out.data(), size);
    return in.LastRead() == size;
}

// Entries by the offset of their local header. False when the stream is not
// seekable or holds no well-formed end record and central directory.
bool ReadStoredEntries(wxInputStream& in, std::map<std::uint32_t, StoredEntry>& entries)
{
    const wxFileOffset length = in.GetLength();
    if (!in.IsSeekable() || length == wxInvalidOffset || length < wxFileOffset(kEndRecordSize))
        return false;

    const std::size_t tailSize = std::size_t(std::min<wxFileOffset>(length, kEndRecordSize + kMaxCommentSize));
    std::vector<unsigned char> tail;
    if (!ReadAt(in, length - tailSize, tailSize, tail))
        return false;

    // The end record is the last one whose comment reaches the archive's end.
    const unsigned char* end = nullptr;
    for (std::size_t at = tailSize - kEndRecordSize + 1; at-- > 0;) {
        const unsigned char* record = tail.data() + at;
        if (Little32(record) == kEndRecordMagic &&
            at + kEndRecordSize + Little16(record + 20) == tailSize) {
            end = record;
            break;
        }
    }
    if (!end)
        return false;

    const std::uint16_t total = Little16(end + 10);
    const std::uint32_t directorySize = Little32(end + 12);
    const std::uint32_t directoryOffset = Little32(end + 16);
    const wxFileOffset endOffset = length - tailSize + (end - tail.data());
    if (Little16(end + 4) != 0 || Little16(end + 6) != 0 || Little16(end + 8) != total ||
        wxFileOffset(directoryOffset) + directorySize > endOffset)
        return false;

    std::vector<unsigned char> directory;
    if (!ReadAt(in, directoryOffset, directorySize, directory))
        return false;

    std::size_t at = 0;
    for (std::uint16_t n = 0; n < total; ++n) {
        if (at + kCentralRecordSize > directory.size())
            return false;
        const unsigned char* record = directory.data() + at;
        if (Little32(record) != kCentralRecordMagic)
            return false;
        const std::uint16_t flags = Little16(record + 8);
        const std::size_t nameSize = Little16(record + 28);
        const std::size_t recordSize = kCentralRecordSize + nameSize + Little16(record + 30) + Little16(record + 32);
        if (at + recordSize > directory.size())
            return false;

        StoredEntry entry;
        const std::string rawName(reinterpret_cast<const char*>(record + kCentralRecordSize), nameSize);
        if (flags & kUtf8NamesFlag)
            entry.name = wxString::FromUTF8(rawName.data(), rawName.size());
        else
            entry.name = wxString(rawName.data(), ArchiveNameConversion(), rawName.size());
        entry.externalAttributes = Little32(record + 38);
        // A ZIP64 size (all ones here) is over any save budget anyway.
        entry.size = Little32(record + 24) == 0xffffffffu ? kNoLimit : Little32(record + 24);
        entries[Little32(record + 42)] = entry;
        at += recordSize;
    }
    return in.SeekI(0) != wxInvalidOffset;
}

// ---------------------------------------------------------------------------
// Entry checks

constexpr std::uint32_t kUnixTypeMask = 0170000;
constexpr std::uint32_t kUnixSymbolicLink = 0120000;

bool IsLink(const StoredEntry& entry)
{
    return ((entry.externalAttributes >> 16) & kUnixTypeMask) == kUnixSymbolicLink;
}

// Why an entry name must not be written, or empty when it is safe. A safe
// name is relative, uses "/" only, has no drive or stream colon and no empty,
// "." or ".." component (a trailing "/" marks a folder entry).
wxString RefusalReason(const wxString& name)
{
    if (name.empty())
        return wxS("empty name");
    if (name.StartsWith(wxS("/")))
        return wxS("absolute name");
    if (name.Find(wxS('\\')) != wxNOT_FOUND)
        return wxS("backslash in name");
    if (name.Find(wxS(':')) != wxNOT_FOUND)
        return wxS("drive or stream name");
    wxString path = name;
    if (path.EndsWith(wxS("/")))
        path.RemoveLast();
    wxStringTokenizer components(path, wxS("/"), wxTOKEN_RET_EMPTY_ALL);
    while (components.HasMoreTokens()) {
        const wxString component = components.GetNextToken();
        if (component.empty() || component == wxS(".") || component == wxS(".."))
            return wxS("relative component in name");
    }
    return wxString();
}

// The place of a checked name below the root, with the platform's separator.
wxString PathBelow(const wxString& root, const wxString& name)
{
    wxString path = name;
    path.Replace(wxS("/"), wxString(wxFILE_SEP_PATH));
    return root + wxFILE_SEP_PATH + path;
}

// Restored saves are the player's alone: folders 0700, files 0600.
bool MakeFolder(const wxString& folder)
{
    return wxDirExists(folder) || wxFileName::Mkdir(folder, wxS_IRUSR | wxS_IWUSR | wxS_IXUSR, wxPATH_MKDIR_FULL);
}

enum class EntryWrite { Written, NotWritable, Damaged };

// A place the archive's own entries block (a file where another entry needs
// its folder, a folder where one needs its file) makes a damaged archive,
// not a disk that cannot be written.
bool BlockedByOtherEntries(const wxString& path, const wxString& staging, bool wantsFile)
{
    if (wantsFile ? wxDirExists(path) : wxFileExists(path))
        return true;
    for (wxString folder = wxFileName(path).GetPath(); folder.length() > staging.length();
         folder = wxFileName(folder).GetPath()) {
        if (wxFileExists(folder))
            return true;
    }
    return false;
}

EntryWrite CannotWrite(const wxString& path, const wxString& staging, bool wantsFile)
{
    return BlockedByOtherEntries(path, staging, wantsFile) ? EntryWrite::Damaged : EntryWrite::NotWritable;
}

EntryWrite WriteEntryFolder(const wxString& path, const wxString& staging)
{
    return MakeFolder(path) ? EntryWrite::Written : CannotWrite(path, staging, false);
}

// NotWritable when the staged file cannot be made or written (a full disk),
// Damaged when the entry's data cannot be read whole within the allowance
// or other entries are in its way.
EntryWrite WriteEntryFile(wxZipInputStream& zip, const wxString& path, const wxString& staging,
                          std::uint64_t& allowance)
{
    if (!MakeFolder(wxFileName(path).GetPath()) || wxDirExists(path))
        return CannotWrite(path, staging, true);
    wxFile handle;
    if (!handle.Create(path, true, wxS_IRUSR | wxS_IWUSR))
        return CannotWrite(path, staging, true);
    bool copied = false;
    bool writeFailed = false;
    {
        wxFileOutputStream file(handle);
        copied = CopyStream(zip, file, &allowance);
        writeFailed = !file.IsOk();
    }
    if (!handle.Close() || writeFailed)
        return EntryWrite::NotWritable;
    return copied ? EntryWrite::Written : EntryWrite::Damaged;
}

// Entries and announced sizes within the budget.
bool WithinBudget(const std::map<std::uint32_t, StoredEntry>& stored, const ExtractBudget& budget)
{
    if (stored.size() > budget.maxEntries)
        return false;
    std::uint64_t total = 0;
    for (const auto& [offset, entry] : stored) {
        if (entry.size > budget.maxBytes - total)
            return false;
        total += entry.size;
    }
    return true;
}

// The toolkit's writer refuses to close an archive without entries; an empty
// save folder still makes a valid archive: the end record alone.
bool WriteEmptyArchive(wxOutputStream& stream)
{
    const unsigned char endRecord[kEndRecordSize] = {0x50, 0x4b, 0x05, 0x06};
    stream.Write(endRecord, sizeof endRecord);
    return stream.LastWrite() == sizeof endRecord;
}

bool FailExtraction(const wxString& staging, const wxString& why)
{
    VELTRA_LOG_STATUS("savearchive", "ExtractArchive", "%s", why);
    if (!staging.empty())
        RemoveFolderTree(staging);
    SetLastErrorInfo(kErrorNotOneDocument, wxEmptyString);
    return false;
}

// The staging folder cannot take the archive (a full disk): 0x6d with the
// place that failed.
bool FailWriting(const wxString& staging, const wxString& path)
{
    VELTRA_LOG_STATUS("savearchive", "ExtractArchive", "cannot write %s", path);
    if (!staging.empty())
        RemoveFolderTree(staging);
    SetLastErrorInfo(kErrorSaveNotWritable, path);
    return false;
}

} // namespace

bool ArchiveFolder(const wxString& folder, wxOutputStream& stream)
{
    if (!wxDirExists(folder)) {
        SetLastErrorInfo(kErrorSaveFolderMissing, wxEmptyString);
        return false;
    }

    wxZipOutputStream zip(stream, -1, ArchiveNameConversion());
    const wxDateTime packedAt = wxDateTime::Now();
    std::size_t entries = 0;
    for (const wxString& file : ListFilesBelow(folder)) {
        const wxString name = RelativeEntryName(file, folder);
        if (!IsRepresentableInArchive(name)) {
            VELTRA_LOG_STATUS("savearchive", "ArchiveFolder", "left out (name not in code page 932): %s", file);
            continue;
        }
        wxLogNull quiet; // an unreadable file is left out, not reported to the player
        wxFFileInputStream in(file, wxS("rb"));
        if (!in.IsOk()) {
            VELTRA_LOG_STATUS("savearchive", "ArchiveFolder", "left out (cannot open): %s", file);
            continue;
        }
        auto* entry = new wxZipEntry(wxEmptyString, packedAt);
        entry->SetName(name, wxPATH_UNIX);
        entry->SetMethod(wxZIP_METHOD_DEFLATE);
        // A half-read file would go up as a silently shortened save file.
        if (!zip.PutNextEntry(entry) || !CopyStream(in, zip) || !zip.CloseEntry()) {
            SetLastErrorInfo(kErrorSaveFolderMissing, file);
            return false;
        }
        ++entries;
    }
    if (entries == 0 ? !WriteEmptyArchive(stream) : !zip.Close()) {
        SetLastErrorInfo(kErrorSaveFolderMissing, wxEmptyString);
        return false;
    }
    return true;
}

bool ExtractArchiveInto(wxInputStream& stream, const wxString& staging, const ExtractBudget& budget, bool& empty)
{
    // Damaged archives are reported through the last-error record; the
    // toolkit's own messages would reach the player as message boxes.
    wxLogNull quiet;
    empty = false;

    std::map<std::uint32_t, StoredEntry> stored;
    if (!ReadStoredEntries(stream, stored))
        return FailExtraction(wxString(), wxS("no readable central directory"));
    if (!WithinBudget(stored, budget))
        return FailExtraction(wxString(), wxS("the archive announces more than the budget"));
    if (wxFileName::Exists(staging) || !MakeFolder(staging))
        return FailWriting(wxString(), staging);
    empty = stored.empty();

    std::uint64_t allowance = budget.maxBytes;
    wxZipInputStream zip(stream, ArchiveNameConversion());
    std::size_t seen = 0;
    while (std::unique_ptr<wxZipEntry> entry{zip.GetNextEntry()}) {
        if (++seen > stored.size())
            return FailExtraction(staging, wxS("more entries than the central directory"));
        const auto it = stored.find(std::uint32_t(entry->GetOffset()));
        if (it == stored.end())
            return FailExtraction(staging, wxS("entry outside the central directory"));
        const StoredEntry& raw = it->second;

        wxString reason = RefusalReason(raw.name);
        if (reason.empty() && IsLink(raw))
            reason = wxS("link");
        if (reason.empty() && raw.name != entry->GetName(wxPATH_UNIX))
            reason = wxS("name read differently by the toolkit");
        if (!reason.empty()) {
            VELTRA_LOG_STATUS("savearchive", "ExtractArchive", "skipped %s: %s", raw.name, reason);
            continue;
        }

        const wxString path = PathBelow(staging, entry->GetInternalName());
        const EntryWrite written =
            entry->IsDir() ? WriteEntryFolder(path, staging) : WriteEntryFile(zip, path, staging, allowance);
        if (written == EntryWrite::NotWritable)
            return FailWriting(staging, path);
        if (written == EntryWrite::Damaged)
            return FailExtraction(staging, wxS("cannot extract ") + raw.name);
    }
    if (zip.GetLastError() != wxSTREAM_EOF || seen != stored.size())
        return FailExtraction(staging, wxS("archive ends early"));
    return true;
}

bool ExtractArchive(wxInputStream& stream, const wxString& folder, const ExtractBudget& budget)
{
    const wxString target = WithoutTrailingSeparator(folder);
    const wxString staging = UniqueSiblingPath(target, wxS("restoring"));
    bool empty = false;
    if (!ExtractArchiveInto(stream, staging, budget, empty))
        return false;
    if (empty) {
        RemoveFolderTree(staging);
        return true;
    }
    const wxString aside = UniqueSiblingPath(target, wxS("previous"));
    if (SwapFolder(staging, target, aside) != SwapOutcome::Swapped)
        return FailExtraction(staging, wxS("cannot replace ") + target);
    if (!RemoveFolderTree(aside))
        VELTRA_LOG_STATUS("savearchive", "ExtractArchive", "cannot remove %s", aside);
    return true;
}
