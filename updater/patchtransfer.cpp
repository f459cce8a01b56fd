/*
 * Carries one patch's download over several attempts. TakeUpKeptPart() restores an earlier part,
 * NextRequest() asks for what is missing, Begin() decides whether the answer continues that part
 * or replaces it, and Accept() feeds the sink. The sink, done, total and m_record describe the
 * same bytes and must change together; StartOver() clears them as one. The record on disk lets a
 * later start recognise the part. When a call returns false, the public flags tell why.
 */
#include "updater/patchtransfer.h"

#include <sstream>

#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "common/logging.h"
#include "updater/patchfolder.h"

const wchar_t* const kPartialRecordName = L"patch.exe.part";

namespace {
constexpr const char* kPatchTransferUnit = "patchtransfer";
// A record is a few short lines; anything larger is not one.
constexpr wxFileOffset kMaxRecordBytes = 16 * 1024;

std::string OneLine(const std::string& value)
{
    // A line break inside a server's value would begin a new line in the record: an ETag
    // containing "\nsize=5" would be read back as a size.
    std::string line = value;
    for (char& c : line) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    return line;
}


// A strong ETag names these exact bytes; else the time of the last change.
std::string RangeValidator(const PartialRecord& record)
{
    // Only a strong ETag may stand in If-Range. For W/"abc" the last-modified time is used, which
    // may itself be empty.
    if (!record.etag.empty() && record.etag.rfind("W/", 0) != 0)
        return record.etag;
    return record.lastModified;
}

bool Differs(const std::string& kept, const std::string& now)
{
    // A value missing on either side proves nothing, so only two known, unequal values count as a
    // difference.
    return !kept.empty() && !now.empty() && kept != now;
}
} // namespace

std::string FormatPartialRecord(const PartialRecord& record)
{
    std::ostringstream text;
    text << "address=" << OneLine(record.address) << "\nmd5=" << OneLine(record.md5) << "\nsize=" << record.size
         << "\netag=" << OneLine(record.etag) << "\nlast-modified=" << OneLine(record.lastModified) << "\n";
    return text.str();
}

bool ParsePartialRecord(const std::string& text, PartialRecord& record)
{
    PartialRecord parsed;
    bool sized = false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Split at the first equals sign, so that an address ending in "?id=7" stays whole. Lines
        // without one, and unknown keys, are passed over.
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        // The size may have at most 18 digits: the largest, 999999999999999999, still fits 64
        // bits, so stoll cannot overflow. A minus sign is no digit, so "size=-1" is refused as
        // well.
        if (key == "address")
            parsed.address = value;
        else if (key == "md5")
            parsed.md5 = value;
        else if (key == "etag")
            parsed.etag = value;
        else if (key == "last-modified")
            parsed.lastModified = value;
        else if (key == "size")
            sized = !value.empty() && value.size() <= 18 && value.find_first_not_of("0123456789") == std::string::npos &&
                    (parsed.size = std::stoll(value)) >= 0;
    }
    // Size, digest and address are required; the validators may be missing. The caller's record is
    // left alone on failure.
    if (!sized || parsed.md5.empty() || parsed.address.empty())
        return false;
    record = parsed;
    return true;
}

bool ReadPartialRecord(const platform::PrivateFolder& folder, PartialRecord& record)
{
    std::string text, error;
    return folder.ReadFile(kPartialRecordName, static_cast<std::size_t>(kMaxRecordBytes), text, error) &&
           !text.empty() && ParsePartialRecord(text, record);
}

bool WritePartialRecord(const platform::PrivateFolder& folder, const PartialRecord& record)
{
    std::string error;
    return folder.ReplaceFile(kPartialRecordName, FormatPartialRecord(record), error);
}

bool ReadPartialRecord(const wxString& folder, PartialRecord& record)
{
    const wxString path = wxFileName(folder, kPartialRecordName).GetFullPath();
    wxLogNull quiet;
    wxFile file;
    if (!wxFileName::FileExists(path) || !file.Open(path))
        return false;
    const wxFileOffset length = file.Length();
    if (length <= 0 || length > kMaxRecordBytes)
        return false;
    std::string text(static_cast<std::size_t>(length), '\0');
    if (file.Read(&text[0], text.size()) != static_cast<ssize_t>(text.size()))
        return false;
    return ParsePartialRecord(text, record);
}

