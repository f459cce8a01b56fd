/*
 * Turns a save folder and the save numbers in the registry into one MessagePack package and back,
 * and exchanges such packages with the service. PackSaveData reads the numbers and has
 * BuildPackage write them behind the zipped folder; RestoreSaveData takes the same two parts out
 * again. The request functions send or fetch a package together with its MD5 digest. Their true
 * means that the reply could be read, not that the service agreed or that data arrived: callers
 * must also look at the return code and at what was filled in.
 */
#include "launcher/savedata/savedata.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>

#include <msgpack.hpp>
#include <wx/mstream.h>
#include <wx/tokenzr.h>

#include "common/errorcodes.h"
#include "common/folders.h"
#include "common/lasterror.h"
#include "common/serviceclient.h"
#include "common/servicedocument.h"
#include "common/valuestore.h"
#include "launcher/savedata/savearchive.h"
#include "platform/registry.h"

namespace {

constexpr int kSaveNumberCount = 8;
const wchar_t* const kSaveNumberValue = L"value";

// Each number has a key of its own, Save0, Save1 and so on; its position in the comma-separated
// text is what ties it to the key.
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
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // An error here is an overflow: 4294967295 still fits, 4294967296 does not. The output is left
    // alone on failure.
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
    // Empty pieces in the middle are kept, so "1,,3," gives "1", "" and "3".
    wxStringTokenizer tokens(text, wxS(","), wxTOKEN_RET_EMPTY);
    while (tokens.HasMoreTokens())
        pieces.Add(tokens.GetNextToken());
    // The one empty piece makes WriteSaveNumbers fail on an empty text instead of succeeding with
    // nothing written.
    if (pieces.empty())
        pieces.Add(wxString());
    return pieces;
}

// ---------------------------------------------------------------------------
// The package is written straight into the caller's buffer: the archive goes
// in where the "data" value belongs, so its bytes are held once. The layout
// follows the document rules of RequestDocument (keys in byte order, raw
// string headers), which the tests compare against.

// Appends at the end of a byte vector; positions count from where the stream
// started, so the ZIP writer's offsets are those of the archive alone.
class ByteVectorOutputStream : public wxOutputStream {
public:
    // Start and position are indexes, not pointers, so they survive the vector's reallocation.
    // While the stream is in use nothing else may change the vector's size.
    explicit ByteVectorOutputStream(std::vector<std::uint8_t>& bytes)
        : m_bytes(bytes), m_base(bytes.size()), m_position(bytes.size()) {}

    bool IsSeekable() const override { return true; }
    wxFileOffset GetLength() const override { return wxFileOffset(m_bytes.size() - m_base); }

protected:
    // Overwrites what lies behind the position and appends the rest, so a writer can seek back and
    // patch an earlier header. With 4 bytes left behind the position, a write of 10 replaces those
    // 4 and adds 6.
    size_t OnSysWrite(const void* buffer, size_t size) override
    {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        const std::size_t overwrite = std::min(size, m_bytes.size() - m_position);
        std::memcpy(m_bytes.data() + m_position, bytes, overwrite);
        m_bytes.insert(m_bytes.end(), bytes + overwrite, bytes + size);
        m_position += size;
        return size;
    }

    // A target outside the written bytes is refused and the position stays. This keeps the
    // position at or below the vector's size, without which the subtraction in OnSysWrite would
    // wrap around.
    wxFileOffset OnSysSeek(wxFileOffset offset, wxSeekMode mode) override
    {
        wxFileOffset from = 0;
        if (mode == wxFromCurrent)
            from = OnSysTell();
        else if (mode == wxFromEnd)
            from = GetLength();
        const wxFileOffset target = from + offset;
        if (target < 0 || target > GetLength())
            return wxInvalidOffset;
        m_position = m_base + std::size_t(target);
        return target;
    }

    wxFileOffset OnSysTell() const override { return wxFileOffset(m_position - m_base); }

private:
    std::vector<std::uint8_t>& m_bytes;
    std::size_t m_base;
    std::size_t m_position;
};

// The smallest stream msgpack::packer accepts: it needs nothing but this write member.
class ByteSink {
public:
    explicit ByteSink(std::vector<std::uint8_t>& bytes) : m_bytes(bytes) {}
    void write(const char* data, std::size_t size)
    {
        const auto* first = reinterpret_cast<const std::uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), first, first + size);
    }

private:
    std::vector<std::uint8_t>& m_bytes;
};

