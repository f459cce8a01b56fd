// veltractl machine get|set: the installation's machine-wide values
// ("Version", "AppKey"), as the game's installer and the updater write them.

#include "common/valuestore.h"
#include "tools/veltractl/commands.h"

namespace veltractl {

namespace {

int GetValue(const wxString& name)
{
    wxString value;
    if (!GetMachineValue(name, value)) {
        PrintError(name + ": not set");
        return kExitFailure;
    }
    PrintLine(value);
    return kExitOk;
}

int SetValue(const wxString& name, const wxString& value)
{
    if (!SetMachineValue(name, value)) {
        PrintError("machine set: " + name + " could not be written");
        return kExitFailure;
    }
    return kExitOk;
}

} // namespace

int RunMachineCommand(const Arguments& arguments)
{
    wxString name, value;
    if (arguments.size() == 2 && arguments[0] == "get" && TextFromArgument(arguments[1], name) && !name.empty())
        return GetValue(name);
    if (arguments.size() == 3 && arguments[0] == "set" && TextFromArgument(arguments[1], name) && !name.empty() &&
        TextFromArgument(arguments[2], value))
        return SetValue(name, value);
    return UsageError();
}

} // namespace veltractl
