// Held folders and files against the real file system: what a planted link,
// a renamed folder or a folder others can write does to the file the updater
// writes, checks and runs. Runs natively and cross-built under Wine.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/heldfile.h"
#include "tests/support/tempfolder.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

void WriteAll(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::size_t LinkCount(const fs::path& path)
{
    std::error_code error;
    const auto count = fs::hard_link_count(path, error);
    return error ? 0 : static_cast<std::size_t>(count);
}

class HeldFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.Made());
        std::string error;
        ASSERT_TRUE(m_folder.Open((m_temp / "updates").wstring(), error)) << error;
        WriteAll(Victim(), "the victim's bytes");
    }
    fs::path Patch() const { return m_temp / "updates" / "patch.exe"; }
    // A file outside the folder that a link planted in it would reach.
    fs::path Victim() const { return m_temp / "victim"; }

    test_support::TempFolder m_temp{"veltra-heldfile"};
    platform::PrivateFolder m_folder;
};

// A second name of the patch file lets whoever planted it reach the bytes
// through a file outside the folder: a new file never writes through it, a
// kept part with two names is not taken up, and a file that gained a name
// while it was written is not sealed. The file outside stays as it was.
TEST_F(HeldFileTest, ASecondNameIsNeverWrittenThroughNorRun)
{
    struct Case {
        const char* title;
        std::function<bool(platform::HeldFile&, std::string&)> steps; // true when the file ended sealed
        bool sealed;
    };
    const Case cases[] = {
        {"a link where the file is made",
         [&](platform::HeldFile& file, std::string& error) {
             fs::create_hard_link(Victim(), Patch());
             return file.Create(m_folder, L"patch.exe", error) && file.Write("new", 3, error) && file.Seal(error);
         },
         true},
        {"a kept part with a second name",
         [&](platform::HeldFile& file, std::string& error) {
             fs::create_hard_link(Victim(), Patch());
             return file.Reopen(m_folder, L"patch.exe", 4, error) && file.Write("new", 3, error) &&
                    file.Seal(error);
         },
         false},
        {"a name added while it is written",
         [&](platform::HeldFile& file, std::string& error) {
             fs::remove(Victim());
             const bool written = file.Create(m_folder, L"patch.exe", error) && file.Write("new", 3, error);
             std::error_code refused;
             fs::create_hard_link(Patch(), Victim(), refused);
             // Windows may refuse the second name while the file is held.
             return written && !refused && file.Seal(error);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::error_code ignored;
        fs::remove(Patch(), ignored);
        WriteAll(Victim(), "the victim's bytes");
        const std::string before = ReadAll(Victim());
        platform::HeldFile file;
        std::string error;
        EXPECT_EQ(c.steps(file, error), c.sealed) << error;
        file.Close();
        if (c.sealed) {
            EXPECT_EQ(ReadAll(Patch()), "new");
            EXPECT_EQ(LinkCount(Patch()), 1u);
        }
        if (std::string(c.title) != "a name added while it is written")
            EXPECT_EQ(ReadAll(Victim()), before);
    }
}

#ifndef _WIN32
// The held folder is the one checked, wherever it has gone since: a folder
// renamed away and another planted at its name get nothing, and the removal
// takes the held one and leaves the planted one alone.
TEST_F(HeldFileTest, WorkGoesOnInTheHeldFolderAfterARename)
{
    platform::PrivateFolder patchFolder;
    std::string error;
    ASSERT_TRUE(patchFolder.OpenChild(m_folder, L"0123", error)) << error;
    fs::rename(m_temp / "updates", m_temp / "away");
    fs::create_directories(m_temp / "updates" / "0123");

    platform::HeldFile file;
    ASSERT_TRUE(file.Create(patchFolder, L"patch.exe", error)) << error;
    ASSERT_TRUE(file.Write("genuine", 7, error)) << error;
    ASSERT_TRUE(patchFolder.ReplaceFile(L"patch.exe.part", "record", error)) << error;
    ASSERT_TRUE(file.Seal(error)) << error;
    std::uint64_t size = 0;
    EXPECT_TRUE(patchFolder.FileSize(L"patch.exe", size));
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(ReadAll(m_temp / "away" / "0123" / "patch.exe"), "genuine");
    EXPECT_FALSE(fs::exists(m_temp / "updates" / "0123" / "patch.exe"));
    std::string record;
    ASSERT_TRUE(patchFolder.ReadFile(L"patch.exe.part", 64, record, error)) << error;
    EXPECT_EQ(record, "record");

    file.Close();
    ASSERT_TRUE(patchFolder.RemoveAll(error)) << error;
    EXPECT_FALSE(fs::exists(m_temp / "away" / "0123"));
    EXPECT_TRUE(fs::exists(m_temp / "updates" / "0123"));
}

// Names inside a held folder are names, never paths out of it.
TEST_F(HeldFileTest, PathsAreNoNames)
{
    platform::HeldFile file;
    platform::PrivateFolder child;
    std::string error, bytes;
    for (const wchar_t* name : {L"../victim", L"..", L".", L"", L"a/b"}) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(name)));
        EXPECT_FALSE(file.Create(m_folder, name, error));
        EXPECT_FALSE(child.OpenChild(m_folder, name, error));
        EXPECT_FALSE(m_folder.ReadFile(name, 64, bytes, error));
    }
    EXPECT_EQ(ReadAll(Victim()), "the victim's bytes");
}