// The header carries only the length, so the body must follow at once with the same size. That
// length has 32 bits.
void PackRaw(msgpack::packer<ByteSink>& packer, const char* bytes, std::size_t size)
{
    packer.pack_v4raw(static_cast<std::uint32_t>(size));
    packer.pack_v4raw_body(bytes, static_cast<std::uint32_t>(size));
}

// The longest raw string header: 0xdb and a 32-bit length.
constexpr std::size_t kLongestRawHeader = 5;

// Writes the archive behind a gap of the longest header, then fills in the real header and closes
// what remains of the gap. A false can leave the package half written; PackSaveData clears it.
bool BuildPackage(const wxString& folder, const wxString& numbers, SavePackage& package)
{
    ByteSink sink(package);
    msgpack::packer<ByteSink> packer(sink);
    // The map header announces two pairs, so exactly "data" and "reg_key" must follow.
    packer.pack_map(2);
    PackRaw(packer, "data", 4);

    // Room for the archive's header, which depends on a length not known yet.
    const std::size_t headerAt = package.size();
    package.resize(headerAt + kLongestRawHeader);
    {
        ByteVectorOutputStream archive(package);
        if (!ArchiveFolder(folder, archive))
            return false;
    }
    const std::size_t archiveSize = package.size() - headerAt - kLongestRawHeader;
    // The raw header has no room for a longer length.
    if (archiveSize > std::numeric_limits<std::uint32_t>::max())
        return false;

    std::vector<std::uint8_t> header;
    ByteSink headerSink(header);
    msgpack::packer<ByteSink>(headerSink).pack_v4raw(static_cast<std::uint32_t>(archiveSize));
    // An archive of 1000 bytes needs a header of 3 bytes, so 2 of the 5 reserved ones are unused.
    // The header is placed directly before the archive and the 2 bytes in front of it are erased.
    const std::size_t unused = kLongestRawHeader - header.size();
    std::copy(header.begin(), header.end(), package.begin() + headerAt + unused);
    package.erase(package.begin() + headerAt, package.begin() + headerAt + unused);

    const wxScopedCharBuffer numbersUtf8 = numbers.utf8_str();
    PackRaw(packer, "reg_key", 7);
    PackRaw(packer, numbersUtf8.data(), numbersUtf8.length());
    return true;
}

// A reply field is read, missing (0x59, the request goes on) or of another
// type than the service sends (0x58, the request fails).
enum class Field { Read, Missing, WrongType };

// The getter runs only when the key is there. A missing field sets the last-error record although
// the request goes on, so that record can be set even after a request returned true.
template <typename Getter>
Field ReadField(const ReplyDocument& reply, const char* key, Getter get)
{
    if (!reply.Has(key)) {
        SetLastErrorInfo(kErrorFieldMissing, wxEmptyString);
        return Field::Missing;
    }
    return get() ? Field::Read : Field::WrongType;
}

// Without a readable code returnCode keeps the caller's value.
Field ReadReturnCode(const ReplyDocument& reply, int& returnCode)
{
    std::int32_t code = 0;
    const Field field = ReadField(reply, "return_code", [&] { return reply.GetInt("return_code", code); });
    if (field == Field::Read)
        returnCode = code;
    return field;
}

// Both values are encoded, so a "&" or "=" in a user name cannot split the query.
wxString SaveDataQuery(const wxString& sessionKey, const wxString& userName)
{
    return wxS("?session_key=") + PercentEncode(sessionKey) + wxS("&user_id=") + PercentEncode(userName);
}

// Exchanges and parses; false with the exchange's or the parser's record.
bool ExchangeDocument(const wxString& path, const std::vector<std::uint8_t>* body, ReplyDocument& reply)
{
    std::vector<std::uint8_t> bytes;
    if (!ServiceClient::Get().Exchange(path, body, bytes))
        return false;
    return reply.Parse(bytes.data(), bytes.size());
}

} // namespace

// Gives all eight numbers, as in "3,0,0,0,0,0,0,7", or an empty text: a single missing key or
// value fails the whole read.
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
    // Drops the comma behind the last number.
    text.RemoveLast();
    numbers = text;
    return true;
}

// Stores piece n in key Save n, creating the key if needed. The first failure ends the loop, with
// the earlier numbers already written.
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
        // An empty piece further on ends the list without an error: "5,6,,8" stores 5 and 6 and
        // returns true. An empty first piece still fails, as only the next piece is looked at
        // here.
        if (n + 1 < pieces.size() && pieces[n + 1].empty())
            break;
    }
    return true;
}