bool WritePartialRecord(const wxString& folder, const PartialRecord& record)
{
    const wxString path = wxFileName(folder, kPartialRecordName).GetFullPath();
    const wxString fresh = path + wxS(".new");
    const std::string text = FormatPartialRecord(record);
    wxLogNull quiet;
    wxFile file;
    // Close() counts as part of the writing, and it must come before the renaming, which Windows
    // refuses for a file opened this way. Until then the old record stays whole; a leftover .new
    // file is overwritten.
    if (!file.Create(fresh, true, wxS_IRUSR | wxS_IWUSR) || !file.Write(text.data(), text.size()) || !file.Close())
        return false;
    return wxRenameFile(fresh, path, true);
}

// ---------------------------------------------------------------------------

PatchTransfer::PatchTransfer(std::shared_ptr<platform::PrivateFolder> folder, const wxString& expectedMd5, std::int64_t signedSize,
                             bool signedPatch, Hooks hooks)
    : m_folder(std::move(folder)), m_expectedMd5(expectedMd5.utf8_string()), m_signedSize(signedSize),
      m_signedPatch(signedPatch), m_hooks(std::move(hooks))
{
}

wxString PatchTransfer::FilePath() const
{
    return wxFileName(wxString(m_folder->Path()), kPatchFileName).GetFullPath();
}

std::int64_t PatchTransfer::TakeUpKeptPart()
{
    PartialRecord record;
    std::uint64_t length = 0;
    if (!ReadPartialRecord(*m_folder, record) || record.md5 != m_expectedMd5 ||
        !m_folder->FileSize(kPatchFileName, length) || length == 0)
        return 0;
    // A file longer than its record is cut: with 1,200 bytes on disk and a recorded size of 1,000,
    // only 1,000 are kept.
    std::int64_t kept = static_cast<std::int64_t>(length);
    if (record.size >= 0 && kept > record.size)
        kept = record.size;
    // A part of a file whose size is not the signed one could never become the signed patch.
    if (m_signedSize >= 0 && record.size != m_signedSize)
        return 0;
    auto resumed =
        std::make_unique<PatchFileSink>(*m_folder, kPatchFileName, m_signedPatch, static_cast<std::uint64_t>(kept));
    // A sink that could not reopen the file has created an empty one and reports 0 bytes kept,
    // which is no resumption. The members are set only after this test, so a refusal leaves the
    // transfer at its start.
    if (!resumed->IsOpen() || resumed->KeptBytes() != static_cast<std::uint64_t>(kept)) {
        VELTRA_LOG_STATUS(kPatchTransferUnit, "PatchTransfer::TakeUpKeptPart", "the kept part cannot be read: %s",
                          resumed->LastError());
        return 0;
    }
    sink = std::move(resumed);
    m_record = record;
    // Taken from the record, so that IsWhole() can already be true before any request is made.
    total = record.size;
    done = kept;
    m_hooks.progress(total, done, true);
    return kept;
}

ReceiveRequest PatchTransfer::NextRequest(const wxString& address, const wxString& caBundlePath, long stallSeconds)
{
    // Begin() compares this address with the record's and Record() stores it, so each attempt
    // needs its NextRequest() first.
    m_address = address.utf8_string();
    ReceiveRequest request;
    request.address = address;
    request.caBundlePath = caBundlePath;
    request.stallSeconds = stallSeconds;
    // With 300 of 1,000 bytes here, the request starts at offset 300. With nothing kept it carries
    // neither an offset nor a validator.
    if (done > 0 && sink) {
        request.from = done;
        // Another server's validators say nothing about this one's file: its
        // size and, at the end, the digest decide.
        if (m_address == m_record.address)
            request.ifRange = RangeValidator(m_record);
    }
    return request;
}

void PatchTransfer::StartOver()
{
    // The digests cannot be wound back, so the sink goes as a whole. It leaves its file behind,
    // but without the record TakeUpKeptPart() will not take that file up.
    sink.reset();
    m_record = PartialRecord();
    total = -1;
    done = 0;
    changed = false;
    std::string error;
    m_folder->RemoveFile(kPartialRecordName, error);
    m_hooks.progress(total, done, true);
}

void PatchTransfer::Keep()
{
    if (sink && !sink->Keep())
        VELTRA_LOG_STATUS(kPatchTransferUnit, "PatchTransfer::Keep", "cannot keep the received part: %s", sink->LastError());
}

