// The reply document reader: every service reply passes through it before any
// field is looked at. Parses the bytes, then reads every field of the root and
// of nested maps and arrays with each getter, as the requests do.
#include <map>
#include <string>
#include <vector>

#include "common/servicedocument.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {

// The keys the requests read; the fuzzer finds them from the starting inputs.
const char* const kKeys[] = {"return_code", "session_key", "user_name", "md5",     "version",
                             "url",         "save_data",   "updated_at", "body",   "reg_key",
                             "data"};

void ReadEverything(const ReplyDocument& document, int depth)
{
    for (const char* key : kKeys) {
        document.Has(key);
        std::int32_t small = 0;
        std::int64_t large = 0;
        wxString text;
        std::string bytes;
        document.GetInt(key, small);
        document.GetInt64(key, large);
        document.GetText(key, text, TextDecoding::Utf8);
        document.GetText(key, text, TextDecoding::Cp932);
        document.GetBytes(key, bytes);
        if (depth < 4) {
            std::vector<ReplyDocument> elements;
            if (document.GetArray(key, elements))
                for (const ReplyDocument& element : elements)
                    ReadEverything(element, depth + 1);
            ReplyDocument inner;
            if (document.GetMap(key, inner))
                ReadEverything(inner, depth + 1);
        }
    }
    std::map<std::string, std::string> all;
    document.GetStringMap(all);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ReplyDocument document;
    if (document.Parse(data, size))
        ReadEverything(document, 0);
    return 0;
}
