#pragma once
// Shared by the Windows backends of the platform layer.

#include <string>

#include <windows.h>

namespace platform::win {

// The system's message for a Win32 error code in UTF-8 (the one form every
// platform error text takes), without the trailing line break, followed by
// the code: "Access is denied. (5)".
std::string ErrorText(DWORD code);

// UTF-8 form of a wide text, independent of the process's code page.
std::string ToUtf8(const std::wstring& text);

} // namespace platform::win
