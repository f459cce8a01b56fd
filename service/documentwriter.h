#pragma once
// Builds the service's reply documents: a MessagePack map with string keys
// whose values are integers, strings or arrays of such maps. Entries keep the
// order in which they were added.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class DocumentWriter {
public:
    DocumentWriter& Int(const std::string& key, std::int64_t value);
    // Texts are UTF-8; byte strings such as save packages use the same
    // string family, which is what the clients read.
    DocumentWriter& Text(const std::string& key, const std::string& value);
    DocumentWriter& MapArray(const std::string& key, std::vector<DocumentWriter> items);

    // The value of an integer entry, or the fallback.
    std::int64_t IntOr(const std::string& key, std::int64_t fallback) const;

    std::string Pack() const;
    // The bytes of the document up to the value of one more byte-string
    // entry `key` of `size` bytes at its end: followed by the value they are
    // the whole document, so a large value (a save package) can be put in
    // place once instead of being copied through the writer.
    std::string PackHead(const std::string& key, std::size_t size) const;

private:
    enum class Kind { Int, Text, MapArray };
    struct Entry {
        std::string key;
        Kind kind = Kind::Int;
        std::int64_t number = 0;
        std::string text;
        std::vector<DocumentWriter> items;
    };

    template <typename Packer> void PackInto(Packer& packer, std::uint32_t moreEntries = 0) const;

    std::vector<Entry> m_entries;
};
