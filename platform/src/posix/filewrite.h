#pragma once
// Reading whole files and replacing them safely, for the POSIX backends.

#include <string>

#include <sys/types.h>

namespace platform {
namespace posix {

// Name prefix of the temporary files ReplaceFileAtomically makes; a crash can
// leave one behind, which readers ignore.
constexpr char kTempFilePrefix[] = ".tmp-";

// False with errno's value in error when the file cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& content, int& error);

// Flushes a folder's entries (after a rename or unlink) to disk.
void SyncFolder(const std::string& folder);

// Temporary file in the same folder, flushed to disk, then renamed over the
// file: a crash at any point leaves the old content or the new one, never a
// mix. False with the system's text when any step fails; the temporary file
// is then removed and the old file untouched.
bool ReplaceFileAtomically(const std::string& folder, const std::string& fileName, const std::string& content,
                           mode_t mode, std::string& lastError);

} // namespace posix
} // namespace platform
