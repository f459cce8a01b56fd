#pragma once
// Replacing a file's content as a whole, so that a crash at any point leaves
// the old content or the new one, never a mix: the bytes go to "<path>.tmp"
// beside the file, are flushed to disk (fsync; FlushFileBuffers on Windows),
// and the temporary file is renamed over the file, whose folder is then
// flushed too. The registry and INI backends write the same way.

#include <string>

namespace platform {

enum class FileAccess {
    OwnerOnly,     // POSIX mode 0600
    EveryoneReads, // POSIX mode 0644
};

// False with the system's text in error when any step fails; the temporary
// file is then removed and the file left as it was. Windows keeps the
// folder's inherited permissions whatever access says.
bool ReplaceFileContent(const std::wstring& path, const std::string& content, FileAccess access,
                        std::string& error);

} // namespace platform
