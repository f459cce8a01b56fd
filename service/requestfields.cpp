#include "service/requestfields.h"

#include <msgpack.hpp>

namespace {

// A request document is one flat map of a few strings. The reader refuses
// anything bigger before building it, so a short document announcing
// millions of elements costs nothing: at most twice the wanted keys as map
// entries or array elements, and no nesting below the values.
msgpack::unpack_limit LimitsFor(std::size_t wantedKeys)
{
    const std::size_t elements = 2 * wantedKeys;
    const std::size_t unbounded = 0xffffffff; // strings are bounded by the body limit
    return msgpack::unpack_limit(elements, elements, unbounded, unbounded, unbounded, 2);
}

// Each request parses on its own zone: no shared state, no lock.
bool ReadMap(const std::string& body, std::size_t wantedKeys, msgpack::object_handle& handle)
{
    if (body.empty())
        return false;
    try {
        std::size_t offset = 0;
        handle = msgpack::unpack(body.data(), body.size(), offset, nullptr, nullptr, LimitsFor(wantedKeys));
        if (offset != body.size() || handle.get().type != msgpack::type::MAP)
            return false;
    } catch (const std::exception&) {
        return false;
    }
    const msgpack::object_map& map = handle.get().via.map;
    for (std::uint32_t i = 0; i < map.size; ++i) {
        if (map.ptr[i].key.type != msgpack::type::STR)
            return false;
    }
    return true;
}

const msgpack::object* Find(const msgpack::object_map& map, const std::string& key)
{
    for (std::uint32_t i = 0; i < map.size; ++i) {
        const msgpack::object_str& name = map.ptr[i].key.via.str;
        if (key.size() == name.size && key.compare(0, key.size(), name.ptr, name.size) == 0)
            return &map.ptr[i].val;
    }
    return nullptr;
}

} // namespace

FieldsResult ReadStringFields(const std::string& body, const std::vector<std::string>& keys,
                              std::map<std::string, std::string>& out)
{
    msgpack::object_handle handle;
    if (!ReadMap(body, keys.size(), handle))
        return FieldsResult::NotADocument;
    const msgpack::object_map& map = handle.get().via.map;
    std::map<std::string, std::string> fields;
    for (const std::string& key : keys) {
        const msgpack::object* value = Find(map, key);
        if (!value)
            return FieldsResult::Missing;
        // The clients write every value, bytes included, as a string.
        if (value->type != msgpack::type::STR)
            return FieldsResult::WrongType;
        fields[key].assign(value->via.str.ptr, value->via.str.size);
    }
    out = std::move(fields);
    return FieldsResult::Ok;
}
