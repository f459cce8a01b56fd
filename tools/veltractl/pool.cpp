// veltractl pool dump FILE: the items of a "gamestatus.bin" as JSON, one line
// per item: ["category", value].

#include <cmath>
#include <cstdio>
#include <string>

#include <wx/base64.h>
#include <wx/filefn.h>

#include "gamedata/gamestatus.h"
#include "tools/veltractl/commands.h"

namespace veltractl {

namespace {

void AppendJsonString(std::string& out, const char* data, std::size_t size)
{
    // Text that is not UTF-8 is shown byte by byte, so the line stays JSON.
    const bool utf8 = size == 0 || !wxString::FromUTF8(data, size).empty();
    out += '"';
    for (std::size_t i = 0; i < size; ++i) {
        // Unsigned, because a plain char may be signed and a byte such as 0xE3 would then compare
        // as below 0x20.
        const auto c = static_cast<unsigned char>(data[i]);
        char escaped[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || (!utf8 && c >= 0x80)) {
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

// Appends one value as JSON, calling itself for the elements of arrays and maps, so the recursion
// is as deep as the data is nested.
void AppendJson(std::string& out, const msgpack::object& value)
{
    char number[40];
    switch (value.type) {
    case msgpack::type::NIL: out += "null"; break;
    case msgpack::type::BOOLEAN: out += value.via.boolean ? "true" : "false"; break;
    case msgpack::type::POSITIVE_INTEGER:
        std::snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(value.via.u64));
        out += number;
        break;
    case msgpack::type::NEGATIVE_INTEGER:
        std::snprintf(number, sizeof number, "%lld", static_cast<long long>(value.via.i64));
        out += number;
        break;
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64:
        // JSON has no NaN or infinity, so these become null. Seventeen digits are enough to read
        // the same double back; 0.1 shows as 0.10000000000000001.
        if (std::isfinite(value.via.f64)) {
            std::snprintf(number, sizeof number, "%.17g", value.via.f64);
            out += number;
        } else {
            out += "null";
        }
        break;
    case msgpack::type::STR: AppendJsonString(out, value.via.str.ptr, value.via.str.size); break;
    case msgpack::type::BIN: {
        // Wrapped in an object so that binary data cannot be mistaken for a text that happens to
        // look like base64.
        out += "{\"bin\":\"";
        out += wxBase64Encode(value.via.bin.ptr, value.via.bin.size).ToStdString();
        out += "\"}";
        break;
    }
    case msgpack::type::EXT: {
        std::snprintf(number, sizeof number, "{\"ext\":%d,\"data\":\"", static_cast<int>(value.via.ext.type()));
        out += number;
        out += wxBase64Encode(value.via.ext.data(), value.via.ext.size).ToStdString();
        out += "\"}";
        break;
    }
    case msgpack::type::ARRAY:
        out += '[';
        for (std::uint32_t i = 0; i < value.via.array.size; ++i) {
            if (i)
                out += ',';
            AppendJson(out, value.via.array.ptr[i]);
        }
        out += ']';
        break;
    case msgpack::type::MAP:
        out += '{';
        for (std::uint32_t i = 0; i < value.via.map.size; ++i) {
            if (i)
                out += ',';
            const msgpack::object& key = value.via.map.ptr[i].key;
            if (key.type == msgpack::type::STR) {
                AppendJson(out, key);
            } else {
                // JSON keys are strings: other keys show as their JSON text.
                std::string text;
                // The key 5 becomes "5", and the array key [1,"a"] becomes "[1,\"a\"]": the second
                // pass escapes the quotes of the first.
                AppendJson(text, key);
                AppendJsonString(out, text.data(), text.size());
            }
            out += ':';
            AppendJson(out, value.via.map.ptr[i].val);
        }
        out += '}';
        break;
    }
}

int Dump(const wxString& path)
{
    // Tested first so that a missing file is not reported as a wrong pass phrase or damage.
    if (!wxFileExists(path)) {
        PrintError("pool: cannot read " + path);
        return kExitFailure;
    }
    GameStatusPool pool;
    if (!pool.loadPoolFile(path)) {
        PrintError("pool: " + path + " is not a readable game status pool (wrong pass phrase or damaged)");
        return kExitFailure;
    }
    pool.ForEachItem([](const std::string& category, const msgpack::object& value) {
        std::string line = "[";
        AppendJsonString(line, category.data(), category.size());
        line += ',';
        AppendJson(line, value);
        line += ']';
        // FromUTF8 would turn the whole line into an empty one over a single invalid byte, which
        // is why AppendJsonString escapes such bytes.
        PrintLine(wxString::FromUTF8(line));
    });
    return kExitOk;
}

} // namespace

int RunPoolCommand(const Arguments& arguments)
{
    wxString path;
    if (arguments.size() != 2 || arguments[0] != "dump" || !TextFromArgument(arguments[1], path) || path.empty())
        return UsageError();
    return Dump(path);
}

} // namespace veltractl
