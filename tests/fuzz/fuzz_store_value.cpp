// The value store's document, as it comes out of decryption: exactly one map
// of strings to strings, each value UTF-8 text. A damaged or foreign store must
// read as empty, never crash the launcher.
#include <map>
#include <string>

#include "common/servicedocument.h"
#include "tests/fuzz/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ReplyDocument document;
    std::map<std::string, std::string> entries;
    if (!document.Parse(data, size) || !document.GetStringMap(entries))
        return 0;
    // What the store's readers do with each entry, and the write back.
    RequestDocument rewritten;
    for (const auto& [key, value] : entries) {
        const wxString text = wxString::FromUTF8(value.data(), value.size());
        rewritten.AddBytes(key, value.data(), value.size());
        (void)text;
    }
    const std::vector<std::uint8_t> packed = rewritten.Pack();
    ReplyDocument again;
    std::map<std::string, std::string> reread;
    if (!again.Parse(packed.data(), packed.size()) || !again.GetStringMap(reread) || reread != entries)
        __builtin_trap(); // a store we wrote must read back as written
    return 0;
}
