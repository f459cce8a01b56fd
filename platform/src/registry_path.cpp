// Parsing of registry key path texts, shared by every backend.

#include "platform/registry.h"

namespace platform {

namespace {

// Folds only a to z, so the result does not depend on the locale.
bool EqualsIgnoringAsciiCase(const std::wstring& a, const wchar_t* b)
{
    std::size_t i = 0;
    for (; i < a.size() && b[i] != L'\0'; ++i) {
        wchar_t x = a[i];
        wchar_t y = b[i];
        if (x >= L'a' && x <= L'z')
            x = static_cast<wchar_t>(x - L'a' + L'A');
        if (y >= L'a' && y <= L'z')
            y = static_cast<wchar_t>(y - L'a' + L'A');
        if (x != y)
            return false;
    }
    // Both texts must end together: "HKC" against "HKCU" stops at 3 with a letter left over and is
    // unequal.
    return i == a.size() && b[i] == L'\0';
}

bool ParseRootName(const std::wstring& name, RegistryRoot& root)
{
    if (EqualsIgnoringAsciiCase(name, L"HKEY_CURRENT_USER") || EqualsIgnoringAsciiCase(name, L"HKCU")) {
        root = RegistryRoot::CurrentUser;
        return true;
    }
    if (EqualsIgnoringAsciiCase(name, L"HKEY_LOCAL_MACHINE") || EqualsIgnoringAsciiCase(name, L"HKLM")) {
        root = RegistryRoot::LocalMachine;
        return true;
    }
    return false;
}

// "." and ".." mean nothing to the registry but would walk out of a folder
// tree; an empty component (a doubled backslash) is refused by the registry.
bool IsAcceptableComponent(const std::wstring& component)
{
    if (component.empty() || component == L"." || component == L"..")
        return false;
    // A NUL inside a name would cut it short wherever it is handed on as a C string.
    return component.find(L'\0') == std::wstring::npos;
}

} // namespace

// "HKCU\Software\App" gives CurrentUser and "Software\App"; a root name alone is valid and gives
// an empty subKey. Both outputs are written only after every check has passed.
bool ParseRegistryPath(const std::wstring& path, RegistryRoot& root, std::wstring& subKey)
{
    std::wstring text = path;
    // One trailing backslash is tolerated. A second one stays in the text and is refused below as
    // an empty component.
    if (!text.empty() && text.back() == L'\\')
        text.pop_back();

    // Without a backslash rootEnd is npos, and substr then takes the whole text as the root name.
    const std::size_t rootEnd = text.find(L'\\');
    RegistryRoot parsedRoot;
    if (!ParseRootName(text.substr(0, rootEnd), parsedRoot))
        return false;

    const std::wstring rest = rootEnd == std::wstring::npos ? std::wstring() : text.substr(rootEnd + 1);
    // This case needs its own test because SplitRegistrySubKey returns no components for an empty
    // text, leaving the loop below nothing to refuse.
    if (rootEnd != std::wstring::npos && rest.empty())
        return false; // a doubled backslash right after the root name
    for (const std::wstring& component : SplitRegistrySubKey(rest)) {
        if (!IsAcceptableComponent(component))
            return false;
    }
    root = parsedRoot;
    subKey = rest;
    return true;
}

// Empty components are kept: a doubled backslash between A and B gives "A", "" and "B", which lets
// ParseRegistryPath see and refuse it. An empty subKey gives an empty list, not one empty
// component.
std::vector<std::wstring> SplitRegistrySubKey(const std::wstring& subKey)
{
    std::vector<std::wstring> components;
    if (subKey.empty())
        return components;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = subKey.find(L'\\', start);
        components.push_back(subKey.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        if (end == std::wstring::npos)
            return components;
        start = end + 1;
    }
}

} // namespace platform
