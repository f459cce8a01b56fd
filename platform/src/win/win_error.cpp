// Turning Win32 error codes into text for LastError().

#include "win_error.h"

namespace platform::win {

// Lets FormatMessageW allocate the message, copies it and releases it with LocalFree, then trims
// trailing line breaks and blanks. Inserts stay unexpanded because no arguments are supplied. A
// code without a system message gives "Windows error" and its number.
std::string ErrorText(DWORD code)
{
    wchar_t* message = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::wstring text;
    if (length > 0 && message)
        text.assign(message, length);
    if (message)
        LocalFree(message);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    if (text.empty())
        text = L"Windows error";
    return WideToUtf8(text) + " (" + std::to_string(code) + ")";
}

} // namespace platform::win
