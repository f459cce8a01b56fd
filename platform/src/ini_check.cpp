// The names and values no backend lets into an initialization file: either
// would change the file's structure (a line break starts a new line, "=" in a
// key or "]" in a section name moves where the name ends) or be cut short (a
// zero character).

#include "platform/ini.h"

namespace platform {

namespace {

bool HasLineBreakOrZero(const std::wstring& text)
{
    return text.find_first_of(std::wstring(L"\r\n\0", 3)) != std::wstring::npos;
}

} // namespace

std::wstring CheckIniWrite(const IniFile::StagedWrite& write)
{
    if (write.section.empty() || write.key.empty())
        return L"an empty section or key name cannot be written";
    if (HasLineBreakOrZero(write.section) || HasLineBreakOrZero(write.key) || HasLineBreakOrZero(write.value))
        return L"a line break or zero character cannot be written into [" + write.section + L"] " + write.key;
    if (write.key.find(L'=') != std::wstring::npos)
        return L"a key name cannot hold \"=\": " + write.key;
    if (write.section.find(L']') != std::wstring::npos)
        return L"a section name cannot hold \"]\": " + write.section;
    return std::wstring();
}

} // namespace platform
