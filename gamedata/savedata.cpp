/*
 * Moves the game's save data, a folder plus a row of registry numbers, between this machine and
 * the save service. Going out, numbers and zipped folder are laid out in a package or directly
 * inside an upload request. Coming in, a reply is parsed where it lies, checked against its digest
 * and handed over as the package. StagedRestore unpacks that beside the target; Commit then writes
 * a journal, swaps the folders and writes the numbers, in that order, so an interrupted swap can
 * be recovered. Failures are false plus the last-error record, but a request may return true with
 * a record set when a reply field is missing.
 */
#include "gamedata/savedata.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include <wx/ffile.h>
#include <utility>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/tokenzr.h>
#include <wx/wfstream.h>

#include "common/errorcodes.h"
#include "common/folders.h"
#include "common/lasterror.h"
#include "common/savelimits.h"
#include "client/sessionexchange.h"
#include "common/servicedocument.h"
#include "common/valuestore.h"
#include "gamedata/savearchive.h"
#include "gamedata/savelayout.h"
#include "gamedata/savejournal.h"
#include "platform/registry.h"

namespace {

using savelayout::LayoutWriter;
using savelayout::PackageSize;
using savelayout::SaveRequestSize;
using savelayout::WritePackage;
using savelayout::WriteRequest;

const wchar_t* const kSaveNumberValue = L"value";


// Each number has its own key below the store key, counted from zero: n = 3 gives a path ending in
// "Save3\".
std::wstring SaveNumberKeyPath(int n)
{
    return std::wstring(kStoreKeyPath) + wxString::Format(wxS("Save%d\\"), n).ToStdWstring();
}

// Digits only, the whole piece, and no more than 32 bits: a sign, blanks or a
// wider number are not save numbers.
bool ParseSaveNumber(const wxString& piece, std::uint32_t& out)
{
    // Digits only: from_chars alone would also take a leading minus sign.
    const std::string text = piece.ToStdString(wxConvUTF8);
    // An empty piece is refused here too, which is how ",5" fails on its first piece.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // 4294967295 is the largest number taken; 4294967296 comes back as out of range. Leading zeros
    // pass, so "007" is 7.
    if (error != std::errc() || end != text.data() + text.size())
        return false;
    out = value;
    return true;
}

// Pieces between commas; a comma at the end adds no piece. An empty text is
// one empty piece, which is not a number.
wxArrayString SplitSaveNumbers(const wxString& text)
{
    wxArrayString pieces;
    // wxTOKEN_RET_EMPTY keeps empty pieces in the middle: "1,,2" gives "1", "" and "2". The loops
    // over the pieces rely on seeing that gap.
    wxStringTokenizer tokens(text, wxS(","), wxTOKEN_RET_EMPTY);
    while (tokens.HasMoreTokens())
        pieces.Add(tokens.GetNextToken());
    if (pieces.empty())
        pieces.Add(wxString());
    return pieces;
}

// The numbers WriteSaveNumbers would write, checked before anything is: 0x5e
// for a piece that is not a number, 0x58 for more than the game's eight (no
// package the launcher makes has more, and each would be a registry key).
bool CheckPackageNumbers(const wxString& text)
{
    const wxArrayString pieces = SplitSaveNumbers(text);
    for (std::size_t n = 0; n < pieces.size(); ++n) {
        // Tested by position, so a ninth piece (n = 8) is refused before it is even parsed.
        if (n >= std::size_t(kSaveNumberCount)) {
            SetLastErrorInfo(kErrorNotOneDocument, wxEmptyString);
            return false;
        }
        std::uint32_t value = 0;
        if (!ParseSaveNumber(pieces[n], value)) {
            SetLastErrorInfo(kErrorSaveNumberInvalid, wxEmptyString);
            return false;
        }
        // An empty piece after a good one ends the list: "1,2,,9" counts as two numbers and the 9
        // is never looked at. WriteSaveNumbers stops at the same place, and the two must stay
        // alike for this check to cover what gets written.
        if (n + 1 < pieces.size() && pieces[n + 1].empty())
            break;
    }
    return true;
}

// The archive of the save folder in a temporary file, removed with the object.
class TemporaryArchive {
public:
    TemporaryArchive() = default;
    ~TemporaryArchive()
    {
        if (!m_path.empty())
            wxRemoveFile(m_path);
    }
    // The object owns the file on disk; a copy would remove it while the other still needs it.
    TemporaryArchive(const TemporaryArchive&) = delete;
    TemporaryArchive& operator=(const TemporaryArchive&) = delete;

