#pragma once
// A fresh folder that stands in for the user's home. It sets every
// environment variable the programs read (the hermetic overrides of the
// README) to a value inside the folder or to a harmless default, so a test
// never touches the real store, registry, runtime folder or online service,
// and restores every one of them as it was when it goes. Homes nest: the
// test mains make one for the whole run, fixtures make their own on top.
// Toolkit-free and portable, for the Windows builds of the tests too.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/tempfolder.h"

namespace test_support {

// The variable's value as UTF-8; nullopt when it is not set.
std::optional<std::string> GetEnvironment(const std::string& name);
// Sets (UTF-8) or removes one variable of this process.
void SetEnvironment(const std::string& name, const std::string& value);
void UnsetEnvironment(const std::string& name);

// Sets or removes one variable for a scope and restores the old value.
class ScopedEnvironment {
public:
    ScopedEnvironment(const std::string& name, const std::string& value);
    explicit ScopedEnvironment(const std::string& name); // removed for the scope
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_saved;
};

class TestHome {
public:
    // The computer name every home reports unless a test sets another.
    static constexpr const char* kComputerName = "TESTBOX";

    explicit TestHome(const std::string& prefix = "veltra-home");
    ~TestHome();
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    // False when the folder could not be made.
    bool Made() const { return m_folder.Made(); }
    const std::filesystem::path& Folder() const { return m_folder.Path(); }
    // A path below the home (relative in UTF-8, "/" between names).
    std::filesystem::path Path(const std::string& relative) const { return m_folder / relative; }
    std::string Utf8(const std::string& relative = std::string()) const { return m_folder.Utf8(relative); }

    // Every variable a home sets and restores, by name.
    static const std::vector<std::string>& Variables();
    // The home's value of a variable, nullopt when a home leaves it unset.
    std::optional<std::string> DefaultValue(const std::string& name) const;

private:
    TempFolder m_folder;
    std::map<std::string, std::optional<std::string>> m_saved;
};

} // namespace test_support
