#include "common/servicedocument.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

#include <msgpack.hpp>
#include <wx/strconv.h>

#include "common/errorcodes.h"
#include "common/lasterror.h"

namespace {

// The service asks for a fresh buffer of this size and lets it grow.
constexpr std::size_t kInitialPackingRoom = 8192;

// Service documents are a map holding at most a few nested maps and arrays.
constexpr std::size_t kMaxNesting = 32;

// msgpack-c's packer writes into any object with write(data, size), mostly a
// byte or a few at a time. Growing a vector by hand keeps each write to a
// bounds check and a copy, like msgpack's sbuffer, and spares the copy out of
// an sbuffer at the end.
class ByteSink {
public:
    explicit ByteSink(std::size_t initialRoom) : m_bytes(initialRoom) {}

    void write(const char* data, std::size_t size)
    {
        if (m_bytes.size() - m_used < size)
            m_bytes.resize(std::max(m_bytes.size() * 2, m_used + size));
        std::memcpy(m_bytes.data() + m_used, data, size);
        m_used += size;
    }

    std::vector<std::uint8_t> Take()
    {
        m_bytes.resize(m_used);
        return std::move(m_bytes);
    }

private:
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_used = 0;
};

// pack_v4raw chooses among 0xa0+n, 0xda and 0xdb only: the raw family that
// the service reads, without the later str8 (0xd9) and bin headers.
void PackRaw(msgpack::packer<ByteSink>& packer, const std::string& bytes)
{
    const auto length = static_cast<std::uint32_t>(bytes.size());
    packer.pack_v4raw(length);
    packer.pack_v4raw_body(bytes.data(), length);
}

// Walks the structure without building it. msgpack-c's unpack reserves room
// for a whole array or map (24 bytes an element) as soon as it reads the
// declared count, so a forged count in a short document, repeated at every
// nesting level, could ask for gigabytes before the bytes run out. Once this
// walk has seen every declared element present, unpack reserves at most a
// small multiple of the input.
class StructureCheck : public msgpack::null_visitor {
public:
    bool start_array(std::uint32_t) { return Enter(); }
    bool end_array() { return Leave(); }
    bool start_map(std::uint32_t) { return Enter(); }
    bool end_map() { return Leave(); }

private:
    bool Enter() { return ++m_depth <= kMaxNesting; }
    bool Leave()
    {
        --m_depth;
        return true;
    }