// The package is empty after any failure. The numbers come first, so a missing one fails before
// the folder is archived.
bool PackSaveData(const wxString& folder, SavePackage& package)
{
    package.clear();
    wxString numbers;
    if (!ReadSaveNumbers(numbers))
        return false;
    if (!BuildPackage(folder, numbers, package)) {
        package.clear();
        return false;
    }
    return true;
}

// The numbers reach the registry before the archive is unpacked, so a false from a later step can
// come after they were written.
bool RestoreSaveData(const wxString& folder, const SavePackage& package)
{
    ReplyDocument document;
    if (!document.Parse(package.data(), package.size()))
        return false;

    wxString numbers;
    if (!document.GetText("reg_key", numbers, TextDecoding::Cp932) || !WriteSaveNumbers(numbers))
        return false;

    std::string archive;
    if (!document.GetBytes("data", archive))
        return false;
    document = ReplyDocument(); // the parsed copy of the archive is not needed twice
    // The stream reads from the string's own memory, so the string must outlive it.
    wxMemoryInputStream stream(archive.data(), archive.size());
    return ExtractArchive(stream, folder);
}

// A missing or empty list is no failure: the result is true and updatedAt keeps the caller's
// value.
bool RequestSaveDataList(const wxString& sessionKey, const wxString& userName,
                         int& returnCode, std::int64_t& updatedAt)
{
    ReplyDocument reply;
    if (!ExchangeDocument(wxS("/products/12/save_data.mpac") + SaveDataQuery(sessionKey, userName), nullptr, reply))
        return false;

    if (ReadReturnCode(reply, returnCode) == Field::WrongType)
        return false;
    std::vector<ReplyDocument> saves;
    const Field list = ReadField(reply, "save_data", [&] { return reply.GetArray("save_data", saves); });
    if (list == Field::WrongType)
        return false;
    if (list == Field::Read && !saves.empty()) {
        // Only the first entry counts; the list is neither sorted nor searched here.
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

// Fills the package only when the return code is 0 and the body matches its digest. In the other
// cases that return true it is left untouched, so callers should pass an empty one and check it
// afterwards.
bool RequestSaveDataDownload(const wxString& sessionKey, const wxString& userName,
                             int& returnCode, SavePackage& package)
{
    ReplyDocument reply;
    const wxString path = wxS("/products/12/save_data/1/download.mpac") + SaveDataQuery(sessionKey, userName);
    if (!ExchangeDocument(path, nullptr, reply))
        return false;

    const Field code = ReadReturnCode(reply, returnCode);
    if (code == Field::WrongType)
        return false;
    // Missing is tested first because returnCode then still holds the caller's value.
    if (code == Field::Missing || returnCode != 0)
        return true;

    wxString expected;
    const Field digest = ReadField(reply, "md5", [&] { return reply.GetText("md5", expected, TextDecoding::Cp932); });
    std::string body;
    const Field content = ReadField(reply, "body", [&] { return reply.GetBytes("body", body); });
    if (digest == Field::WrongType || content == Field::WrongType)
        return false;
    if (content == Field::Missing)
        return true;

    wxString actual;
    GetMD5String(body.data(), body.size(), actual);
    // A missing digest counts as a mismatch, so an unchecked body is not handed out. The
    // comparison is exact, letter case included.
    if (digest == Field::Missing || actual != expected) {
        SetLastErrorInfo(kErrorSaveDigestMismatch, wxEmptyString);
        return true;
    }
    package.assign(body.begin(), body.end());
    return true;
}

// The digest covers the same bytes that go out as "body", the counterpart of the check made on
// download.
bool RequestSaveDataUpload(const wxString& sessionKey, const SavePackage& package, int& returnCode)
{
    wxString digest;
    GetMD5String(package.data(), package.size(), digest);

    // The document keeps its own copy of the package only until it is packed.
    const std::vector<std::uint8_t> body = [&] {
        RequestDocument request;
        request.AddText("session_key", sessionKey);
        request.AddBytes("body", package.data(), package.size());
        request.AddText("md5", digest);
        return request.Pack();
    }();

    ReplyDocument reply;
    if (!ExchangeDocument(wxS("/products/12/save_data/upload.mpac"), &body, reply))
        return false;
    // A reply without a return code still gives true, with returnCode as the caller set it.
    return ReadReturnCode(reply, returnCode) != Field::WrongType;
}