    // False with ArchiveFolder's 0x5a, or 0x6d when the temporary file
    // cannot be written (a full disk).
    bool Write(const wxString& folder)
    {
        wxLogNull quiet; // failures go to the last-error record, not to the player
        // The name is kept in the member before anything else can fail, because CreateTempFileName
        // also creates the file and the destructor has to remove it on each way out.
        m_path = wxFileName::CreateTempFileName(wxFileName::GetTempDir() + wxFILE_SEP_PATH + wxS("veltra-save"));
        if (m_path.empty())
            return Fail();
        wxFFileOutputStream file(m_path, wxS("wb"));
        if (!file.IsOk())
            return Fail();
        if (!ArchiveFolder(folder, file))
            return false;
        // Closing flushes the buffered tail, so a disk that fills up at the very end is noticed
        // here and the size read below is the complete one.
        if (!file.Close())
            return Fail();
        const wxULongLong size = wxFileName::GetSize(m_path);
        if (size == wxInvalidSize)
            return Fail();
        if (size.GetValue() > kSavePackageLimit) {
            SetLastErrorInfo(kErrorSaveTooLarge, wxEmptyString);
            return false;
        }
        m_size = static_cast<std::size_t>(size.GetValue());
        return true;
    }

    // Meaningful only after Write returned true; until then it is 0. The package layout is
    // computed from it, so it has to be asked for after Write.
    std::size_t Size() const { return m_size; }

    // Reads the whole archive into place; false with 0x6d.
    bool ReadInto(std::uint8_t* place) const
    {
        wxLogNull quiet;
        wxFFile file(m_path, wxS("rb"));
        // The place must have room for Size() bytes. A short read counts as a failure, since the
        // layout around the archive was already computed for exactly that size.
        if (!file.IsOpened() || file.Read(place, m_size) != m_size)
            return Fail();
        return true;
    }

private:
    bool Fail() const
    {
        SetLastErrorInfo(kErrorSaveNotWritable, m_path);
        return false;
    }

    wxString m_path;
    std::size_t m_size = 0;
};

// An upload the download could not bring back would be lost on the service:
// refused with 0x6e before anything is sent.
bool FitsTheDownload(std::size_t packageSize, std::size_t sessionKeySize)
{
    // Two limits apply: the package alone, and the package with the framing and session key around
    // it. A package just under the first can still fail the second because of the key's length.
    if (packageSize <= kSavePackageLimit && SaveRequestSize(packageSize, sessionKeySize) <= kSaveDownloadLimit)
        return true;
    SetLastErrorInfo(kErrorSaveTooLarge, wxEmptyString);
    return false;
}

// The numbers and the archive of the folder, ready to be laid out.
bool PrepareSaveData(const wxString& folder, std::string& numbers, TemporaryArchive& archive)
{
    wxString text;
    // The numbers come first because they are cheap: a missing registry key ends the work before
    // the folder is zipped.
    if (!ReadSaveNumbers(text))
        return false;
    numbers = text.ToStdString(wxConvUTF8);
    return archive.Write(folder);
}

// A reply field is read, missing (0x59, the request goes on) or of another
// type than the service sends (0x58, the request fails).
enum class Field { Read, Missing, WrongType };

// The getter runs only when the key is there. A record is set here for a missing key alone; for a
// wrong type this function adds none of its own.
template <typename Getter>
Field ReadField(const ReplyDocument& reply, const char* key, Getter get)
{
    if (!reply.Has(key)) {
        SetLastErrorInfo(kErrorFieldMissing, wxEmptyString);
        return Field::Missing;
    }
    return get() ? Field::Read : Field::WrongType;
}

// The caller's returnCode changes only on Read. When the field is missing it keeps the value the
// caller put there, so callers should initialise it.
Field ReadReturnCode(const ReplyDocument& reply, int& returnCode)
{
    std::int32_t code = 0;
    const Field field = ReadField(reply, "return_code", [&] { return reply.GetInt("return_code", code); });
    if (field == Field::Read)
        returnCode = code;
    return field;
}

// Both values are percent-encoded, as an "&" or "=" inside a user name would otherwise split the
// query.
wxString SaveDataQuery(const wxString& sessionKey, const wxString& userName)
{
    return wxS("?session_key=") + PercentEncode(sessionKey) + wxS("&user_id=") + PercentEncode(userName);
}

// Exchanges over HTTPS (the session key is in it) and parses in place, the
// document referring to the reply's bytes; false with the exchange's or parser's record.
bool ExchangeDocument(const wxString& path, const wxMemoryBuffer& body, std::vector<std::uint8_t>& bytes,
                      ReplyDocument& reply, std::size_t replyLimit = kDefaultReplyLimit,
                      const ReplyProgress& progress = ReplyProgress())
{
    // The bytes belong to the caller because the parsed reply points into them: they must outlive
    // the document and stay unchanged while it is read.
    if (!SessionExchange(path, body, bytes, replyLimit, progress))
        return false;
    return reply.ParseInPlace(bytes.data(), bytes.size());
}

} // namespace

