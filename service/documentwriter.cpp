/*
 * Collects typed entries in a list and turns them into MessagePack bytes when Pack or PackHead is
 * called. Both go through PackInto, which calls itself for the maps inside an array. Adding a key
 * twice keeps both entries, since nothing looks for duplicates.
 */
#include "service/documentwriter.h"

#include <msgpack.hpp>

DocumentWriter& DocumentWriter::Int(const std::string& key, std::int64_t value)
{
    Entry entry;
    entry.key = key;
    entry.kind = Kind::Int;
    entry.number = value;
    m_entries.push_back(std::move(entry));
    return *this;
}

DocumentWriter& DocumentWriter::Text(const std::string& key, const std::string& value)
{
    Entry entry;
    entry.key = key;
    entry.kind = Kind::Text;
    entry.text = value;
    m_entries.push_back(std::move(entry));
    return *this;
}

DocumentWriter& DocumentWriter::MapArray(const std::string& key, std::vector<DocumentWriter> items)
{
    Entry entry;
    entry.key = key;
    entry.kind = Kind::MapArray;
    // The items are moved in, so a caller that passes a temporary vector pays for no copy of the
    // nested documents.
    entry.items = std::move(items);
    m_entries.push_back(std::move(entry));
    return *this;
}

template <typename Packer>
void DocumentWriter::PackInto(Packer& packer, std::uint32_t moreEntries) const
{
    // A MessagePack map states its entry count first, so entries that follow later must be counted
    // here: 2 entries and moreEntries 1 give a map of 3.
    packer.pack_map(static_cast<std::uint32_t>(m_entries.size()) + moreEntries);
    for (const Entry& entry : m_entries) {
        packer.pack_str(static_cast<std::uint32_t>(entry.key.size()));
        packer.pack_str_body(entry.key.data(), static_cast<std::uint32_t>(entry.key.size()));
        switch (entry.kind) {
        case Kind::Int:
            packer.pack_int64(entry.number);
            break;
        case Kind::Text:
            packer.pack_str(static_cast<std::uint32_t>(entry.text.size()));
            packer.pack_str_body(entry.text.data(), static_cast<std::uint32_t>(entry.text.size()));
            break;
        case Kind::MapArray:
            packer.pack_array(static_cast<std::uint32_t>(entry.items.size()));
            for (const DocumentWriter& item : entry.items)
                item.PackInto(packer);
            break;
        }
    }
}

std::int64_t DocumentWriter::IntOr(const std::string& key, std::int64_t fallback) const
{
    for (const Entry& entry : m_entries) {
        // Returns the first integer under the key; a text entry of the same name is passed over.
        if (entry.kind == Kind::Int && entry.key == key)
            return entry.number;
    }
    return fallback;
}

std::string DocumentWriter::Pack() const
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    PackInto(packer);
    return std::string(buffer.data(), buffer.size());
}

std::string DocumentWriter::PackHead(const std::string& key, std::size_t size) const
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    // The extra entry is counted in the map header although its value is not written here.
    PackInto(packer, 1);
    packer.pack_str(static_cast<std::uint32_t>(key.size()));
    packer.pack_str_body(key.data(), static_cast<std::uint32_t>(key.size()));
    // Writes only the string's length header; the caller must append exactly size bytes to
    // complete the document.
    packer.pack_str(static_cast<std::uint32_t>(size));
    return std::string(buffer.data(), buffer.size());
}