// As OpenSSH's StrictModes: every folder from the installation up to the
// root belongs to root or this account and is writable by nobody else
// unless sticky (as /tmp is).
TEST(FolderChainTest, RefusesFoldersOthersCanChange)
{
    struct Case {
        const char* title;
        mode_t parentMode;
        mode_t installMode;
        bool foreignParent; // the parent belongs to another user
        bool linked;        // the installation is named through a link in the parent
        const char* refused; // the folder named in the reason; null when accepted
    };
    const Case cases[] = {
        {"owned by this account, 0755", 0755, 0755, false, false, nullptr},
        {"a sticky folder others can write above", 01777, 0755, false, false, nullptr},
        {"a group-writable folder above", 0775, 0755, false, false, "parent"},
        {"an installation others can write", 0755, 0757, false, false, "parent/install"},
        {"a folder of another user above", 0755, 0755, true, false, "parent"},
        {"named through a link in a group-writable folder", 0775, 0755, false, true, "parent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        test_support::TempFolder temp("veltra-chain");
        ASSERT_EQ(::chmod(temp.Utf8().c_str(), 0755), 0);
        const fs::path parent = temp / "parent";
        const fs::path install = parent / "install";
        fs::create_directories(install);
        ASSERT_EQ(::chmod(install.c_str(), c.installMode), 0);
        ASSERT_EQ(::chmod(parent.c_str(), c.parentMode), 0);
        fs::path named = install;
        if (c.linked) {
            // The link lies in parent; the folder it names is safe (temp itself).
            named = parent / "link";
            fs::create_directory_symlink(temp.Path(), named);
            ASSERT_EQ(::chmod(install.c_str(), 0755), 0);
        }
        if (c.foreignParent) {
            if (geteuid() != 0)
                GTEST_SKIP() << "only root can give a folder to another user";
            ASSERT_EQ(::chown(parent.c_str(), 65534, 65534), 0);
        }
        std::string reason;
        EXPECT_EQ(platform::IsFolderChainProtected(named.wstring(), reason), c.refused == nullptr) << reason;
        if (c.refused)
            EXPECT_EQ(reason.substr(0, reason.find(':')), (temp / c.refused).string()) << reason;
    }
    std::string reason;
    EXPECT_FALSE(platform::IsFolderChainProtected(L"relative/folder", reason));
    EXPECT_FALSE(platform::IsFolderChainProtected(L"/no/such/folder", reason));
    EXPECT_FALSE(reason.empty());
}
#endif

} // namespace