// All the keys must exist and hold a value. The result is built in a local text and handed over at
// the end, so on failure the caller gets an empty text and never a partial list.
bool ReadSaveNumbers(wxString& numbers)
{
    numbers.clear();
    wxString text;
    for (int n = 0; n < kSaveNumberCount; ++n) {
        const platform::RegistryKey key(SaveNumberKeyPath(n));
        if (!key.Exists()) {
            SetLastErrorInfo(kErrorSaveKeyMissing, wxEmptyString);
            return false;
        }
        std::uint32_t value = 0;
        if (!key.QueryNumber(kSaveNumberValue, value)) {
            SetLastErrorInfo(kErrorSaveValueMissing, wxEmptyString);
            return false;
        }
        text += wxString::Format(wxS("%u,"), unsigned(value));
    }
    // Each number was added with a comma behind it; this drops the last one, turning "5,0,7," into
    // "5,0,7".
    text.RemoveLast();
    numbers = text;
    return true;
}

// Piece n goes to key n, and keys beyond the last piece keep their values: "4,9" sets Save0 and
// Save1 only. A failure part-way leaves the earlier numbers written, which is why a staged restore
// checks the text beforehand and undoes the swap if this returns false.
bool WriteSaveNumbers(const wxString& numbers)
{
    const wxArrayString pieces = SplitSaveNumbers(numbers);
    for (std::size_t n = 0; n < pieces.size(); ++n) {
        platform::RegistryKey key(SaveNumberKeyPath(int(n)));
        if (!key.Exists() && !key.Create()) {
            SetLastErrorInfo(kErrorSaveKeyNotCreated, wxEmptyString);
            return false;
        }
        std::uint32_t value = 0;
        if (!ParseSaveNumber(pieces[n], value)) {
            SetLastErrorInfo(kErrorSaveNumberInvalid, wxEmptyString);
            return false;
        }
        if (!key.SetNumber(kSaveNumberValue, value)) {
            SetLastErrorInfo(kErrorSaveNumberNotWritten, wxEmptyString);
            return false;
        }
        if (n + 1 < pieces.size() && pieces[n + 1].empty())
            break;
    }
    return true;
}

// The package is sized once from the archive and the numbers, then filled in place: WritePackage
// lays out what surrounds the archive and returns the spot where ReadInto puts its bytes.
bool PackSaveData(const wxString& folder, SavePackage& package)
{
    package.clear();
    std::string numbers;
    TemporaryArchive archive;
    if (!PrepareSaveData(folder, numbers, archive))
        return false;
    package.resize(PackageSize(archive.Size(), numbers.size()));
    LayoutWriter out(package.data());
    if (!archive.ReadInto(WritePackage(out, archive.Size(), numbers))) {
        // Swapping with a fresh package empties it and also gives its memory back, which clear()
        // would keep.
        SavePackage().swap(package);
        return false;
    }
    return true;
}

// Builds the same package as PackSaveData, but directly at its final place inside the request, so
// that the archive is never held in memory twice. The caller's request is emptied at the start and
// set only on success.
bool PackSaveUploadRequest(const wxString& folder, const wxString& sessionKey, wxMemoryBuffer& request)
{
    request = wxMemoryBuffer();
    std::string numbers;
    TemporaryArchive archive;
    if (!PrepareSaveData(folder, numbers, archive))
        return false;
    const std::size_t packageSize = PackageSize(archive.Size(), numbers.size());
    const std::string key = sessionKey.ToStdString(wxConvUTF8);
    if (!FitsTheDownload(packageSize, key.size()))
        return false;
    const std::size_t size = SaveRequestSize(packageSize, key.size());
    wxMemoryBuffer bytes(size);
    auto* start = static_cast<std::uint8_t*>(bytes.GetWriteBuf(size));
    // The callback that fills in the package returns nothing, so the outcome of reading the
    // archive is carried out through this flag.
    bool read = false;
    WriteRequest(start, packageSize, key, [&](std::uint8_t* package) {
        LayoutWriter out(package);
        read = archive.ReadInto(WritePackage(out, archive.Size(), numbers));
    });
    // GetWriteBuf only lends out the memory; the buffer's length stays 0 until it is told here how
    // many bytes were written.
    bytes.UngetWriteBuf(size);
    if (!read)
        return false;
    request = bytes;
    return true;
}

