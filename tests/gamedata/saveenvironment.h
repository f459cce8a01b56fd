#pragma once
// A private registry root and data folders for one test: the test home
// (tests/support/testhome.h), with the folders the store, the folders and
// veltractl read made ahead.

#include <cstdint>
#include <cstdlib>
#include <string>

#include <wx/string.h>

#include "common/valuestore.h"
#include "platform/registry.h"
#include "tests/gamedata/savetestfiles.h"
#include "tests/support/testhome.h"

class SaveEnvironment {
public:
    SaveEnvironment() : m_home("veltra-save-home")
    {
        for (const char* variable : kVariables) {
            if (const auto folder = m_home.DefaultValue(variable))
                wxFileName::Mkdir(wxString::FromUTF8(*folder), 0777, wxPATH_MKDIR_FULL);
        }
    }
    SaveEnvironment(const SaveEnvironment&) = delete;
    SaveEnvironment& operator=(const SaveEnvironment&) = delete;

    // A path below the current user's registry root ("/"-separated name).
    wxString InRegistry(const wxString& name) const
    {
        return wxString::FromUTF8(test_support::PathToUtf8(
            test_support::PathFromUtf8(*m_home.DefaultValue("VELTRA_REGISTRY_HKCU")) /
            test_support::PathFromUtf8(name.utf8_string())));
    }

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
    test_support::TestHome m_home;
};
