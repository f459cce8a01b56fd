#pragma once
// Registry keys and typed values, addressed by the full key path text the
// programs use: L"HKEY_CURRENT_USER\\SOFTWARE\\TARNHOLME\\Veltra\\" or
// L"HKEY_LOCAL_MACHINE\\SOFTWARE\\...". A trailing backslash is allowed.
//
// Windows: the real registry. Elsewhere: a tree of folders under two root
// folders (see RegistryRootFolder), one file per value, each written to a
// temporary file and renamed into place so a value is never half written.
//
// Contract every backend keeps (the platform tests check it on both):
// - Paths: the root is HKEY_CURRENT_USER / HKCU or HKEY_LOCAL_MACHINE / HKLM
//   (any letter case); the sub-key components are separated by one backslash.
//   A path with an empty component, "." or ".." is invalid: IsValidPath() is
//   false and every operation fails without touching anything (LastError()
//   says why).
// - Key and value names are case-insensitive (as in the Windows registry);
//   GetValueNames returns each name in a letter case it was written with.
// - The empty value name is the key's default value.
// - Query* fails (false, output untouched) when the value is missing or has
//   another type. QueryText returns the text up to its first zero character.
// - Writing a value creates the key and its parents. Failures return false
//   and leave the operating system's text in LastError().
// - Delete() refuses a root itself.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class RegistryRoot { CurrentUser, LocalMachine };

enum class RegistryValueType { None, Text, Number, Binary };

// Splits "HKEY_CURRENT_USER\\A\\B\\" into the root and the sub-key "A\\B".
// Accepts the short forms HKCU and HKLM. False for any other root and for a
// sub-key with an empty, "." or ".." component.
bool ParseRegistryPath(const std::wstring& path, RegistryRoot& root, std::wstring& subKey);

// "A\\B" -> {"A", "B"}; "" -> {}.
std::vector<std::wstring> SplitRegistrySubKey(const std::wstring& subKey);

class RegistryKey {
public:
    explicit RegistryKey(const std::wstring& path);

    bool IsValidPath() const { return m_valid; }
    bool Exists() const;
    // Creates the key and every missing parent.
    bool Create();
    // Removes the key with its values and sub-keys; false when it does not
    // exist.
    bool Delete();

    RegistryValueType GetValueType(const std::wstring& name) const;
    bool HasValue(const std::wstring& name) const { return GetValueType(name) != RegistryValueType::None; }
    bool QueryText(const std::wstring& name, std::wstring& out) const;
    bool QueryNumber(const std::wstring& name, std::uint32_t& out) const;
    bool QueryBinary(const std::wstring& name, std::vector<std::uint8_t>& out) const;
    // Writing a value creates the key (and its parents) when it is missing.
    bool SetText(const std::wstring& name, const std::wstring& value);
    bool SetNumber(const std::wstring& name, std::uint32_t value);
    bool SetBinary(const std::wstring& name, const void* data, std::size_t size);
    // False when the value does not exist.
    bool DeleteValue(const std::wstring& name);
    // Empty when the key does not exist; in no particular order.
    std::vector<std::wstring> GetValueNames() const;

    // The operating system's text for the last failure of this object.
    const std::string& LastError() const { return m_lastError; }

private:
    RegistryRoot m_root = RegistryRoot::CurrentUser;
    std::wstring m_subKey;
    bool m_valid = false;
    mutable std::string m_lastError;
};

#ifndef _WIN32
// The folder that holds a root's tree: VELTRA_REGISTRY_HKCU or
// $XDG_CONFIG_HOME/veltra/registry (default ~/.config/veltra/registry) for the
// current user; VELTRA_REGISTRY_HKLM or /var/lib/veltra/registry machine-wide.
// Read from the environment on every call.
//
// Layout: a key is a folder named by its case-folded name (ASCII letters made
// lower case; every byte of the UTF-8 form other than a-z, 0-9, '_' and '-'
// written as %XX), so "SOFTWARE\\TARNHOLME" is "software/tarnholme". A value
// is a file in its key's folder named by the same encoding plus ".v" (the
// default value is ".v"). The file holds a header (magic line, type, original
// name) and the data; see registry_posix.cpp.
std::string RegistryRootFolder(RegistryRoot root);
#endif

} // namespace platform
