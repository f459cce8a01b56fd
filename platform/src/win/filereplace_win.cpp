// Replacing a file's content as a whole on Windows.

#include "platform/filereplace.h"

#include <algorithm>

#include <windows.h>

#include "win_error.h"

namespace platform {

namespace {

bool WriteAll(HANDLE file, const std::string& content)
{
    std::size_t done = 0;
    while (done < content.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, content.data() + done, chunk, &written, nullptr) || written == 0)
            return false;
        done += written;
    }
    return true;
}

} // namespace

bool ReplaceFileContent(const std::wstring& path, const std::string& content, FileAccess, std::string& error)
{
    const std::wstring tempPath = path + L".tmp";
    // A temporary file left by a crash is simply overwritten.
    const HANDLE file =
        CreateFileW(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = win::ErrorText(GetLastError());
        return false;
    }
    bool ok = WriteAll(file, content) && FlushFileBuffers(file);
    DWORD failure = ok ? ERROR_SUCCESS : GetLastError();
    CloseHandle(file);
    // WRITE_THROUGH: the rename is on disk when the call returns.
    if (ok && !MoveFileExW(tempPath.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        failure = GetLastError();
    }
    if (!ok) {
        DeleteFileW(tempPath.c_str());
        error = win::ErrorText(failure);
        return false;
    }
    return true;
}

} // namespace platform
