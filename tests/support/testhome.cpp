#include "tests/support/testhome.h"

#include <cstdlib>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include "platform/registry.h"
#endif

namespace test_support {

namespace fs = std::filesystem;

std::optional<std::string> GetEnvironment(const std::string& name)
{
#ifdef _WIN32
    const wchar_t* value = _wgetenv(PathFromUtf8(name).c_str());
    if (!value)
        return std::nullopt;
    return PathToUtf8(fs::path(value));
#else
    const char* value = std::getenv(name.c_str());
    if (!value)
        return std::nullopt;
    return std::string(value);
#endif
}

void SetEnvironment(const std::string& name, const std::string& value)
{
#ifdef _WIN32
    // Wide, so a path beyond the ANSI code page arrives whole.
    _wputenv_s(PathFromUtf8(name).c_str(), PathFromUtf8(value).c_str());
    // The C runtime removes a variable set to nothing; the system's own
    // block, which the programs read, can hold it empty.
    if (value.empty())
        SetEnvironmentVariableW(PathFromUtf8(name).c_str(), L"");
#else
    ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

void UnsetEnvironment(const std::string& name)
{
#ifdef _WIN32
    _wputenv_s(PathFromUtf8(name).c_str(), L"");
#else
    ::unsetenv(name.c_str());
#endif
}

ScopedEnvironment::ScopedEnvironment(const std::string& name, const std::string& value)
    : m_name(name), m_saved(GetEnvironment(name))
{
    SetEnvironment(name, value);
}

ScopedEnvironment::ScopedEnvironment(const std::string& name) : m_name(name), m_saved(GetEnvironment(name))
{
    UnsetEnvironment(name);
}

ScopedEnvironment::~ScopedEnvironment()
{
    if (m_saved)
        SetEnvironment(m_name, *m_saved);
    else
        UnsetEnvironment(m_name);
}

namespace {

// A variable's value below the home ("/" relative path), a fixed text, or
// nothing (the variable is removed).
struct HomeVariable {
    const char* name;
    enum class Kind { Folder, Text, Unset } kind;
    const char* value;
};

// Every variable a program of ours reads, with the value a test starts from.
const HomeVariable kHomeVariables[] = {
    {"HOME", HomeVariable::Kind::Folder, "home"},
    {"XDG_CONFIG_HOME", HomeVariable::Kind::Folder, "config"},
    {"XDG_DATA_HOME", HomeVariable::Kind::Folder, "data"},
    {"XDG_STATE_HOME", HomeVariable::Kind::Folder, "state"},
    {"XDG_CACHE_HOME", HomeVariable::Kind::Folder, "cache"},
    {"XDG_RUNTIME_DIR", HomeVariable::Kind::Folder, "run"},
    {"VELTRA_REGISTRY_HKCU", HomeVariable::Kind::Folder, "registry-user"},
    {"VELTRA_REGISTRY_HKLM", HomeVariable::Kind::Folder, "registry-machine"},
    {"VELTRA_COMPUTER_NAME", HomeVariable::Kind::Text, TestHome::kComputerName},
    // Loopback's discard port: a request that a test did not point at a
    // service of its own is refused at once, never sent out.
    {"VELTRA_SERVICE_HOST", HomeVariable::Kind::Text, "127.0.0.1"},
    {"VELTRA_SERVICE_HTTP_PORT", HomeVariable::Kind::Text, "9"},
    {"VELTRA_SERVICE_HTTPS_PORT", HomeVariable::Kind::Text, "9"},
    {"VELTRA_UPDATER_CLOSE_WHEN_DONE", HomeVariable::Kind::Unset, nullptr},
    {"TMPDIR", HomeVariable::Kind::Folder, "tmp"},
    {"TMP", HomeVariable::Kind::Folder, "tmp"},
    {"TEMP", HomeVariable::Kind::Folder, "tmp"},
    {"VELTRA_GAME_ARGS", HomeVariable::Kind::Unset, nullptr},
    {"VELTRA_INSTALL_DIR", HomeVariable::Kind::Unset, nullptr},
    {"VELTRA_EXIT_AT_FIRST_IDLE", HomeVariable::Kind::Unset, nullptr},
    // No session bus: the remembered sign-in data is sealed with the key file
    // in the home, never with the keyring of whoever runs the tests.
    {"DBUS_SESSION_BUS_ADDRESS", HomeVariable::Kind::Unset, nullptr},
    // Nobody asked for raised rights: what the updater starts runs as the
    // user who runs the tests, unless a test names another.
    {"PKEXEC_UID", HomeVariable::Kind::Unset, nullptr},
    {"SUDO_UID", HomeVariable::Kind::Unset, nullptr},
};

// The Windows registry cannot be pointed into the home as the Linux store's
// files can. In a registry made for the tests alone (the Wine prefix of the
// test road, which says so in VELTRA_TEST_DISPOSABLE_REGISTRY=1) every home
// starts and ends without the application's keys, so no test sees what an
// earlier one wrote; anywhere else they are left alone, so a test run never
// wipes a player's data.
void ForgetApplicationKeysOfADisposableRegistry()
{
#ifdef _WIN32
    if (GetEnvironment("VELTRA_TEST_DISPOSABLE_REGISTRY") != std::optional<std::string>("1"))
        return;
    for (const wchar_t* path : {L"HKEY_CURRENT_USER\\SOFTWARE\\TARNHOLME\\Veltra",
                                L"HKEY_LOCAL_MACHINE\\SOFTWARE\\TARNHOLME\\Veltra"})
        platform::RegistryKey(path).Delete();
#endif
}

} // namespace

const std::vector<std::string>& TestHome::Variables()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const HomeVariable& variable : kHomeVariables)
            list.push_back(variable.name);
        return list;
    }();
    return names;
}

TestHome::TestHome(const std::string& prefix) : m_folder(prefix)
{
    for (const HomeVariable& variable : kHomeVariables)
        m_saved[variable.name] = GetEnvironment(variable.name);
    if (!m_folder.Made())
        return;
    std::error_code ignored;
    // The runtime folder must exist and be private; the temporary folder
    // exists, as the system's would. The rest is made by the programs.
    fs::create_directory(Path("run"), ignored);
    fs::permissions(Path("run"), fs::perms::owner_all, fs::perm_options::replace, ignored);
    fs::create_directory(Path("tmp"), ignored);
    for (const HomeVariable& variable : kHomeVariables) {
        const std::optional<std::string> value = DefaultValue(variable.name);
        if (value)
            SetEnvironment(variable.name, *value);
        else
            UnsetEnvironment(variable.name);
    }
    ForgetApplicationKeysOfADisposableRegistry();
}

TestHome::~TestHome()
{
    ForgetApplicationKeysOfADisposableRegistry();
    for (const auto& [name, value] : m_saved) {
        if (value)
            SetEnvironment(name, *value);
        else
            UnsetEnvironment(name);
    }
}

std::optional<std::string> TestHome::DefaultValue(const std::string& name) const
{
    for (const HomeVariable& variable : kHomeVariables) {
        if (name != variable.name)
            continue;
        switch (variable.kind) {
        case HomeVariable::Kind::Folder: return Utf8(variable.value);
        case HomeVariable::Kind::Text: return std::string(variable.value);
        case HomeVariable::Kind::Unset: return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace test_support