// Any outcome of Commit other than Committed is reported as false; a staged folder still held at
// that point is removed when restore goes out of scope.
bool RestoreSaveData(const wxString& folder, const SavePackage& package)
{
    StagedRestore restore(folder);
    if (!restore.Stage(package))
        return false;
    return restore.Commit() == StagedRestore::Result::Committed;
}

// ---------------------------------------------------------------------------
// Staged restore

StagedRestore::StagedRestore(const wxString& folder, RestoreOptions options)
    : m_target(WithoutTrailingSeparator(folder)), m_options(std::move(options))
{
}

// A non-empty m_staging means this object still owns a staged folder. Commit clears it once the
// folder has become the target or has been removed.
StagedRestore::~StagedRestore()
{
    if (!m_staging.empty())
        RemoveFolderTree(m_staging);
}

void StagedRestore::Step(RestoreStep step) const
{
    if (m_options.atStep)
        m_options.atStep(step);
}

// Does the checking and unpacking without touching the target or the registry, so a bad package
// costs nothing. An empty "reg_key" is refused, unlike the empty numbers StageFolder accepts.
bool StagedRestore::Stage(const SavePackage& package)
{
    // The archive is read where it lies in the package, never copied.
    ReplyDocument document;
    if (!document.ParseInPlace(package.data(), package.size()))
        return false;
    if (!document.GetText("reg_key", m_numbers, TextDecoding::Cp932) || !CheckPackageNumbers(m_numbers))
        return false;
    const char* archive = nullptr;
    std::size_t archiveSize = 0;
    if (!document.GetBytesView("data", archive, archiveSize))
        return false;

    const wxString staging = UniqueSiblingPath(m_target, wxS("restoring"));
    wxMemoryInputStream stream(archive, archiveSize);
    if (!ExtractArchiveInto(stream, staging, m_options.budget, m_emptyArchive))
        return false;
    // Set only after success: a failed extraction has already removed its own folder, so there
    // would be nothing to own.
    m_staging = staging;
    return true;
}

// Stages a copy of an existing folder and leaves the source in place. Empty numbers are allowed
// and mean that Commit leaves the registry numbers as they are.
bool StagedRestore::StageFolder(const wxString& source, const wxString& numbers)
{
    m_numbers = numbers;
    if (!numbers.empty() && !CheckPackageNumbers(numbers))
        return false;
    const wxString staging = UniqueSiblingPath(m_target, wxS("restoring"));
    wxLogNull quiet;
    if (!wxDirExists(source)) {
        SetLastErrorInfo(kErrorSaveFolderMissing, source);
        return false;
    }
    if (!CopyDirectory(source, staging, false)) {
        // The half-made copy is removed before the record is set, so the code the caller sees is
        // the one for the failed copy.
        RemoveFolderTree(staging);
        SetLastErrorInfo(kErrorSaveNotWritable, staging);
        return false;
    }
    m_staging = staging;
    return true;
}

// The backup folder with the numbers the replaced folder belongs with.
bool StagedRestore::PrepareBackup(const wxString& oldNumbers)
{
    wxLogNull quiet;
    const wxString numbersFile = JoinPath(m_options.backup, wxS("numbers.txt"));
    // The parent of numbers.txt is the backup folder itself, so this call is what creates it.
    MakeParentDirectories(numbersFile);
    wxFFile file(numbersFile, wxS("wb"));
    const wxScopedCharBuffer text = oldNumbers.utf8_str();
    return file.IsOpened() && file.Write(text.data(), text.length()) == text.length() && file.Close();
}

