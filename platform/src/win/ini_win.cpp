// Initialization files on Windows: the private-profile functions themselves.
// Commit writes into a temporary copy beside the file and moves it over the
// file, so the file is replaced whole or not at all.

#include "platform/ini.h"

#include <windows.h>

#include "win_error.h"

namespace platform {

namespace {

// The folder part of a path ("C:\\a\\config.ini" -> "C:\\a").
std::wstring FolderOf(const std::wstring& path)
{
    const std::size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring(L".") : path.substr(0, separator);
}

// WritePrivateProfileStringW turns text into the ANSI code page for a file
// without a byte order mark and puts "?" for what that code page cannot
// hold; such a value would come back changed. False for that text.
bool FitsAnsiCodePage(const std::wstring& text)
{
    const UINT codePage = GetACP();
    if (text.empty() || codePage == CP_UTF8)
        return true;
    BOOL usedDefault = FALSE;
    const int size = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, &usedDefault);
    return size > 0 && !usedDefault;
}

bool FlushToDisk(const wchar_t* path)
{
    const HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const BOOL flushed = FlushFileBuffers(file);
    const DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return flushed != FALSE;
}

} // namespace

struct IniFile::Snapshot {};

IniFile::IniFile(const std::wstring& path) : m_path(path) {}

IniFile::~IniFile() = default;

std::wstring IniFile::ReadString(const std::wstring& section, const std::wstring& key,
                                 const std::wstring& defaultValue, std::size_t bufferChars) const
{
    if (bufferChars == 0)
        return std::wstring();
    std::wstring buffer(bufferChars, L'\0');
    const DWORD length = GetPrivateProfileStringW(section.c_str(), key.c_str(), defaultValue.c_str(), &buffer[0],
                                                  static_cast<DWORD>(bufferChars), m_path.c_str());
    buffer.resize(length);
    return buffer;
}

std::int32_t IniFile::ReadInt(const std::wstring& section, const std::wstring& key, std::int32_t defaultValue) const
{
    return static_cast<std::int32_t>(GetPrivateProfileIntW(section.c_str(), key.c_str(), defaultValue, m_path.c_str()));
}

void IniFile::WriteString(const std::wstring& section, const std::wstring& key, const std::wstring& value)
{
    m_writes.push_back({section, key, value});
}

bool IniFile::Commit()
{
    for (const StagedWrite& write : m_writes) {
        m_lastError = WideToUtf8(CheckIniWrite(write));
        if (!m_lastError.empty())
            return false;
        if (!FitsAnsiCodePage(write.section) || !FitsAnsiCodePage(write.key) || !FitsAnsiCodePage(write.value)) {
            m_lastError = WideToUtf8(L"the ANSI code page has no form for the text of [" + write.section + L"] " +
                                      write.key);
            return false;
        }
    }

    // The temporary file is made in the file's folder, so the move below is
    // a rename within one volume.
    wchar_t tempPath[MAX_PATH + 1] = {};
    if (GetTempFileNameW(FolderOf(m_path).c_str(), L"ini", 0, tempPath) == 0) {
        m_lastError = win::ErrorText(GetLastError());
        return false;
    }
    const auto fail = [&](DWORD error) {
        // A copy of a read-only file is read-only too: cleared, so it goes.
        SetFileAttributesW(tempPath, FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(tempPath);
        m_lastError = win::ErrorText(error);
        return false;
    };
    // Starting from a copy keeps every line the writes do not touch, and the
    // file's encoding. The copy takes the file's attributes; it must be
    // writable, and the file's own are given back below.
    const DWORD attributes = GetFileAttributesW(m_path.c_str());
    if (!CopyFileW(m_path.c_str(), tempPath, FALSE)) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND)
            return fail(error);
    }
    if (!SetFileAttributesW(tempPath, FILE_ATTRIBUTE_NORMAL))
        return fail(GetLastError());
    for (const StagedWrite& write : m_writes) {
        if (!WritePrivateProfileStringW(write.section.c_str(), write.key.c_str(), write.value.c_str(), tempPath))
            return fail(GetLastError());
    }
    // All null: writes out what the system may still cache for the file.
    // Its result says nothing (Wine always answers FALSE here); a failure to
    // write shows in the writes above.
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, tempPath);
    // On the disk before the rename: after a power cut the file is the old or
    // the new one, never an empty one.
    if (!FlushToDisk(tempPath))
        return fail(GetLastError());
    const bool readOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
    if (readOnly && !SetFileAttributesW(m_path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY)))
        return fail(GetLastError());
    if (!MoveFileExW(tempPath, m_path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        if (readOnly)
            SetFileAttributesW(m_path.c_str(), attributes);
        return fail(error);
    }
    // The player's read-only mark stays on the new file.
    if (attributes != INVALID_FILE_ATTRIBUTES)
        SetFileAttributesW(m_path.c_str(), attributes);
    m_writes.clear();
    m_lastError.clear();
    return true;
}

} // namespace platform
