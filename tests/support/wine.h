#pragma once
// For the Windows builds of the tests: whether they run under Wine, which
// differs from Windows where a test must say so (it keeps no access lists
// on files, for one).

#include <windows.h>

namespace test_support {

// Wine's ntdll exports its version; Windows' does not.
inline bool RunningUnderWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

} // namespace test_support
