/*
 * Provides a folder that only the current user may enter and turns endpoint names into socket
 * paths inside it. GetEndpointPath goes through GetRuntimeDirectory on each call, which creates
 * the folder if needed and has IsPrivateFolder check it before a path is handed out. Failures
 * return false with the reason in the error string, and the output path is written only on
 * success.
 */
#include "platform/runtimedir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "unixsocket.h"

namespace platform {

bool IsPrivateFolder(const std::string& path, std::string& error)
{
    struct stat info {};
    // lstat looks at the path itself, so a link to a suitable folder is still refused.
    if (lstat(path.c_str(), &info) != 0) {
        error = "lstat " + path + ": " + posix::SystemErrorText(errno);
        return false;
    }
    if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode)) {
        error = path + " is not a folder (a link or another kind of file)";
        return false;
    }
    if (info.st_uid != geteuid()) {
        error = path + " belongs to uid " + std::to_string(info.st_uid);
        return false;
    }
    if ((info.st_mode & 077) != 0) {
        error = path + " is open to other users";
        return false;
    }
    return true;
}

namespace {

std::string BaseFolder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return std::string(runtime) + "/veltra";
    return "/tmp/veltra-" + std::to_string(geteuid());
}

} // namespace

bool GetRuntimeDirectory(std::string& out, std::string& error)
{
    const std::string folder = BaseFolder();
    // An existing folder is fine at this point, since the check that follows decides whether it
    // may be used. That matters under /tmp, where another user could have created it.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "mkdir " + folder + ": " + posix::SystemErrorText(errno);
        return false;
    }
    if (!IsPrivateFolder(folder, error))
        return false;
    out = folder;
    return true;
}

std::wstring DdeEndpointName(const std::wstring& service)
{
    return L"dde-" + service;
}

bool GetEndpointPath(const std::wstring& name, std::string& out, std::string& error)
{
    if (name.empty()) {
        error = "empty endpoint name";
        return false;
    }
    std::string folder;
    if (!GetRuntimeDirectory(folder, error))
        return false;
    std::string leaf;
    for (unsigned char c : posix::WideToUtf8(name)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (plain) {
            leaf += static_cast<char>(c);
        } else {
            // Holds a percent sign, two hex digits and the terminating NUL; a space becomes "%20".
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            leaf += escaped;
        }
    }
    // "." and ".." alone would name folders, not sockets.
    if (leaf == "." || leaf == "..")
        leaf = "%2E" + leaf.substr(1);
    const std::string path = folder + "/" + leaf;
    // Equality is refused too because sun_path must also hold the terminating NUL.
    if (path.size() >= sizeof(sockaddr_un::sun_path)) {
        error = "socket path too long: " + path;
        return false;
    }
    out = path;
    return true;
}

} // namespace platform
