// Private folders and held files on POSIX systems.

#include "platform/heldfile.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utf8.h"

namespace platform {

// Creates the folder or takes over an existing one, and leaves it open to its owner alone. EEXIST
// is accepted at first because the checks below decide: a plain file or a link under that name
// fails to open as a directory.
bool MakePrivateFolder(const std::wstring& path, std::string& error)
{
    const std::string name = posix::WideToUtf8(path);
    if (mkdir(name.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        error = posix::SystemErrorText(errno);
        return false;
    }
    // Opened without following a link, then checked and tightened through
    // the descriptor: a folder swapped for a link in between is not touched.
    const int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = posix::SystemErrorText(errno);
        return false;
    }
    struct stat status {};
    bool ok = fstat(fd, &status) == 0;
    // Ownership is checked before the mode is changed, so another account's folder is refused even
    // when the process would have the right to alter it.
    if (ok && status.st_uid != geteuid()) {
        error = "the folder belongs to another account";
        ok = false;
    } else if (ok && fchmod(fd, S_IRWXU) != 0) {
        error = posix::SystemErrorText(errno);
        ok = false;
    } else if (!ok) {
        // Reached only when fstat failed, with errno still its own.
        error = posix::SystemErrorText(errno);
    }
    close(fd);
    return ok;
}

// Returns the permission bits in octal, such as "700" for a folder MakePrivateFolder made, or an
// empty string with error set. A link is described itself, not its target.
std::string DescribeFolderAccess(const std::wstring& path, std::string& error)
{
    struct stat status {};
    if (lstat(posix::WideToUtf8(path).c_str(), &status) != 0) {
        error = posix::SystemErrorText(errno);
        return std::string();
    }
    // The mask allows at most four octal digits, "7777", so the text and its terminator fit.
    char text[8];
    std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(status.st_mode & 07777));
    return text;
}

HeldFile::~HeldFile()
{
    Close();
}

bool HeldFile::Create(const std::wstring& path, std::string& error)
{
    Close();
    const std::string name = posix::WideToUtf8(path);
    // An old file (a link, or one another account made) is never written through.
    if (unlink(name.c_str()) != 0 && errno != ENOENT) {
        error = posix::SystemErrorText(errno);
        return false;
    }
    // O_EXCL makes the open fail if something took the name again after the unlink. The owner's
    // execute bit is included so the finished file can be started as a program.
    m_fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRWXU);
    if (m_fd < 0) {
        error = posix::SystemErrorText(errno);
        return false;
    }
    // Seal opens the file again by this path.
    m_path = path;
    m_sealed = false;
    return true;
}

// Takes up an existing file again, cut to its first keepBytes bytes and positioned at the start.
// With keepBytes 4096, a file of 5000 bytes loses its last 904, while one of 3000 is refused. To
// append, the caller must first read through the kept bytes, because reads and writes share one
// position.
bool HeldFile::Reopen(const std::wstring& path, std::uint64_t keepBytes, std::string& error)
{
    Close();
    const std::string name = posix::WideToUtf8(path);
    const int fd = open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = posix::SystemErrorText(errno);
        return false;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
        // The length must be checked before ftruncate, which would otherwise extend a short file
        // with zeros.
        error = "not a file of this account";
    } else if (static_cast<std::uint64_t>(status.st_size) < keepBytes) {
        error = "the file is shorter than what was kept";
    } else if (ftruncate(fd, static_cast<off_t>(keepBytes)) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
        error = posix::SystemErrorText(errno);
    } else {
        // The members are set only once every step has succeeded; after a failure the object stays
        // closed.
        m_fd = fd;
        m_path = path;
        m_sealed = false;
        return true;
    }
    close(fd);
    return false;
}

// Makes one successful read, which may deliver fewer bytes than asked for. For a nonzero length,
// true with got at 0 means the end of the file.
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
        if (read < 0) {
            error = posix::SystemErrorText(errno);
            return false;
        }
        got = static_cast<std::size_t>(read);
        return true;
    }
}

// Writes everything or fails, though a failure can leave the first part in the file. A length of 0
// succeeds even when the file is closed or sealed.
bool HeldFile::Write(const void* bytes, std::size_t length, std::string& error)
{
    const char* from = static_cast<const char*>(bytes);
    while (length > 0) {
        if (m_fd < 0 || m_sealed) {
            error = "the file is not open for writing";
            return false;
        }
        const ssize_t written = write(m_fd, from, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write of 0 bytes sets no errno, so EIO stands in for it.
            error = posix::SystemErrorText(written < 0 ? errno : EIO);
            return false;
        }
        from += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

// Ends writing for good on this descriptor; reading then starts at the beginning, since the new
// descriptor has its own position. On failure the writable descriptor stays in place and the file
// is not sealed.
bool HeldFile::Seal(std::string& error)
{
    if (m_fd < 0) {
        error = "the file is not open";
        return false;
    }
    // A program cannot start from a file that is open for writing: the
    // written descriptor makes way for a read-only one of the same file.
    struct stat written {};
    struct stat reopened {};
    const int readOnly = open(posix::WideToUtf8(m_path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // Equal device and inode numbers show that the path still leads to the file that was written.
    // The old descriptor stays open during the comparison, so its inode number cannot be reused
    // meanwhile.
    const bool same = readOnly >= 0 && fstat(m_fd, &written) == 0 && fstat(readOnly, &reopened) == 0 &&
                      written.st_dev == reopened.st_dev && written.st_ino == reopened.st_ino;
    if (!same) {
        error = readOnly < 0 ? posix::SystemErrorText(errno) : "the file was replaced";
        if (readOnly >= 0)
            close(readOnly);
        return false;
    }
    close(m_fd);
    m_fd = readOnly;
    m_sealed = true;
    return true;
}

void HeldFile::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    // Resetting makes a repeated Close harmless; otherwise it could close an unrelated file that
    // had since been given the same number.
    m_fd = -1;
}

bool HeldFile::IsOpen() const
{
    return m_fd >= 0;
}

} // namespace platform
