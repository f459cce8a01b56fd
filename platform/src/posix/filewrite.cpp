/*
 * Reads whole files into memory and replaces files by way of a temporary one in the same folder.
 * Both replacing functions only differ in how they name and open that temporary file; each then
 * hands the open descriptor to FinishReplacement, which closes it on every path. System errors are
 * picked up from errno before any cleanup call can change it, and reach the caller as a number
 * when reading and as text when replacing.
 */
#include "filewrite.h"

#include "platform/filereplace.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/systemcalls.h"
#include "utf8.h"

namespace platform {
namespace posix {

namespace {

// A write may take only part of the bytes, so the loop carries on from where the last one stopped.
// Interrupted calls are repeated; empty content succeeds without a write.
bool WriteAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = Sys().Write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

bool ReadWholeFile(const std::string& path, std::string& content, int& error)
{
    const int fd = Sys().Open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return false;
    }
    // Gathered separately so that content keeps its old value when a later read fails.
    std::string bytes;
    char chunk[16384];
    for (;;) {
        const ssize_t got = Sys().Read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = errno;
            Sys().Close(fd);
            return false;
        }
        if (got == 0)
            break;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    Sys().Close(fd);
    content = std::move(bytes);
    return true;
}

// Best effort: failures are not reported, since by then the rename has already taken effect.
void SyncFolder(const std::string& folder)
{
    const int fd = Sys().Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd >= 0) {
        Sys().Fsync(fd);
        Sys().Close(fd);
    }
}

namespace {

// The steps every replacement shares, on a temporary file already open:
// mode, content, fsync, close, rename, then the folder's entry to disk.
bool FinishReplacement(int fd, const std::string& tempPath, const std::string& folder, const std::string& target,
                       const std::string& content, mode_t mode, std::string& lastError)
{
    // The mode is set explicitly because the umask can narrow the one given at creation, and a
    // leftover temporary file keeps its old one. The fsync must precede the rename, or a crash
    // could leave the new name on content that never reached the disk.
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, content) && Sys().Fsync(fd) == 0;
    int error = ok ? 0 : errno;
    // The descriptor is closed even after a failure, but a close error counts only if nothing
    // failed earlier, so the first cause is the one reported.
    if (Sys().Close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && Sys().Rename(tempPath.c_str(), target.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(tempPath.c_str());
        lastError = SystemErrorText(error);
        return false;
    }
    SyncFolder(folder);
    return true;
}

} // namespace

bool ReplaceFileAtomically(const std::string& folder, const std::string& fileName, const std::string& content,
                           mode_t mode, std::string& lastError)
{
    // The X's are a template filled in place, so tempPath holds the real name once the file is
    // open.
    std::string tempPath = folder + '/' + kTempFilePrefix + "XXXXXX";
    const int fd = Sys().MakeTemp(tempPath.data(), O_CLOEXEC);
    if (fd < 0) {
        lastError = SystemErrorText(errno);
        return false;
    }
    return FinishReplacement(fd, tempPath, folder, folder + '/' + fileName, content, mode, lastError);
}

} // namespace posix

bool ReplaceFileContent(const std::wstring& path, const std::string& content, FileAccess access,
                        std::string& error)
{
    const std::string target = posix::WideToUtf8(path);
    const std::size_t slash = target.rfind('/');
    // "a.txt" gives ".", "/a.txt" gives "/" and "/var/x/a.txt" gives "/var/x".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0644;
    const std::string tempPath = target + ".tmp";
    // A temporary file left by a crash is simply overwritten.
    const int fd = posix::Sys().Open(tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        error = posix::SystemErrorText(errno);
        return false;
    }
    return posix::FinishReplacement(fd, tempPath, folder, target, content, mode, error);
}

} // namespace platform
