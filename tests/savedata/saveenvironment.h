#pragma once
// A private registry root and data folders for one test: every variable the
// store, the folders and veltractl read points into a temporary folder.

#include <cstdint>
#include <cstdlib>
#include <string>

#include <wx/string.h>

#include "common/valuestore.h"
#include "platform/registry.h"
#include "tests/savedata/savetestfiles.h"

class SaveEnvironment {
public:
    SaveEnvironment()
    {
        for (const char* variable : kVariables) {
            const wxString folder = m_home / wxString::FromUTF8(variable);
            wxFileName::Mkdir(folder, 0777, wxPATH_MKDIR_FULL);
            ::setenv(variable, folder.utf8_string().c_str(), 1);
        }
    }
    ~SaveEnvironment()
    {
        for (const char* variable : kVariables)
            ::unsetenv(variable);
    }
    SaveEnvironment(const SaveEnvironment&) = delete;
    SaveEnvironment& operator=(const SaveEnvironment&) = delete;

    const TempFolder& Home() const { return m_home; }
    // A path below the current user's registry root ("/"-separated name).
    wxString InRegistry(const wxString& name) const { return m_home / (wxS("VELTRA_REGISTRY_HKCU/") + name); }

    static std::wstring SaveKeyPath(int n)
    {
        return std::wstring(kStoreKeyPath) + L"Save" + std::to_wstring(n) + L"\\";
    }
    static bool SetSaveNumber(int n, std::uint32_t value)
    {
        return platform::RegistryKey(SaveKeyPath(n)).SetNumber(L"value", value);
    }
    // -1 when the key or its number is missing.
    static std::int64_t SaveNumber(int n)
    {
        std::uint32_t value = 0;
        if (!platform::RegistryKey(SaveKeyPath(n)).QueryNumber(L"value", value))
            return -1;
        return value;
    }
    static bool SaveKeyExists(int n) { return platform::RegistryKey(SaveKeyPath(n)).Exists(); }

    // Save0..Save7 = first, first + 1, ...
    static void SetEightNumbers(std::uint32_t first)
    {
        for (int n = 0; n < 8; ++n)
            SetSaveNumber(n, first + std::uint32_t(n));
    }

private:
    static constexpr const char* kVariables[] = {
        "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "VELTRA_REGISTRY_HKCU", "VELTRA_REGISTRY_HKLM",
    };
    TempFolder m_home;
};
