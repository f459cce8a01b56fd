// Private folders and held files on POSIX systems. Every step inside a held
// folder goes through its descriptor (the *at calls, never following a
// link), so a folder renamed or swapped on the path after the check changes
// nothing of what is written, checked and run.

#include "platform/heldfile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utf8.h"

namespace platform {

namespace {

// Bounds the recursion of RemoveEntries, where each level keeps one more folder open. The held
// folder is depth 0 and subfolders are opened up to depth 8; a folder found at depth 8 is not
// opened and makes the removal report failure.
constexpr int kMaxFolderDepth = 8;

// Reads errno, so call it straight after the failed call. The constant false lets callers fill in
// the error and return, or clear their ok flag, in one expression.
bool SetSystemError(std::string& error)
{
    error = posix::SystemErrorText(errno);
    return false;
}

// One name inside a folder: never a path, "." or "..".
bool IsPlainName(const std::string& name)
{
    // The *at calls resolve a slash or ".." like any path and would leave the held folder, so each
    // public method taking a name tests it here first.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Inode numbers are unique only within one file system, hence the device too. The answer is
// reliable while both files are held open, since an inode in use is not given to another file.
bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The copy has its own lifetime but shares the file position. Close-on-exec is set in the same
// call, so no fork in another thread can pass the copy on to a program. Returns -1 with errno set
// on failure.
int Duplicate(int fd)
{
    return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

// Checks the folder opened as fd and gives it mode 0700 again.
bool TakeUpFolder(int fd, std::string& error)
{
    struct stat status {};
    if (fstat(fd, &status) != 0)
        return SetSystemError(error);
    // Tested before the mode is changed: root could otherwise change the mode of a folder that
    // belongs to somebody else.
    if (status.st_uid != geteuid()) {
        error = "the folder belongs to another account";
        return false;
    }
    // Needed even after a successful mkdir, whose mode is cut by the umask, and for a folder that
    // already existed with wider access.
    if (fchmod(fd, S_IRWXU) != 0)
        return SetSystemError(error);
    return true;
}

// Removes everything inside the folder open as fd (which it closes).
bool RemoveEntries(int fd, int depth, std::string& error)
{
    // From here the stream owns fd and closedir closes it; only when fdopendir fails is fd still
    // ours to close.
    DIR* folder = fdopendir(fd);
    if (!folder) {
        close(fd);
        return SetSystemError(error);
    }
    bool ok = true;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat status {};
        // A link is looked at itself, so a link to a folder counts as a non-folder and is unlinked
        // below without its target being entered.
        if (fstatat(dirfd(folder), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone meanwhile
        if (S_ISDIR(status.st_mode)) {
            // O_NOFOLLOW matters although the entry was just seen to be a folder: if it has been
            // exchanged for a link since, the open fails instead of leading elsewhere.
            const int inner = depth < kMaxFolderDepth
                                  ? openat(dirfd(folder), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                  : -1;
            // The old value of ok stands last so that the recursion runs even after an earlier
            // failure, while that failure is still remembered. The loop removes as much as it can.
            ok = inner >= 0 && RemoveEntries(inner, depth + 1, error) && ok;
            if (unlinkat(dirfd(folder), name.c_str(), AT_REMOVEDIR) != 0)
                ok = SetSystemError(error);
        } else if (unlinkat(dirfd(folder), name.c_str(), 0) != 0 && errno != ENOENT) {
            ok = SetSystemError(error);
        }
    }
    closedir(folder);
    return ok;
}

} // namespace

// The local object only does the creating and checking; its descriptor closes on return while the
// folder itself stays, with mode 0700.
bool MakePrivateFolder(const std::wstring& path, std::string& error)
{
    PrivateFolder folder;
    return folder.Open(path, error);
}

std::string DescribeFolderAccess(const std::wstring& path, std::string& error)
{
    struct stat status {};
    if (lstat(posix::WideToUtf8(path).c_str(), &status) != 0) {
        error = posix::SystemErrorText(errno);
        return std::string();
    }
    // The mask leaves at most four octal digits, so the text fits with its terminator. Mode 0700
    // gives "700" and a sticky 01777 gives "1777", with no leading zero.
    char text[8];
    std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(status.st_mode & 07777));
    return text;
}

// Gives the numeric user id in decimal, "0" for root. A link at the path is described itself, not
// its target. An empty result means failure, with the reason in error.
std::string DescribeFolderOwner(const std::wstring& path, std::string& error)
{
    struct stat status {};
    if (lstat(posix::WideToUtf8(path).c_str(), &status) != 0) {
        error = posix::SystemErrorText(errno);
        return std::string();
    }
    return std::to_string(status.st_uid);
}

namespace {

// Root's or this account's, and writable by nobody else unless sticky.
bool IsProtectedFolder(const struct stat& status, const std::string& path, std::string& reason)
{
    if (status.st_uid != 0 && status.st_uid != geteuid()) {
        reason = path + ": belongs to user " + std::to_string(status.st_uid);
        return false;
    }
    // In a sticky folder others may add entries but cannot rename or remove those of another user,
    // so mode 01777 passes, as 0755 does, while 0775 fails.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0) {
        reason = path + ": can be written by its group or by others";
        return false;
    }
    return true;
}

// The folders above the one open as fd, walked up through "..": the ones
// the system finds whatever the path names (which only names them in the
// reason); fd is closed.
bool IsPhysicalChainProtected(int fd, std::string path, std::string& reason)
{
    for (;;) {
        struct stat status {};
        struct stat above {};
        // Opening ".." from the descriptor follows the real tree, so a rename of the path during
        // the walk cannot divert it.
        const int up = fstat(fd, &status) == 0 ? openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        const bool ok = up >= 0 && fstat(up, &above) == 0;
        close(fd);
        if (!ok) {
            if (up >= 0)
                close(up);
            return SetSystemError(reason);
        }
        // The root's ".." is the root itself, so equal identities end the walk, after the root has
        // been checked as well.
        if (!IsProtectedFolder(status, path, reason) || SameFile(status, above)) {
            close(up);
            // IsProtectedFolder writes a reason only when it refuses, so an empty one means the
            // root was reached with every folder accepted. This relies on the caller having
            // cleared reason beforehand.
            return reason.empty(); // the root, or a folder that fails
        }
        fd = up;
        const std::size_t slash = path.find_last_of('/');
        // Shortens the name in step with the climb: "/srv/app" becomes "/srv", then "/".
        path = slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
    }
}

} // namespace

bool IsFolderChainProtected(const std::wstring& folder, std::string& reason)
{
    reason.clear();
    const std::string given = posix::WideToUtf8(folder);
    // With a null buffer realpath allocates the result with malloc, so it must go back through
    // free. It is null when the path does not resolve, and errno then supplies the reason below.
    std::unique_ptr<char, decltype(&std::free)> real(realpath(given.c_str(), nullptr), &std::free);
    if (given.empty() || given[0] != '/' || !real) {
        reason = given + ": " + (real ? std::string("not an absolute path") : posix::SystemErrorText(errno));
        return false;
    }
    // A link on the given path can be swapped by whoever may write the
    // folder it lies in: every folder the path names on its way is checked
    // too, as well as the folders the system finds above the end.
    for (std::size_t slash = given.find('/', 1); slash != std::string::npos; slash = given.find('/', slash + 1)) {
        struct stat status {};
        const std::string prefix = given.substr(0, slash);
        if (stat(prefix.c_str(), &status) != 0) {
            reason = prefix + ": " + posix::SystemErrorText(errno);
            return false;
        }
        if (!IsProtectedFolder(status, prefix, reason))
            return false;
    }
    const int fd = open(real.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return SetSystemError(reason);
    return IsPhysicalChainProtected(fd, real.get(), reason);
}

// ---------------------------------------------------------------------------

PrivateFolder::~PrivateFolder()
{
    Close();
}

// Makes only the last folder of the path; those above must exist. Any folder held before is let go
// first, so a failed call leaves the object closed.
bool PrivateFolder::Open(const std::wstring& path, std::string& error)
{
    Close();
    const std::string name = posix::WideToUtf8(path);
    // EEXIST says only that the name is taken, perhaps by a file or a link; the O_DIRECTORY and
    // O_NOFOLLOW flags of the open below refuse those.
    if (mkdir(name.c_str(), S_IRWXU) != 0 && errno != EEXIST)
        return SetSystemError(error);
    // Opened without following a link, then checked and tightened through
    // the descriptor: a folder swapped for a link in between is not touched.
    const int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return SetSystemError(error);
    if (!TakeUpFolder(fd, error)) {
        close(fd);
        return false;
    }
    // Set only once every check has passed, so an open object means a checked folder. m_parentFd
    // stays -1 here, which tells RemoveAll to find the name through m_path.
    m_fd = fd;
    m_path = path;
    return true;
}

// The parent must be another object: this one is closed first, so passing itself as parent fails
// with "the parent folder is not open".
bool PrivateFolder::OpenChild(const PrivateFolder& parent, const std::wstring& name, std::string& error)
{
    Close();
    const std::string child = posix::WideToUtf8(name);
    if (parent.m_fd < 0 || !IsPlainName(child)) {
        error = parent.m_fd < 0 ? "the parent folder is not open" : "not a name inside the folder";
        return false;
    }
    if (mkdirat(parent.m_fd, child.c_str(), S_IRWXU) != 0 && errno != EEXIST)
        return SetSystemError(error);
    const int fd = openat(parent.m_fd, child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return SetSystemError(error);
    // The child keeps its own copy of the parent's descriptor, so RemoveAll can still remove the
    // child's name after the parent object is closed.
    const int parentFd = TakeUpFolder(fd, error) ? Duplicate(parent.m_fd) : -1;
    if (parentFd < 0) {
        if (error.empty())
            SetSystemError(error);
        close(fd);
        return false;
    }
    m_fd = fd;
    m_parentFd = parentFd;
    m_name = name;
    m_path = parent.m_path + L"/" + name;
    return true;
}

bool PrivateFolder::FileSize(const std::wstring& name, std::uint64_t& size) const
{
    const std::string file = posix::WideToUtf8(name);
    struct stat status {};
    // Links, folders, devices and files with a second name all give false, and size is then left
    // as it was.
    if (m_fd < 0 || !IsPlainName(file) || fstatat(m_fd, file.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode) || status.st_nlink != 1)
        return false;
    size = static_cast<std::uint64_t>(status.st_size);
    return true;
}

bool PrivateFolder::ReadFile(const std::wstring& name, std::size_t maxBytes, std::string& bytes,
                             std::string& error) const
{
    const std::string file = posix::WideToUtf8(name);
    if (m_fd < 0 || !IsPlainName(file)) {
        error = "not a name inside an open folder";
        return false;
    }
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO; the fstat check
    // then refuses it. It makes no difference to reading a regular file.
    const int fd = openat(m_fd, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return SetSystemError(error);
    struct stat status {};
    bool ok = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1 &&
              static_cast<std::uint64_t>(status.st_size) <= maxBytes;
    if (!ok)
        error = "not a plain file of at most " + std::to_string(maxBytes) + " bytes";
    // The size was checked against maxBytes before this allocation. Exactly that many bytes are
    // read: growth after the check is left out, and a file that shrank ends in an error.
    std::string text(ok ? static_cast<std::size_t>(status.st_size) : 0, '\0');
    std::size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t got = read(fd, &text[done], text.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = false;
            error = got < 0 ? posix::SystemErrorText(errno) : "the file is shorter than it was";
        } else {
            done += static_cast<std::size_t>(got);
        }
    }
    close(fd);
    if (ok)
        bytes = std::move(text);
    return ok;
}

// The content is written under the name plus ".new" and renamed over the old file at the end, so
// whoever opens the name finds the complete old or the complete new content.
bool PrivateFolder::ReplaceFile(const std::wstring& name, const std::string& bytes, std::string& error) const
{
    const std::string file = posix::WideToUtf8(name);
    const std::string fresh = file + ".new";
    if (m_fd < 0 || !IsPlainName(file)) {
        error = "not a name inside an open folder";
        return false;
    }
    // A leftover from an interrupted call would make the exclusive create below fail.
    if (unlinkat(m_fd, fresh.c_str(), 0) != 0 && errno != ENOENT)
        return SetSystemError(error);
    const int fd = openat(m_fd, fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return SetSystemError(error);
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        ok = written > 0 || SetSystemError(error);
        done += ok ? static_cast<std::size_t>(written) : 0;
    }
    // close can report a write error that came late, so its result is checked before the rename
    // puts the new content in place.
    if (close(fd) != 0 && ok)
        ok = SetSystemError(error);
    if (ok && renameat(m_fd, fresh.c_str(), m_fd, file.c_str()) != 0)
        ok = SetSystemError(error);
    if (!ok)
        unlinkat(m_fd, fresh.c_str(), 0);
    return ok;
}

// A file that is already gone counts as success. A link is removed itself, and a folder is refused
// because AT_REMOVEDIR is not given.
bool PrivateFolder::RemoveFile(const std::wstring& name, std::string& error) const
{
    const std::string file = posix::WideToUtf8(name);
    if (m_fd < 0 || !IsPlainName(file)) {
        error = "not a name inside an open folder";
        return false;
    }
    if (unlinkat(m_fd, file.c_str(), 0) != 0 && errno != ENOENT)
        return SetSystemError(error);
    return true;
}

bool PrivateFolder::RemoveAll(std::string& error)
{
    if (m_fd < 0) {
        error = "the folder is not open";
        return false;
    }
    // RemoveEntries closes the descriptor it is given, and m_fd is still needed afterwards to
    // compare the held folder with the one now at the name.
    const int entries = Duplicate(m_fd);
    bool ok = entries >= 0 ? RemoveEntries(entries, 0, error) : SetSystemError(error);
    // The name goes only while it still names the folder held: one planted
    // in its place after a rename stays as it is.
    struct stat held {};
    struct stat named {};
    const std::string path = posix::WideToUtf8(m_path);
    const bool namedHere =
        fstat(m_fd, &held) == 0 &&
        (m_parentFd >= 0 ? fstatat(m_parentFd, posix::WideToUtf8(m_name).c_str(), &named, AT_SYMLINK_NOFOLLOW)
                         : lstat(path.c_str(), &named)) == 0 &&
        SameFile(held, named);
    // A folder that was emptied but is no longer at its name still counts as success; only the
    // name is left alone.
    if (ok && namedHere) {
        const int removed = m_parentFd >= 0 ? unlinkat(m_parentFd, posix::WideToUtf8(m_name).c_str(), AT_REMOVEDIR)
                                            : rmdir(path.c_str());
        if (removed != 0)
            ok = SetSystemError(error);
    }
    // The object is closed whatever the outcome, so another attempt needs a new Open or OpenChild.
    Close();
    return ok;
}

void PrivateFolder::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    if (m_parentFd >= 0)
        close(m_parentFd);
    // The -1 values make a second Close harmless, which the destructor relies on after an explicit
    // one.
    m_fd = -1;
    m_parentFd = -1;
}

bool PrivateFolder::IsOpen() const
{
    return m_fd >= 0;
}

// ---------------------------------------------------------------------------

HeldFile::~HeldFile()
{
    Close();
}

bool HeldFile::Create(const PrivateFolder& folder, const std::wstring& name, std::string& error)
{
    Close();
    const std::string file = posix::WideToUtf8(name);
    if (!folder.IsOpen() || !IsPlainName(file)) {
        error = "not a name inside an open folder";
        return false;
    }
    // An old file (a link, or one another account made) is never written through.
    if (unlinkat(folder.m_fd, file.c_str(), 0) != 0 && errno != ENOENT)
        return SetSystemError(error);
    // Read and write access lets the same descriptor read the content back. The mode includes
    // execute permission because the file may be run later.
    const int fd = openat(folder.m_fd, file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRWXU);
    // Duplicated only when the file was created, so errno below still belongs to whichever call
    // failed. Seal needs this copy to reopen the file, even after the folder object is closed.
    const int folderFd = fd >= 0 ? Duplicate(folder.m_fd) : -1;
    if (folderFd < 0) {
        SetSystemError(error);
        if (fd >= 0)
            close(fd);
        return false;
    }
    m_fd = fd;
    m_folderFd = folderFd;
    m_name = file;
    m_path = folder.m_path + L"/" + name;
    // Close leaves this flag alone, so an object reused after Seal would otherwise refuse to
    // write.
    m_sealed = false;
    return true;
}

// Keeps the first keepBytes bytes and starts at the beginning: a 100-byte file with keepBytes 60
// is cut to 60. Reads and writes share one position, so read the kept part through before writing,
// or the writes land on top of it.
bool HeldFile::Reopen(const PrivateFolder& folder, const std::wstring& name, std::uint64_t keepBytes,
                      std::string& error)
{
    Close();
    const std::string file = posix::WideToUtf8(name);
    if (!folder.IsOpen() || !IsPlainName(file)) {
        error = "not a name inside an open folder";
        return false;
    }
    const int fd = openat(folder.m_fd, file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return SetSystemError(error);
    struct stat status {};
    int folderFd = -1;
    // A second name would let the cut and the writes reach another file.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid() || status.st_nlink != 1) {
        error = "not a file of this account with one name";
    } else if (static_cast<std::uint64_t>(status.st_size) < keepBytes) {
        error = "the file is shorter than what was kept";
    } else if (ftruncate(fd, static_cast<off_t>(keepBytes)) != 0 || lseek(fd, 0, SEEK_SET) != 0 ||
               fcntl(fd, F_SETFL, 0) != 0 || (folderFd = Duplicate(folder.m_fd)) < 0) {
        SetSystemError(error);
    } else {
        m_fd = fd;
        m_folderFd = folderFd;
        m_name = file;
        m_path = folder.m_path + L"/" + name;
        m_sealed = false;
        return true;
    }
    close(fd);
    return false;
}

// May deliver fewer bytes than asked for. For a nonzero length, true with got at 0 means the end
// of the file.
bool HeldFile::Read(void* buffer, std::size_t length, std::size_t& got, std::string& error)
{
    got = 0;
    if (m_fd < 0) {
        error = "the file is not open";
        return false;
    }
    for (;;) {
        const ssize_t read = ::read(m_fd, buffer, length);
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return SetSystemError(error);
        got = static_cast<std::size_t>(read);
        return true;
    }
}

bool HeldFile::Write(const void* bytes, std::size_t length, std::string& error)
{
    const char* from = static_cast<const char*>(bytes);
    while (length > 0) {
        // Tested inside the loop, so a write of zero bytes succeeds even on a closed or sealed
        // file.
        if (m_fd < 0 || m_sealed) {
            error = "the file is not open for writing";
            return false;
        }
        const ssize_t written = write(m_fd, from, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in to give the caller a
            // meaningful text.
            error = posix::SystemErrorText(written < 0 ? errno : EIO);
            return false;
        }
        from += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

bool HeldFile::Seal(std::string& error)
{
    if (m_fd < 0 || m_folderFd < 0) {
        error = "the file is not open";
        return false;
    }
    // A program cannot start from a file that is open for writing: the
    // written descriptor makes way for a read-only one of the same file,
    // reopened through the held folder.
    struct stat written {};
    struct stat reopened {};
    // Opened while the written descriptor is still held, so the two can be compared; on failure
    // the object keeps its writable descriptor. The new descriptor has its own position, so
    // reading after Seal starts at the first byte.
    const int readOnly = openat(m_folderFd, m_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const bool same = readOnly >= 0 && fstat(m_fd, &written) == 0 && fstat(readOnly, &reopened) == 0 &&
                      SameFile(written, reopened) && reopened.st_nlink == 1;
    if (!same) {
        error = readOnly < 0 ? posix::SystemErrorText(errno) : "the file was replaced or has another name";
        if (readOnly >= 0)
            close(readOnly);
        return false;
    }
    close(m_fd);
    m_fd = readOnly;
    m_sealed = true;
    return true;
}

bool HeldFile::MakeRunnable(std::string& error)
{
    if (m_fd < 0) {
        error = "the file is not open";
        return false;
    }
    // Works through the read-only descriptor too, so it may be called before or after Seal. Unlike
    // the mode given at creation, this one is not cut by the umask.
    if (fchmod(m_fd, S_IRWXU) != 0)
        return SetSystemError(error);
    return true;
}

void HeldFile::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    if (m_folderFd >= 0)
        close(m_folderFd);
    // m_sealed keeps its value here, so the flag alone does not show that a file is held;
    // Process::Start tests the descriptor as well.
    m_fd = -1;
    m_folderFd = -1;
}

bool HeldFile::IsOpen() const
{
    return m_fd >= 0;
}

} // namespace platform
