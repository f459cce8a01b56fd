#pragma once
// Shared by the Windows backends of the platform layer.

#include <string>

#include <windows.h>

namespace platform::win {

// The system's message for a Win32 error code, without the trailing line
// break, followed by the code: "Access is denied. (5)".
std::wstring ErrorText(DWORD code);

} // namespace platform::win
