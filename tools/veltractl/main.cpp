// veltractl COMMAND ...: looks at and changes the local store of this
// computer's user, for support staff and tests.

#include <string>

#include <wx/init.h>
#include <wx/string.h>

#include "common/valuestore.h"
#include "platform/usersecrets.h"
#include "tools/veltractl/commands.h"

namespace {

// words: the command's name and its arguments, as UTF-8.
int RunCommandLine(const veltractl::Arguments& words)
{
    if (words.empty())
        return veltractl::UsageError();
    // The store's secret entries read and write as the launcher's do.
    SetSecretSealer(platform::SealForUser, platform::OpenForUser);
    for (const veltractl::Command& command : veltractl::Commands()) {
        if (words[0] == command.name)
            return command.run(veltractl::Arguments(words.begin() + 1, words.end()));
    }
    return veltractl::UsageError();
}

} // namespace

#ifdef _WIN32
// The wide entry point: the narrow arguments Windows hands to main() are in
// the system's ANSI code page and lose every character outside it (a
// Japanese file name on a machine set to another language, an emoji
// anywhere). The commands take UTF-8, converted here from UTF-16.
int wmain(int argc, wchar_t** argv)
{
    wxInitializer toolkit(argc, argv);
    if (!toolkit.IsOk()) {
        veltractl::PrintError("veltractl: cannot initialise the toolkit");
        return veltractl::kExitFailure;
    }
    veltractl::Arguments words;
    // utf8_string() copies: the buffer of utf8_str() may belong to the
    // temporary string and end with it.
    for (int i = 1; i < argc; ++i)
        words.push_back(wxString(argv[i]).utf8_string());
    return RunCommandLine(words);
}
#else
int main(int argc, char** argv)
{
    wxInitializer toolkit(argc, argv);
    if (!toolkit.IsOk()) {
        veltractl::PrintError("veltractl: cannot initialise the toolkit");
        return veltractl::kExitFailure;
    }
    return RunCommandLine(veltractl::Arguments(argv + 1, argv + argc));
}
#endif
