#pragma once
// A fresh folder below the system's temporary folder, removed with all its
// content when the object goes. Toolkit-free and portable (std::filesystem
// only), so the Windows builds of the tests use it too.

#include <filesystem>
#include <string>

namespace test_support {

class TempFolder {
public:
    // The folder's name starts with the prefix (UTF-8); a name beyond ASCII
    // exercises paths the system's narrow functions would garble.
    explicit TempFolder(const std::string& prefix = "veltra-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // False when the folder could not be made (Path() is then empty).
    bool Made() const { return !m_path.empty(); }
    const std::filesystem::path& Path() const { return m_path; }
    // A path below the folder; relative is UTF-8 and may use "/" between names.
    std::filesystem::path operator/(const std::string& relative) const;
    // The folder, or a path below it, as UTF-8.
    std::string Utf8(const std::string& relative = std::string()) const;
    // Leaves the folder behind for a look after a failure.
    void Keep() { m_keep = true; }

private:
    std::filesystem::path m_path;
    bool m_keep = false;
};

// A path as UTF-8, whatever the system's narrow encoding.
std::string PathToUtf8(const std::filesystem::path& path);
std::filesystem::path PathFromUtf8(const std::string& utf8);

} // namespace test_support
