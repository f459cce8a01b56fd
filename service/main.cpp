// veltra-service: the reference online service and its admin commands.
#include <cstdio>
#include <string>
#include <vector>

#include <wx/init.h>

#include "service/admin.h"

int main(int argc, char** argv)
{
    // The document reader is built on the toolkit's strings.
    wxInitializer toolkit;
    if (!toolkit.IsOk()) {
        std::fprintf(stderr, "veltra-service: cannot initialise the toolkit\n");
        return 1;
    }
    const std::vector<std::string> args(argv + 1, argv + argc);
    return RunServiceCommand(args, stdin);
}
