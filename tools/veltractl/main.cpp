// veltractl COMMAND ...: looks at and changes the local store of this
// computer's user, for support staff and tests.

#include <cstring>

#include <wx/init.h>

#include "tools/veltractl/commands.h"

int main(int argc, char** argv)
{
    wxInitializer toolkit(argc, argv);
    if (!toolkit.IsOk()) {
        veltractl::PrintError("veltractl: cannot initialise the toolkit");
        return veltractl::kExitFailure;
    }
    if (argc < 2)
        return veltractl::UsageError();
    for (const veltractl::Command& command : veltractl::Commands()) {
        if (std::strcmp(argv[1], command.name) == 0)
            return command.run(veltractl::Arguments(argv + 2, argv + argc));
    }
    return veltractl::UsageError();
}
