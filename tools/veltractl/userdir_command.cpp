// veltractl userdir NAME: the folder a user's data lives in.

#include "common/folders.h"
#include "tools/veltractl/commands.h"

namespace veltractl {

int RunUserDirCommand(const Arguments& arguments)
{
    wxString name;
    if (arguments.size() != 1 || !TextFromArgument(arguments[0], name))
        return UsageError();
    wxString folder;
    if (!GetUserDirectory(folder, name)) {
        PrintError("userdir: the name is empty");
        return kExitFailure;
    }
    PrintLine(folder);
    return kExitOk;
}

} // namespace veltractl
