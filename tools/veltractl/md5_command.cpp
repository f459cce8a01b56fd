// veltractl md5 FILE: the digest the version check and the updater use.

#include "common/folders.h"
#include "tools/veltractl/commands.h"

namespace veltractl {

int RunMd5Command(const Arguments& arguments)
{
    wxString path;
    if (arguments.size() != 1 || !TextFromArgument(arguments[0], path) || path.empty())
        return UsageError();
    wxString digest;
    if (!GetFileMD5String(path, digest)) {
        PrintError("md5: cannot read " + path);
        return kExitFailure;
    }
    PrintLine(digest);
    return kExitOk;
}

} // namespace veltractl