bool PatchTransfer::Begin(const ResponseInfo& response)
{
    opened = true;
    // These two belong to a single attempt; opened stays true from the first answer on.
    attemptReceived = 0;
    changed = false;
    VELTRA_LOG_STATUS(kPatchTransferUnit, "PatchTransfer::Begin", "Start Download %lld bytes from %lld (HTTP %ld)",
                      static_cast<long long>(response.fullSize), static_cast<long long>(response.offset),
                      response.status);
    // Refused before a byte is taken when the announced size is wrong. An answer without a size
    // passes here, and Accept() watches the count instead.
    if (m_signedSize >= 0 && response.fullSize >= 0 && response.fullSize != m_signedSize) {
        sizeRefused = true;
        return false;
    }
    // Status 206 is a partial answer; any other one that gets here is taken as the whole file.
    return response.status == 206 ? BeginPart(response) : BeginWhole(response);
}

// The rest of the kept part's file, or the answer for another file.
bool PatchTransfer::BeginPart(const ResponseInfo& response)
{
    const bool sameServer = m_address == m_record.address;
    // For 300 bytes kept of 1,000, the answer must start at 300 and name 1,000 as the full size;
    // an unknown size is refused. Validators are compared only when the address is the same. A
    // mismatch leaves the kept part as it is and sets changed for the caller.
    if (!sink || response.offset != done || response.fullSize < 0 || response.fullSize != m_record.size ||
        (sameServer && (Differs(m_record.etag, response.etag) || Differs(m_record.lastModified, response.lastModified)))) {
        changed = true;
        return false;
    }
    total = response.fullSize;
    // The record now names the server of this latest piece, so that the next request to it can use
    // its validators.
    Record(response);
    return true;
}

// The whole file from its first byte: whatever was kept goes.
bool PatchTransfer::BeginWhole(const ResponseInfo& response)
{
    if (done > 0) {
        // The same ETag means that the server merely did not resume, and the notice says so;
        // otherwise the user is told that the file was updated.
        const bool sameFile = !m_record.etag.empty() && m_record.etag == response.etag;
        m_hooks.notice(sameFile ? wxS("続きから再開できないため、最初からダウンロードし直します。")
                                : wxS("ファイルが更新されたため、最初からダウンロードし直します。"));
    }
    // A sink can exist with nothing received. It too must go before another opens the same file.
    if (done > 0 || sink)
        StartOver();
    // StartOver() resets total and deletes the record, so both are set after it.
    total = response.fullSize;
    Record(response);
    sink = std::make_unique<PatchFileSink>(*m_folder, kPatchFileName, m_signedPatch);
    writeFailed = !sink->IsOpen();
    m_hooks.progress(total, done, false);
    return !writeFailed;
}

void PatchTransfer::Record(const ResponseInfo& response)
{
    m_record.address = m_address;
    m_record.md5 = m_expectedMd5;
    m_record.size = response.fullSize;
    m_record.etag = response.etag;
    m_record.lastModified = response.lastModified;
    // Without a known size a kept part could never be told complete.
    if (m_record.size >= 0 && !WritePartialRecord(*m_folder, m_record))
        VELTRA_LOG_STATUS(kPatchTransferUnit, "PatchTransfer::Record", "cannot record the download in %s",
                          wxString(m_folder->Path()));
}

bool PatchTransfer::Accept(const void* bytes, std::size_t length)
{
    // Asked first, so that a cancelled download is not reported as a failed write.
    if (!KeepGoing())
        return false;
    if (!sink || !sink->Write(bytes, length)) {
        writeFailed = true;
        return false;
    }
    done += static_cast<std::int64_t>(length);
    attemptReceived += static_cast<std::int64_t>(length);
    // With 1,000 bytes signed and 900 here, a piece of 200 makes 1,100 and ends the transfer. That
    // piece has already gone to the sink, so the part kept is then too long.
    if (m_signedSize >= 0 && done > m_signedSize) {
        sizeRefused = true;
        return false;
    }
    m_hooks.progress(total, done, false);
    return true;
}

bool PatchTransfer::KeepGoing()
{
    // Once cancelled, the transfer stays so, and the hook is not asked again.
    if (!cancelled && !m_hooks.keepGoing())
        cancelled = true;
    return !cancelled;
}
