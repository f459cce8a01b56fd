// veltractl store get|set|list: the entries of the encrypted value store.

#include <map>

#include "common/valuestore.h"
#include "tools/veltractl/commands.h"

namespace veltractl {

namespace {

int GetEntry(const std::string& key)
{
    wxString text;
    if (!GetRegistryValue(key.c_str(), text)) {
        PrintError(wxString::FromUTF8(key) + ": not in the store");
        return kExitFailure;
    }
    PrintLine(text);
    return kExitOk;
}

int SetEntry(const std::string& key, const std::string& value)
{
    wxString text;
    if (!TextFromArgument(value, text)) {
        PrintError("store set: the value is not UTF-8 text");
        return kExitUsage;
    }
    if (!SetRegistryValue(key.c_str(), text)) {
        PrintError("store set: the store could not be written");
        return kExitFailure;
    }
    return kExitOk;
}

// A store that is missing or cannot be read lists as empty, as it reads.
int ListEntries()
{
    std::map<std::string, wxString> entries;
    GetRegistryValues(entries);
    for (const auto& [key, text] : entries)
        PrintLine(wxString::FromUTF8(key) + "=" + text);
    return kExitOk;
}

bool IsUsableKey(const std::string& key)
{
    // The store's keys are passed on as C strings.
    return !key.empty() && key.find('\0') == std::string::npos;
}

} // namespace

int RunStoreCommand(const Arguments& arguments)
{
    if (arguments.size() == 2 && arguments[0] == "get" && IsUsableKey(arguments[1]))
        return GetEntry(arguments[1]);
    if (arguments.size() == 3 && arguments[0] == "set" && IsUsableKey(arguments[1]))
        return SetEntry(arguments[1], arguments[2]);
    if (arguments.size() == 1 && arguments[0] == "list")
        return ListEntries();
    return UsageError();
}

} // namespace veltractl
