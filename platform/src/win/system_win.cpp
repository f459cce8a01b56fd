// Machine and user identity, randomness and code page 932 on Windows.

#include "platform/system.h"
#include "platform/testoverrides.h"

#include <climits>

#include <fcntl.h>
#include <io.h>

#include <windows.h>
#include <bcrypt.h>
#include <lmcons.h>

// <windows.h> maps GetComputerName to GetComputerNameW, which would rename
// platform::GetComputerName in this file only.
#undef GetComputerName

namespace platform {

namespace {

constexpr UINT kCodePage932 = 932;

// The conversion functions take int lengths.
bool FitsInt(std::size_t size)
{
    return size <= static_cast<std::size_t>(INT_MAX);
}

// Tests replace the machine's name through the environment; an empty value
// stands for a name that cannot be read.
bool ComputerNameFromEnvironment(std::wstring& name)
{
    const wchar_t* variable = L"VELTRA_COMPUTER_NAME";
    // Set but empty, the size asked for is 1 (the terminating zero).
    const DWORD size = GetEnvironmentVariableW(variable, nullptr, 0);
    if (size == 0)
        return false;
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(variable, &value[0], size);
    if (length >= size)
        return false;
    value.resize(length);
    name = value;
    return true;
}

} // namespace

std::wstring GetComputerName()
{
    std::wstring overridden;
    if (HonoursTestOverrides() && ComputerNameFromEnvironment(overridden))
        return overridden;
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    if (!::GetComputerNameW(name, &length))
        return std::wstring();
    return std::wstring(name, length);
}

std::wstring GetLoginName()
{
    wchar_t name[UNLEN + 1] = {};
    DWORD length = UNLEN + 1;
    if (!GetUserNameW(name, &length) || length == 0)
        return std::wstring();
    // The length counts the terminating zero.
    return std::wstring(name, length - 1);
}

bool GetRandomBytes(void* buffer, std::size_t size)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ULONG chunk = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return false;
        bytes += chunk;
        size -= chunk;
    }
    return true;
}

bool WideToCp932(const std::wstring& text, std::string& out)
{
    if (text.empty()) {
        out.clear();
        return true;
    }
    if (!FitsInt(text.size()))
        return false;
    const int length = static_cast<int>(text.size());
    // Without WC_NO_BEST_FIT_CHARS, characters with no form in code page 932
    // become look-alikes (or '?') silently; the default-char flag tells.
    BOOL usedDefault = FALSE;
    const int size = WideCharToMultiByte(kCodePage932, WC_NO_BEST_FIT_CHARS, text.data(), length, nullptr, 0,
                                         nullptr, &usedDefault);
    if (size <= 0 || usedDefault)
        return false;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(kCodePage932, WC_NO_BEST_FIT_CHARS, text.data(), length, &bytes[0], size, nullptr,
                            &usedDefault) != size ||
        usedDefault)
        return false;
    out = std::move(bytes);
    return true;
}

bool Cp932ToWide(const std::string& bytes, std::wstring& out)
{
    if (bytes.empty()) {
        out.clear();
        return true;
    }
    if (!FitsInt(bytes.size()))
        return false;
    const int length = static_cast<int>(bytes.size());
    const int size = MultiByteToWideChar(kCodePage932, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
    if (size <= 0)
        return false;
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    if (MultiByteToWideChar(kCodePage932, MB_ERR_INVALID_CHARS, bytes.data(), length, &text[0], size) != size)
        return false;
    out = std::move(text);
    return true;
}

bool UseBinaryMode(std::FILE* stream)
{
    return _setmode(_fileno(stream), _O_BINARY) != -1;
}

} // namespace platform
