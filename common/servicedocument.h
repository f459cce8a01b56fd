#pragma once
// MessagePack documents exchanged with the online service and kept on disk
// (value store, save package).
//
// RequestDocument writes a map of byte-string keys to texts or byte strings,
// keys in ascending byte order, strings with the raw-family headers only
// (0xa0-0xbf, 0xda, 0xdb; never 0xd9 or the binary headers 0xc4-0xc6).
//
// ReplyDocument reads exactly one complete object whose root is a map with
// string keys. Its getters report a missing field with the last-error record
// (0x59) and a field of the wrong type with 0x58; they never throw.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <wx/string.h>

enum class TextDecoding { Utf8, Cp932 };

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
    // with string keys. On failure sets the last-error record to 0x58.
    bool Parse(const void* bytes, std::size_t length);
    // Parse without copying: the document's strings stay in the caller's
    // bytes, which must outlive the document and every document taken from
    // it. For large replies that are read once.
    bool ParseInPlace(const void* bytes, std::size_t length);

    bool Has(const std::string& key) const;
    // Each getter: true with the value; false with 0x59 (missing) or 0x58
    // (wrong type, e.g. an integer outside the range) in the last-error record.
    bool GetInt(const std::string& key, std::int32_t& out) const;
    bool GetInt64(const std::string& key, std::int64_t& out) const;
    bool GetText(const std::string& key, wxString& out, TextDecoding decoding = TextDecoding::Utf8) const;
    bool GetBytes(const std::string& key, std::string& out) const;
    // The byte string where it lies in the parsed document (after
    // ParseInPlace: inside the caller's bytes); valid as long as those are.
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
    bool ParseBytes(const void* bytes, std::size_t length, bool inPlace);

    std::shared_ptr<const Node> m_node; // empty until a successful Parse
};
