#include "tests/support/tempfolder.h"

#include <atomic>
#include <random>
#include <system_error>

namespace test_support {

namespace fs = std::filesystem;

std::string PathToUtf8(const fs::path& path)
{
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path PathFromUtf8(const std::string& utf8)
{
    return fs::u8path(utf8);
}

namespace {

// The system's temporary folder as the process found it. A test home points
// TMPDIR into itself; folders made meanwhile still go beside it, not inside,
// so they outlive it when kept and socket paths below them stay short.
const fs::path& SystemTempFolder()
{
    static const fs::path folder = [] {
        std::error_code error;
        fs::path found = fs::temp_directory_path(error);
        return error ? fs::path() : found;
    }();
    return folder;
}

std::string ShortHex(unsigned value)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), kDigits[value % 16]);
        value /= 16;
    } while (value != 0);
    return text;
}

} // namespace

TempFolder::TempFolder(const std::string& prefix)
{
    // create_directory reports an existing folder instead of reusing it, so a
    // name another process took is skipped: no two tests share a folder.
    static std::atomic<unsigned> counter{0};
    std::random_device entropy;
    std::error_code error;
    const fs::path& base = SystemTempFolder();
    if (base.empty())
        return;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = prefix + "-" + ShortHex(entropy()) + ShortHex(counter++);
        const fs::path candidate = base / PathFromUtf8(name);
        if (fs::create_directory(candidate, error)) {
            // Private, as a folder from mkdtemp: homes hold the user's store.
            fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, error);
            m_path = candidate;
            return;
        }
    }
}

TempFolder::~TempFolder()
{
    if (m_path.empty() || m_keep)
        return;
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

fs::path TempFolder::operator/(const std::string& relative) const
{
    return (m_path / PathFromUtf8(relative)).make_preferred();
}

std::string TempFolder::Utf8(const std::string& relative) const
{
    return PathToUtf8(relative.empty() ? m_path : *this / relative);
}

} // namespace test_support