StagedRestore::Result StagedRestore::Commit(const std::function<bool()>& mayCommit)
{
    // Nothing staged, or already committed: a second call after a success ends here.
    if (m_staging.empty())
        return Result::Failed;
    // The last point at which the restore can be called off without a trace; from here on the
    // journal and the renames follow.
    if (mayCommit && !mayCommit()) {
        RemoveFolderTree(m_staging);
        m_staging.clear();
        return Result::Stopped;
    }
    FolderJournal journal;
    journal.operation = wxS("restore");
    journal.target = m_target;
    journal.incoming = m_staging;
    journal.numbers = m_numbers;
    ReadSaveNumbers(journal.oldNumbers); // empty when the game has none yet
    // An empty archive must leave the old folder alone, so it counts as replacing nothing. A first
    // restore, with no target yet, also has nothing to back up.
    const bool replacesFolder = !m_emptyArchive && wxFileName::Exists(m_target);
    if (!m_emptyArchive)
        journal.aside = UniqueSiblingPath(m_target, wxS("previous"));
    // The backup is optional: if its numbers file cannot be written, the journal names no backup
    // and the restore goes on.
    if (replacesFolder && !m_options.backup.empty() && PrepareBackup(journal.oldNumbers))
        journal.backup = m_options.backup;
    // The journal has to be on disk before the first rename, because recovery works out from it
    // which folder belongs where. Without it no rename is attempted.
    if (!WriteJournal(journal)) {
        SetLastErrorInfo(kErrorSaveNotWritable, JournalPathOf(m_target));
        return Result::FolderBusy;
    }
    Step(RestoreStep::JournalWritten);

    if (!m_emptyArchive) {
        const SwapOutcome swap = SwapFolder(m_staging, m_target, journal.aside, [this](const wxString& from, const wxString& to) {
            const bool renamed = m_options.rename(from, to);
            // Of the renames the swap makes, the one that starts at the target is the old folder
            // moving aside; reporting it only after success keeps the step truthful.
            if (renamed && from == m_target)
                Step(RestoreStep::TargetAside);
            return renamed;
        });
        if (swap != SwapOutcome::Swapped) {
            // LeftAside: the journal puts the old folder back at the next start.
            if (swap == SwapOutcome::NothingChanged) {
                // The old folder never moved, so the journal, the prepared backup and the staged
                // folder have no further use. In the other case the journal must stay.
                RemoveJournal(m_target);
                if (!journal.backup.empty())
                    RemoveFolderTree(journal.backup);
                RemoveFolderTree(m_staging);
                m_staging.clear();
            }
            SetLastErrorInfo(kErrorSaveFolderMissing, m_target);
            return Result::FolderBusy;
        }
        // The staged folder is now the target, so there is nothing left for the destructor to
        // remove.
        m_staging.clear();
        Step(RestoreStep::Swapped);
    }
    // Numbers follow the folder swap so that a failure here can still be answered by putting the
    // old folder back.
    if (!m_numbers.empty() && !WriteSaveNumbers(m_numbers))
        return UndoSwap(journal);
    Step(RestoreStep::NumbersWritten);
    journal.numbers.clear(); // written already
    const bool finished = FinishSwap(journal);
    if (m_emptyArchive) {
        RemoveFolderTree(m_staging);
        m_staging.clear();
    }
    if (finished)
        Step(RestoreStep::Finished);
    // The new folder and numbers are in place, so the restore counts as committed even if the
    // finishing work did not complete; only the Finished step is left out.
    return Result::Committed;
}

// The numbers could not be written: the old folder and numbers go back, the
// journal guarding every step (the new folder is moved to the staged place
// first, which the recovery reads as "not swapped").
StagedRestore::Result StagedRestore::UndoSwap(const FolderJournal& journal)
{
    // The moves and the recovery below may set records of their own; the code that explains the
    // failure is kept and set again at the end.
    const int code = LastErrorCode;
    // With an empty archive no folder was swapped, so there is nothing to move back.
    if (!m_emptyArchive && RenameFolder(m_target, journal.incoming))
        m_staging = journal.incoming;
    RecoverFolder(m_target);
    // Recovery may have removed the staged folder; if it is still there, the destructor takes care
    // of it.
    if (!m_staging.empty() && !wxFileName::Exists(m_staging))
        m_staging.clear();
    SetLastErrorInfo(code, wxEmptyString);
    return Result::Failed;
}

