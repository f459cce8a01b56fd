// Verifying an installation against its manifest, with real files: what is
// missing, what is damaged, nothing else reported, the same answer on one
// thread and on many; and the manifest a folder makes.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/installverify.h"
#include "tests/support/tempfolder.h"

namespace fs = std::filesystem;

namespace {

// The parent folders are made first, because an output stream does not create them. Binary mode
// keeps the byte count equal to the string's length, which the size checks below depend on, and
// truncation lets a second call replace a long file with a shorter one. The temporary stream
// closes at the end of its statement, so the bytes are written out before the next step looks at
// the file.
void WriteFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Keeps the order of the list, so a comparison with a literal vector checks the order of the
// report as well as its contents.
std::vector<std::string> PathsOf(const std::vector<ManifestFile>& files)
{
    std::vector<std::string> paths;
    for (const ManifestFile& file : files)
        paths.push_back(file.path);
    return paths;
}

// Each test gets a fresh folder with five files and the manifest built from them while they were
// intact. Tests then change the folder and compare it with that earlier manifest.
class InstallVerifyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.Made());
        WriteFile(m_folder / "game/game.exe", "the game");
        // 3 << 20 is 3145728, so with "end" the file has 3145731 bytes and does not stop on a
        // whole mebibyte.
        WriteFile(m_folder / "game/data/big.pak", std::string(3 << 20, 'x') + "end");
        WriteFile(m_folder / "Doc/readme.txt", "read me");
        WriteFile(m_folder / "ゲーム/データ.bin", "日本語");
        WriteFile(m_folder / "game/empty.dat", "");
        std::string reason;
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // half-built manifest.
        ASSERT_TRUE(BuildManifest(m_folder.Path(), "1.2", "0123456789abcdef0123456789abcdef", m_manifest, reason))
            << reason;
    }

    test_support::TempFolder m_folder;
    Manifest m_manifest;
};

TEST_F(InstallVerifyTest, AnIntactInstallationVerifies)
{
    ASSERT_EQ(m_manifest.files.size(), 5u);
    // Zero is a permitted thread count too and must give the same result as one or four.
    for (const unsigned threads : {1u, 4u, 0u}) {
        SCOPED_TRACE(threads);
        // A new counter for each round, since the total is compared with the bytes of a single
        // pass.
        std::atomic<std::uint64_t> read{0};
        VerifyOptions options;
        options.threads = threads;
        options.bytesRead = &read;
        const VerifyReport report = VerifyInstallation(m_folder.Path(), m_manifest, options);
        EXPECT_TRUE(report.Intact());
        EXPECT_EQ(report.filesChecked, 5u);
        EXPECT_EQ(report.bytesChecked, ManifestBytes(m_manifest));
        EXPECT_EQ(read.load(), ManifestBytes(m_manifest));
    }
}

TEST_F(InstallVerifyTest, ReportsExactlyWhatIsMissingOrDamaged)
{
    fs::remove(m_folder / "Doc/readme.txt");
    // Both texts are 8 bytes long, so the size cannot give the change away and only the contents
    // can.
    WriteFile(m_folder / "game/game.exe", "the gamE");           // same size, other bytes
    WriteFile(m_folder / "game/data/big.pak", "short");          // other size
    fs::remove(m_folder / "game/empty.dat");
    // Something does exist at this path, so it is expected among the damaged files and not among
    // the missing ones.
    fs::create_directory(m_folder / "game/empty.dat");           // a folder where a file belongs
    WriteFile(m_folder / "game/extra.dll", "not in the release"); // outside the manifest: not ours to judge
    WriteFile(m_folder / "config.ini", "[player]");

    for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        VerifyOptions options;
        options.threads = threads;
        const VerifyReport report = VerifyInstallation(m_folder.Path(), m_manifest, options);
        EXPECT_FALSE(report.Intact());
        EXPECT_EQ(PathsOf(report.missing), std::vector<std::string>{"Doc/readme.txt"});
        // The expected order is that of the paths, whichever thread finishes first.
        EXPECT_EQ(PathsOf(report.damaged),
                  (std::vector<std::string>{"game/data/big.pak", "game/empty.dat", "game/game.exe"}));
        // Repair counts the full manifest size of each missing or damaged file, not what is on
        // disk now: 7 for the readme, 3145731 for big.pak, 0 for empty.dat and 8 for game.exe,
        // 3145746 together.
        EXPECT_EQ(report.BytesToRepair(), std::uint64_t{7 + (3 << 20) + 3 + 0 + 8});
    }
}

TEST_F(InstallVerifyTest, ALinkInPlaceOfAFileIsDamagedAndNotFollowed)
{
    const fs::path target = m_folder / "elsewhere.txt";
    // The target holds the same bytes as the file it stands in for, so a check that followed the
    // link would find nothing wrong.
    WriteFile(target, "read me");
    fs::remove(m_folder / "Doc/readme.txt");
    fs::create_symlink(target, m_folder / "Doc/readme.txt");
    const VerifyReport report = VerifyInstallation(m_folder.Path(), m_manifest);
    EXPECT_EQ(PathsOf(report.damaged), std::vector<std::string>{"Doc/readme.txt"});
}

TEST_F(InstallVerifyTest, AStopEndsTheCheckAndSaysTheListsArePartial)
{
    // The flag is up before the call, so not even one file is checked. The report must still not
    // count as intact, although nothing was found wrong.
    std::atomic<bool> stop{true};
    VerifyOptions options;
    options.stop = &stop;
    const VerifyReport report = VerifyInstallation(m_folder.Path(), m_manifest, options);
    EXPECT_TRUE(report.stopped);
    EXPECT_FALSE(report.Intact());
    EXPECT_EQ(report.filesChecked, 0u);
}

TEST_F(InstallVerifyTest, TheManifestLeavesOutThePlayersFilesAndRefusesLinks)
{
    WriteFile(m_folder / "config.ini", "[player]");
    WriteFile(m_folder / "save/slot1.dat", "progress");
    WriteFile(m_folder / "updates/0123/patch.exe", "download");
    WriteFile(m_folder / "game/launcher.log", "log");
    Manifest manifest;
    std::string reason;
    ASSERT_TRUE(BuildManifest(m_folder.Path(), "1.2", "x", manifest, reason)) << reason;
    // The fixture's manifest was made before these four files existed, so equal lists show that
    // none of them got in.
    EXPECT_EQ(PathsOf(manifest.files), PathsOf(m_manifest.files));
    // Paths sort by their bytes: "D" (0x44) comes before "g" (0x67), and the UTF-8 lead byte of
    // the Japanese name (0xe3) comes last.
    EXPECT_EQ(PathsOf(manifest.files),
              (std::vector<std::string>{"Doc/readme.txt", "game/data/big.pak", "game/empty.dat", "game/game.exe",
                                        "ゲーム/データ.bin"}));

    // The link points to a regular file of the same release and is refused all the same, with its
    // path in the reason.
    fs::create_symlink(m_folder / "game/game.exe", m_folder / "game/alias.exe");
    EXPECT_FALSE(BuildManifest(m_folder.Path(), "1.2", "x", manifest, reason));
    EXPECT_NE(reason.find("game/alias.exe"), std::string::npos) << reason;
}

} // namespace