    std::size_t m_depth = 0;
};

// True when the bytes hold exactly one complete object, nested no deeper
// than kMaxNesting.
bool IsOneObject(const char* data, std::size_t length)
{
    StructureCheck check;
    std::size_t offset = 0;
    return msgpack::parse(data, length, offset, check) && offset == length;
}

// A second guard, should the walk and unpack ever disagree: no honest count
// or length exceeds the input's length.
msgpack::unpack_limit LimitsFor(std::size_t length)
{
    const std::size_t bound = std::min<std::size_t>(length, std::numeric_limits<std::uint32_t>::max());
    return msgpack::unpack_limit(bound, bound / 2, bound, bound, bound, kMaxNesting);
}

// msgpack-c's reference function: strings, byte strings and extensions stay
// where they are in the input.
bool ReferenceStrings(msgpack::type::object_type, std::size_t, void*)
{
    return true;
}

bool IsMapWithStringKeys(const msgpack::object& object)
{
    if (object.type != msgpack::type::MAP)
        return false;
    const msgpack::object_map& map = object.via.map;
    return std::all_of(map.ptr, map.ptr + map.size,
                       [](const msgpack::object_kv& entry) { return entry.key.type == msgpack::type::STR; });
}

// Text and byte-string fields accept every string header (0xa0-0xbf, 0xd9,
// 0xda, 0xdb). Binary-typed values (0xc4-0xc6) are syntactically fine but are
// not what the service sends for these fields, so they count as a wrong type.
bool IsString(const msgpack::object& object)
{
    return object.type == msgpack::type::STR;
}

bool ReadInteger(const msgpack::object& object, std::int64_t min, std::int64_t max, std::int64_t& out)
{
    // msgpack-c unpacks every non-negative value as POSITIVE_INTEGER, whatever
    // header carried it, and only negative values as NEGATIVE_INTEGER.
    if (object.type == msgpack::type::POSITIVE_INTEGER) {
        if (object.via.u64 > static_cast<std::uint64_t>(max))
            return false;
        out = static_cast<std::int64_t>(object.via.u64);
        return true;
    }
    if (object.type == msgpack::type::NEGATIVE_INTEGER) {
        if (object.via.i64 < min)
            return false;
        out = object.via.i64;
        return true;
    }
    return false;
}

// An empty result from non-empty bytes is the toolkit's sign of bytes that do
// not decode.
bool DecodeText(const msgpack::object_str& bytes, TextDecoding decoding, wxString& out)
{
    wxString text;
    if (decoding == TextDecoding::Utf8)
        text = wxString::FromUTF8(bytes.ptr, bytes.size);
    else
        text = wxString(bytes.ptr, wxCSConv(wxS("CP932")), bytes.size);
    if (text.empty() && bytes.size != 0)
        return false;
    out = text;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------

void RequestDocument::AddText(const std::string& key, const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    m_entries[key].assign(utf8.data(), utf8.length());
}

void RequestDocument::AddBytes(const std::string& key, const void* bytes, std::size_t length)
{
    // The raw headers carry 32-bit lengths.
    wxCHECK_RET(length <= std::numeric_limits<std::uint32_t>::max(), "byte string too long for a document");
    std::string& value = m_entries[key];
    value.clear();
    if (length != 0)
        value.assign(static_cast<const char*>(bytes), length);
}

std::vector<std::uint8_t> RequestDocument::Pack() const
{
    ByteSink sink(kInitialPackingRoom);
    msgpack::packer<ByteSink> packer(sink);
    // std::map orders std::string keys by unsigned byte value, which is the
    // order the documents are written in.
    packer.pack_map(static_cast<std::uint32_t>(m_entries.size()));
    for (const auto& [key, value] : m_entries) {
        PackRaw(packer, key);
        PackRaw(packer, value);
    }
    return sink.Take();
}

// ---------------------------------------------------------------------------

struct ReplyDocument::Node {
    std::shared_ptr<const msgpack::object_handle> handle; // owns the zone
    const msgpack::object* map = nullptr;                 // a string-keyed map inside it

    // The first entry with the key; duplicates after it are not seen.
    const msgpack::object* Find(const std::string& key) const
    {
        const msgpack::object_map& entries = map->via.map;
        for (std::uint32_t i = 0; i < entries.size; ++i) {
            const msgpack::object_str& name = entries.ptr[i].key.via.str;
            // An empty string may come with a null pointer, which memcmp must not see.
            if (name.size == key.size() && (key.empty() || std::memcmp(name.ptr, key.data(), key.size()) == 0))
                return &entries.ptr[i].val;
        }
        return nullptr;
    }

    std::shared_ptr<const Node> Child(const msgpack::object& object) const
    {
        return std::make_shared<const Node>(Node{handle, &object});
    }

    // The field, or null with the reason: Missing when it is absent,
    // WrongType when there is no parsed document to look in.
    static const msgpack::object* Field(const std::shared_ptr<const Node>& node, const std::string& key,
                                        FieldStatus& status)
    {
        if (!node) {
            status = FieldStatus::WrongType;
            return nullptr;
        }
        const msgpack::object* field = node->Find(key);
        status = field ? FieldStatus::Read : FieldStatus::Missing;
        return field;
    }
};

ReplyDocument::ReplyDocument() = default;
ReplyDocument::~ReplyDocument() = default;
ReplyDocument::ReplyDocument(const ReplyDocument&) = default;
ReplyDocument& ReplyDocument::operator=(const ReplyDocument&) = default;

ReplyDocument::ReplyDocument(std::shared_ptr<const Node> node) : m_node(std::move(node)) {}

bool ReplyDocument::Load(const void* bytes, std::size_t length)
{
    return LoadBytes(bytes, length, false);
}

bool ReplyDocument::LoadBytes(const void* bytes, std::size_t length, bool inPlace)
{
    m_node.reset();
    if (length == 0 || bytes == nullptr)
        return false;

    const char* data = static_cast<const char*>(bytes);
    std::shared_ptr<msgpack::object_handle> handle;
    std::size_t offset = 0;
    try {
        if (!IsOneObject(data, length))
            return false;
        // Without a reference function strings are copied into the zone, so
        // the document outlives the caller's buffer; in place they refer to it.
        handle = std::make_shared<msgpack::object_handle>(msgpack::unpack(
            data, length, offset, inPlace ? ReferenceStrings : nullptr, nullptr, LimitsFor(length)));
    } catch (const std::exception&) {
        // Truncated input, invalid bytes, an exceeded limit, or no memory.
        return false;
    }
    if (offset != length || !IsMapWithStringKeys(handle->get()))
        return false;

    m_node = std::make_shared<const Node>(Node{handle, &handle->get()});
    return true;
}

bool ReplyDocument::Parse(const void* bytes, std::size_t length)
{
    if (Load(bytes, length))
        return true;
    SetLastErrorInfo(kErrorNotOneDocument, wxString());
    return false;
}

bool ReplyDocument::ParseInPlace(const void* bytes, std::size_t length)
{
    if (LoadBytes(bytes, length, true))
        return true;
    SetLastErrorInfo(kErrorNotOneDocument, wxString());
    return false;
}

bool ReplyDocument::Has(const std::string& key) const
{
    return m_node && m_node->Find(key) != nullptr;
}

FieldStatus ReplyDocument::ReadInt(const std::string& key, std::int32_t& out) const
{
    std::int64_t value = 0;
    const FieldStatus status = ReadInt64(key, value);
    if (status != FieldStatus::Read)
        return status;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return FieldStatus::WrongType;
    out = static_cast<std::int32_t>(value);
    return FieldStatus::Read;
}

FieldStatus ReplyDocument::ReadInt64(const std::string& key, std::int64_t& out) const
{
    FieldStatus status;
    const msgpack::object* field = Node::Field(m_node, key, status);
    if (!field)
        return status;
    std::int64_t value = 0;
    if (!ReadInteger(*field, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), value))
        return FieldStatus::WrongType;
    out = value;
    return FieldStatus::Read;
}

FieldStatus ReplyDocument::ReadText(const std::string& key, wxString& out, TextDecoding decoding) const
{
    FieldStatus status;
    const msgpack::object* field = Node::Field(m_node, key, status);
    if (!field)
        return status;
    if (!IsString(*field) || !DecodeText(field->via.str, decoding, out))
        return FieldStatus::WrongType;
    return FieldStatus::Read;
}

FieldStatus ReplyDocument::ReadBytes(const std::string& key, std::string& out) const
{
    const char* data = nullptr;
    std::size_t size = 0;
    const FieldStatus status = ReadBytesView(key, data, size);
    if (status == FieldStatus::Read)
        out.assign(data, size);
    return status;
}

FieldStatus ReplyDocument::ReadBytesView(const std::string& key, const char*& data, std::size_t& size) const
{
    FieldStatus status;
    const msgpack::object* field = Node::Field(m_node, key, status);
    if (!field)
        return status;
    if (!IsString(*field))
        return FieldStatus::WrongType;
    data = field->via.str.ptr;
    size = field->via.str.size;
    return FieldStatus::Read;
}

FieldStatus ReplyDocument::ReadArray(const std::string& key, std::vector<ReplyDocument>& out) const
{
    FieldStatus status;
    const msgpack::object* field = Node::Field(m_node, key, status);
    if (!field)
        return status;
    if (field->type != msgpack::type::ARRAY)
        return FieldStatus::WrongType;

    const msgpack::object_array& array = field->via.array;
    std::vector<ReplyDocument> elements;
    elements.reserve(array.size);
    for (std::uint32_t i = 0; i < array.size; ++i) {
        if (!IsMapWithStringKeys(array.ptr[i]))
            return FieldStatus::WrongType;
        elements.push_back(ReplyDocument(m_node->Child(array.ptr[i])));
    }
    out = std::move(elements);
    return FieldStatus::Read;
}

FieldStatus ReplyDocument::ReadMap(const std::string& key, ReplyDocument& out) const
{
    FieldStatus status;
    const msgpack::object* field = Node::Field(m_node, key, status);
    if (!field)
        return status;
    if (!IsMapWithStringKeys(*field))
        return FieldStatus::WrongType;
    out = ReplyDocument(m_node->Child(*field));
    return FieldStatus::Read;
}

namespace {

// The entries by key, the excepted ones left out; false when a key comes twice.
bool FieldsByKey(const msgpack::object& map, const std::vector<std::string>& except,
                 std::map<std::string, const msgpack::object*>& fields)
{
    for (std::uint32_t i = 0; i < map.via.map.size; ++i) {
        const msgpack::object_kv& entry = map.via.map.ptr[i];
        std::string key(entry.key.via.str.ptr, entry.key.via.str.size);
        if (fields.count(key) != 0)
            return false;
        fields[key] = &entry.val;
    }
    for (const std::string& key : except)
        fields.erase(key);
    return true;
}

} // namespace

bool ReplyDocument::SameFieldsAs(const ReplyDocument& other, const std::vector<std::string>& except) const
{
    std::map<std::string, const msgpack::object*> mine;
    std::map<std::string, const msgpack::object*> theirs;
    if (!m_node || !other.m_node || !FieldsByKey(*m_node->map, except, mine) ||
        !FieldsByKey(*other.m_node->map, except, theirs) || mine.size() != theirs.size())
        return false;
    return std::equal(mine.begin(), mine.end(), theirs.begin(), [](const auto& a, const auto& b) {
        return a.first == b.first && *a.second == *b.second;
    });
}

std::vector<std::uint8_t> ReplyDocument::Pack() const
{
    if (!m_node)
        return std::vector<std::uint8_t>();
    msgpack::sbuffer buffer;
    msgpack::pack(buffer, *m_node->map);
    return std::vector<std::uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

FieldStatus ReplyDocument::ReadStringMap(std::map<std::string, std::string>& out) const
{
    if (!m_node)
        return FieldStatus::WrongType;

    std::map<std::string, std::string> entries;
    const msgpack::object_map& map = m_node->map->via.map;
    for (std::uint32_t i = 0; i < map.size; ++i) {
        const msgpack::object_kv& entry = map.ptr[i];
        if (!IsString(entry.val))
            return FieldStatus::WrongType;
        // emplace keeps the first of duplicate keys, as Find does.
        entries.emplace(std::string(entry.key.via.str.ptr, entry.key.via.str.size),
                        std::string(entry.val.via.str.ptr, entry.val.via.str.size));
    }
    out = std::move(entries);
    return FieldStatus::Read;
}

// ---------------------------------------------------------------------------
// The recording forms.

int ErrorCodeFor(FieldStatus status)
{
    switch (status) {
    case FieldStatus::Read:
        return 0;
    case FieldStatus::Missing:
        return kErrorFieldMissing;
    case FieldStatus::WrongType:
        break;
    }
    return kErrorNotOneDocument;
}

bool RecordFieldStatus(FieldStatus status)
{
    if (status == FieldStatus::Read)
        return true;
    SetLastErrorInfo(ErrorCodeFor(status), wxString());
    return false;
}

bool ReplyDocument::GetInt(const std::string& key, std::int32_t& out) const
{
    return RecordFieldStatus(ReadInt(key, out));
}

bool ReplyDocument::GetInt64(const std::string& key, std::int64_t& out) const
{
    return RecordFieldStatus(ReadInt64(key, out));
}

bool ReplyDocument::GetText(const std::string& key, wxString& out, TextDecoding decoding) const
{
    return RecordFieldStatus(ReadText(key, out, decoding));
}

bool ReplyDocument::GetBytes(const std::string& key, std::string& out) const
{
    return RecordFieldStatus(ReadBytes(key, out));
}

bool ReplyDocument::GetBytesView(const std::string& key, const char*& data, std::size_t& size) const
{
    return RecordFieldStatus(ReadBytesView(key, data, size));
}

bool ReplyDocument::GetArray(const std::string& key, std::vector<ReplyDocument>& out) const
{
    return RecordFieldStatus(ReadArray(key, out));
}

bool ReplyDocument::GetMap(const std::string& key, ReplyDocument& out) const
{
    return RecordFieldStatus(ReadMap(key, out));
}

bool ReplyDocument::GetStringMap(std::map<std::string, std::string>& out) const
{
    return RecordFieldStatus(ReadStringMap(out));
}
