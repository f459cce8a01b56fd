// The Pictures folder by the XDG user directories rules: the file
// "user-dirs.dirs" holds shell assignments such as
//     XDG_PICTURES_DIR="$HOME/Bilder"
// whose value is "$HOME/..." or an absolute path.

#include "platform/knownfolders.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <pwd.h>
#include <unistd.h>

#include "filewrite.h"
#include "utf8.h"

namespace platform {

namespace {

std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    const passwd* entry = getpwuid(geteuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

std::string ConfigHome(const std::string& home)
{
    const char* value = std::getenv("XDG_CONFIG_HOME");
    // The base directory rules ignore a relative or empty value.
    if (value && value[0] == '/')
        return value;
    return home + "/.config";
}

// The value of XDG_PICTURES_DIR in the user-dirs file; false when the file
// or the line is missing or the value has another form.
bool ConfiguredPicturesFolder(const std::string& home, std::string& folder)
{
    std::string content;
    int error = 0;
    if (!posix::ReadWholeFile(ConfigHome(home) + "/user-dirs.dirs", content, error))
        return false;
    static const std::string kPrefix = "XDG_PICTURES_DIR=\"";
    std::size_t pos = 0;
    while (pos < content.size()) {
        std::size_t end = content.find('\n', pos);
        if (end == std::string::npos)
            end = content.size();
        const std::string line = content.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t close = line.rfind('"');
        if (line.compare(0, kPrefix.size(), kPrefix) != 0 || close < kPrefix.size())
            continue;
        const std::string value = line.substr(kPrefix.size(), close - kPrefix.size());
        if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/'))
            folder = home + value.substr(5);
        else if (!value.empty() && value[0] == '/')
            folder = value;
        else
            return false;
        return true;
    }
    return false;
}

} // namespace

std::wstring GetPicturesFolder()
{
    const std::string home = HomeFolder();
    if (home.empty())
        return std::wstring();
    std::string folder;
    if (!ConfiguredPicturesFolder(home, folder))
        folder = home + "/Pictures";
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    std::error_code error;
    if (std::filesystem::equivalent(folder, home, error))
        return std::wstring();
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder, error))
        return std::wstring();
    std::wstring wide;
    return posix::Utf8ToWide(folder, wide) ? wide : std::wstring();
}

} // namespace platform
