#pragma once
// MessagePack documents exchanged with the online service and kept on disk
// (value store, save package).
//
// RequestDocument writes a map of byte-string keys to texts or byte strings,
// keys in ascending byte order, strings with the raw-family headers only
// (0xa0-0xbf, 0xda, 0xdb; never 0xd9 or the binary headers 0xc4-0xc6).
//
// ReplyDocument reads exactly one complete object whose root is a map with
// string keys. Its readers (Load, Read*) only report what they found, as a
// FieldStatus, and leave the last-error record alone, so that a unit reading
// its own files (the value store) can use them; the recording forms (Parse,
// Get*) are for the interface functions of the service requests and set the
// record: a missing field 0x59, a field of the wrong type 0x58. Neither
// throws.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <wx/string.h>

enum class TextDecoding { Utf8, Cp932 };

// What reading one field found. WrongType also stands for "no document".
enum class FieldStatus { Read, Missing, WrongType };

// The last-error code of a status: 0, 0x59 (missing) or 0x58 (wrong type).
int ErrorCodeFor(FieldStatus status);
// Sets the last-error record for a status other than Read; true for Read.
bool RecordFieldStatus(FieldStatus status);

class RequestDocument {
public:
    // The text is written as its UTF-8 bytes.
    void AddText(const std::string& key, const wxString& text);
    void AddBytes(const std::string& key, const void* bytes, std::size_t length);
    std::vector<std::uint8_t> Pack() const;

    bool Empty() const { return m_entries.empty(); }

private:
    std::map<std::string, std::string> m_entries;
};

class ReplyDocument {
public:
    ReplyDocument();
    ~ReplyDocument();
    ReplyDocument(const ReplyDocument&);
    ReplyDocument& operator=(const ReplyDocument&);

    // True when the bytes are exactly one complete object whose root is a map
    // with string keys; otherwise the document holds nothing.
    bool Load(const void* bytes, std::size_t length);
    // Load, setting the last-error record to 0x58 on failure.
    bool Parse(const void* bytes, std::size_t length);
    // Parse without copying: the document's strings stay in the caller's
    // bytes, which must outlive the document and every document taken from
    // it. For large replies that are read once.
    bool ParseInPlace(const void* bytes, std::size_t length);

    bool Has(const std::string& key) const;

    // The readers: the value and Read, else Missing or WrongType (e.g. an
    // integer outside the range); out is left as it was unless Read.
    FieldStatus ReadInt(const std::string& key, std::int32_t& out) const;
    FieldStatus ReadInt64(const std::string& key, std::int64_t& out) const;
    FieldStatus ReadText(const std::string& key, wxString& out, TextDecoding decoding = TextDecoding::Utf8) const;
    FieldStatus ReadBytes(const std::string& key, std::string& out) const;
    // The byte string where it lies in the loaded document (after
    // ParseInPlace: inside the caller's bytes); valid as long as those are.
    FieldStatus ReadBytesView(const std::string& key, const char*& data, std::size_t& size) const;
    FieldStatus ReadArray(const std::string& key, std::vector<ReplyDocument>& out) const;
    FieldStatus ReadMap(const std::string& key, ReplyDocument& out) const;
    // The whole document as byte strings by key: WrongType when any value is
    // not a string.
    FieldStatus ReadStringMap(std::map<std::string, std::string>& out) const;

    // True when both documents hold the same keys with equal values, the
    // keys in `except` left out, and neither holds a key twice.
    bool SameFieldsAs(const ReplyDocument& other, const std::vector<std::string>& except) const;
    // The document (also a map read from one) packed on its own; empty when
    // nothing was loaded.
    std::vector<std::uint8_t> Pack() const;

    // The recording forms of the readers: true with the value; false with
    // 0x59 (missing) or 0x58 (wrong type) in the last-error record.
    bool GetInt(const std::string& key, std::int32_t& out) const;
    bool GetInt64(const std::string& key, std::int64_t& out) const;
    bool GetText(const std::string& key, wxString& out, TextDecoding decoding = TextDecoding::Utf8) const;
    bool GetBytes(const std::string& key, std::string& out) const;
    bool GetBytesView(const std::string& key, const char*& data, std::size_t& size) const;
    // An array whose elements are all maps with string keys.
    bool GetArray(const std::string& key, std::vector<ReplyDocument>& out) const;
    bool GetMap(const std::string& key, ReplyDocument& out) const;
    // The whole document as byte strings by key, for the value store: fails with
    // 0x58 when any value is not a string.
    bool GetStringMap(std::map<std::string, std::string>& out) const;

private:
    // A map inside a parsed document, sharing the zone that owns its bytes.
    // Kept out of this header so that its users need not see msgpack-c,
    // whose versioned namespaces cannot be declared ahead portably.
    struct Node;

    explicit ReplyDocument(std::shared_ptr<const Node> node);
    bool LoadBytes(const void* bytes, std::size_t length, bool inPlace);

    std::shared_ptr<const Node> m_node; // empty until a successful Parse
};
