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
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("veltra-service %s (commit %s)\n", VELTRA_SERVICE_VERSION, VELTRA_SERVICE_COMMIT);
        return 0;
    }
    return RunServiceCommand(args, stdin);
}
