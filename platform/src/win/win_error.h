#pragma once
// Shared by the Windows backends of the platform layer.

#include <string>

#include <windows.h>

namespace platform::win {

// The system's message for a Win32 error code, without the trailing line
// break, followed by the code: "Access is denied. (5)".
std::wstring ErrorText(DWORD code);

// The same text in UTF-8, for interfaces that report narrow text.
std::string ErrorTextUtf8(DWORD code);

// UTF-8 form of a wide text, independent of the process's code page.
std::string ToUtf8(const std::wstring& text);

} // namespace platform::win