// True means the exchange worked, not that a save exists: with an empty list or a missing field,
// updatedAt keeps the caller's value.
bool RequestSaveDataList(const wxString& sessionKey, const wxString& userName,
                         int& returnCode, std::int64_t& updatedAt)
{
    std::vector<std::uint8_t> bytes;
    ReplyDocument reply;
    if (!ExchangeDocument(wxS("/products/12/save_data.mpac") + SaveDataQuery(sessionKey, userName), wxMemoryBuffer(),
                          bytes, reply))
        return false;

    if (ReadReturnCode(reply, returnCode) == Field::WrongType)
        return false;
    std::vector<ReplyDocument> saves;
    const Field list = ReadField(reply, "save_data", [&] { return reply.GetArray("save_data", saves); });
    if (list == Field::WrongType)
        return false;
    if (list == Field::Read && !saves.empty()) {
        // The first entry is taken as the latest; the order is the one the service sent, nothing
        // is sorted here.
        const ReplyDocument& latest = saves.front();
        std::int64_t time = 0;
        const Field field = ReadField(latest, "updated_at", [&] { return latest.GetInt64("updated_at", time); });
        if (field == Field::WrongType)
            return false;
        if (field == Field::Read)
            updatedAt = time;
    }
    return true;
}

// True with the package left untouched is a regular outcome: a missing or non-zero return code, no
// body, or a digest that does not match. Callers have to look at returnCode, the package and the
// record before restoring.
bool RequestSaveDataDownload(const wxString& sessionKey, const wxString& userName,
                             int& returnCode, SavePackage& package, const ReplyProgress& progress)
{
    const wxString path = wxS("/products/12/save_data/1/download.mpac") + SaveDataQuery(sessionKey, userName);
    // The reply is read where it lies: its body is never copied.
    std::vector<std::uint8_t> bytes;
    ReplyDocument reply;
    if (!ExchangeDocument(path, wxMemoryBuffer(), bytes, reply, kSaveDownloadLimit, progress))
        return false;

    const Field code = ReadReturnCode(reply, returnCode);
    if (code == Field::WrongType)
        return false;
    if (code == Field::Missing || returnCode != 0)
        return true;

    wxString expected;
    const Field digest = ReadField(reply, "md5", [&] { return reply.GetText("md5", expected, TextDecoding::Cp932); });
    const char* body = nullptr;
    std::size_t bodySize = 0;
    const Field content = ReadField(reply, "body", [&] { return reply.GetBytesView("body", body, bodySize); });
    if (digest == Field::WrongType || content == Field::WrongType)
        return false;
    if (content == Field::Missing)
        return true;

    wxString actual;
    GetMD5String(body, bodySize, actual);
    // A missing digest is treated like a wrong one, so an unchecked body is never handed out.
    if (digest == Field::Missing || actual != expected) {
        SetLastErrorInfo(kErrorSaveDigestMismatch, wxEmptyString);
        return true;
    }
    // The package takes over the reply's own buffer, the body moved to its front.
    const std::size_t bodyAt = static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(body) - bytes.data());
    // The document points into the bytes that are about to be moved, so it is dropped first; body
    // is not to be used after this either.
    reply = ReplyDocument();
    // The ranges may overlap, hence memmove. A body of 1000 bytes at offset 40 moves to 0 to 999,
    // and the resize then cuts off the rest.
    std::memmove(bytes.data(), bytes.data() + bodyAt, bodySize);
    bytes.resize(bodySize);
    package.swap(bytes);
    return true;
}

// For a package already in memory; a folder can go through PackSaveUploadRequest and
// SendSaveUploadRequest instead, without a separate package.
bool RequestSaveDataUpload(const wxString& sessionKey, const SavePackage& package, int& returnCode)
{
    const std::string key = sessionKey.ToStdString(wxConvUTF8);
    if (!FitsTheDownload(package.size(), key.size()))
        return false;
    const std::size_t size = SaveRequestSize(package.size(), key.size());
    wxMemoryBuffer request(size);
    WriteRequest(static_cast<std::uint8_t*>(request.GetWriteBuf(size)), package.size(), key,
                 [&package](std::uint8_t* place) {
                     // An empty vector may return a null pointer, which memcpy must not be given
                     // even for 0 bytes.
                     if (!package.empty())
                         std::memcpy(place, package.data(), package.size());
                 });
    request.UngetWriteBuf(size);
    return SendSaveUploadRequest(request, returnCode);
}

bool SendSaveUploadRequest(const wxMemoryBuffer& request, int& returnCode)
{
    std::vector<std::uint8_t> bytes;
    ReplyDocument reply;
    if (!ExchangeDocument(wxS("/products/12/save_data/upload.mpac"), request, bytes, reply))
        return false;
    // A reply without a return code still gives true, with returnCode unchanged and the
    // missing-field record set.
    return ReadReturnCode(reply, returnCode) != Field::WrongType;
}
