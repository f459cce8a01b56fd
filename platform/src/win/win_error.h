#pragma once
// Shared by the Windows backends of the platform layer.

#include <string>

#include <windows.h>

#include "platform/utf8.h" // WideToUtf8, the UTF-8 form of Windows texts

namespace platform::win {

// The system's message for a Win32 error code in UTF-8 (the one form every
// platform error text takes), without the trailing line break, followed by
// the code: "Access is denied. (5)".
std::string ErrorText(DWORD code);

} // namespace platform::win
