/*
 * Keeps a random key in a file under the user's data home and hands out its bytes. LoadKeyFile
 * first checks the folder, then reads the file; with create set it also makes the folder and, if
 * no file is there, a key. A new key is written in full under a temporary name, linked into place
 * and then read back, so that racing processes agree. Failures come back as false with a text in
 * error.
 */
#include "keyfile.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/runtimedir.h"
#include "platform/system.h"
#include "utf8.h"

namespace platform::secrets {

namespace {

constexpr char kKeyFileName[] = "user.key";

std::string DataHome()
{
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        return data;
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.local/share";
    // Without HOME the account database gives the home folder of the effective user. An empty
    // result makes LoadKeyFile fail.
    const passwd* entry = getpwuid(geteuid());
    return entry && entry->pw_dir ? std::string(entry->pw_dir) + "/.local/share" : std::string();
}

std::string Failure(const std::string& what, int code)
{
    return what + ": " + posix::SystemErrorText(code);
}

// The folder, made 0700 when it is new. One that exists must already be
// private: a key that others could have read is no key.
bool PrepareFolder(const std::string& folder, std::string& error)
{
    std::error_code ignored;
    // An error here can be ignored: if the parent is missing, mkdir fails next and reports the
    // reason. Only the last folder gets mode 0700 explicitly.
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), ignored);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = Failure("mkdir " + folder, errno);
        return false;
    }
    return IsPrivateFolder(folder, error);
}

// 1: read, 0: no file, -1: refused or unreadable.
int ReadKey(const std::string& path, std::string& key, std::string& error)
{
    // O_NOFOLLOW makes the open fail when the file name itself is a link. The checks below use the
    // open descriptor, so they concern the very file that is read, even if the path is replaced
    // meanwhile.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return 0;
        error = Failure("open " + path, errno);
        return -1;
    }
    struct stat info {};
    std::string bytes(kUserKeySize, '\0');
    // Stays -1 in every refusing branch, so one test after close() covers refusals, read errors
    // and short reads.
    ssize_t got = -1;
    if (fstat(fd, &info) != 0) {
        error = Failure("fstat " + path, errno);
    } else if (!S_ISREG(info.st_mode) || info.st_size != static_cast<off_t>(kUserKeySize)) {
        error = path + " is not a key file";
    } else if (info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
        error = path + " is open to other users or not the user's own";
    } else {
        got = read(fd, bytes.data(), bytes.size());
        // A short read sets no errno, so EIO is reported for it.
        if (got != static_cast<ssize_t>(kUserKeySize))
            error = Failure("read " + path, got < 0 ? errno : EIO);
    }
    close(fd);
    if (got != static_cast<ssize_t>(kUserKeySize))
        return -1;
    key = bytes;
    return 1;
}

// A whole new key under a temporary name, then linked to its place: link()
// never replaces, so of two racing processes the first key wins and the
// second one reads it.
bool CreateKey(const std::string& folder, const std::string& path, std::string& error)
{
    std::string key(kUserKeySize, '\0');
    if (!GetRandomBytes(key.data(), key.size())) {
        error = "no random bytes for a new key";
        return false;
    }
    // The temporary file must be in the same folder, because link() cannot cross file systems.
    std::string temporary = folder + "/.tmp-keyXXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC); // mode 0600
    if (fd < 0) {
        error = Failure("mkstemp in " + folder, errno);
        return false;
    }
    // fsync comes before link, so the final name is not given to a key whose bytes have yet to
    // reach the disk.
    const bool written = write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && fsync(fd) == 0;
    // Saved at once, since close() may change errno.
    const int writeError = errno;
    close(fd);
    bool linked = false;
    if (!written)
        error = Failure("write " + temporary, writeError);
    else if (link(temporary.c_str(), path.c_str()) == 0 || errno == EEXIST)
        linked = true;
    else
        error = Failure("link " + path, errno);
    // Removes just the temporary name; a file that was linked lives on under path.
    unlink(temporary.c_str());
    return linked;
}

} // namespace

std::string KeyFileFolder()
{
    const std::string home = DataHome();
    return home.empty() ? std::string() : home + "/veltra-keys";
}

bool LoadKeyFile(bool create, std::string& key, std::string& error)
{
    const std::string folder = KeyFileFolder();
    if (folder.empty()) {
        error = "no data folder for the user key";
        return false;
    }
    if (!create) {
        // Reading never creates the folder, but checks it like the file.
        if (!IsPrivateFolder(folder, error))
            return false;
        const std::string path = folder + "/" + kKeyFileName;
        const int read = ReadKey(path, key, error);
        // ReadKey sets no error text for a missing file, so it is supplied here.
        if (read == 0)
            error = "no user key in " + folder;
        return read > 0;
    }
    if (!PrepareFolder(folder, error))
        return false;
    const std::string path = folder + "/" + kKeyFileName;
    const int read = ReadKey(path, key, error);
    if (read != 0)
        return read > 0;
    // The key is read back from the file rather than taken from CreateKey, so the loser of a race
    // returns the winner's key.
    return CreateKey(folder, path, error) && ReadKey(path, key, error) > 0;
}

} // namespace platform::secrets
