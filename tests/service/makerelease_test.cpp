// The maker's release from two real folders: the manifest names the new
// version's files and none of the player's; the data patch, applied file by
// file and put in place under the install journal, turns a copy of the old
// installation into the new one byte for byte; the file store holds every
// new file under its digest.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include <zstd.h>

#include "common/datapatch.h"
#include "common/installjournal.h"
#include "common/installverify.h"
#include "service/admin.h"
#include "tests/support/tempfolder.h"

namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>;

// The standard fixes mt19937's sequence, so the same size and start give the same bytes on every
// run and platform. SetUp relies on this: Bytes(60000, 2) is called once for each version, and the
// two intro.bin files come out identical although their folders differ.
std::string Bytes(std::size_t size, unsigned start)
{
    std::mt19937 generator(start);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator() % 7); // compressible, as game data often is
    return bytes;
}

// The stream is a temporary, so the file is closed, with its bytes written out, before Put returns
// and a tool or a Read opens it.
void Put(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PutAll(const fs::path& folder, const Files& files)
{
    for (const auto& [path, bytes] : files)
        Put(InstallPathOf(folder, path), bytes);
}

// Keys are paths relative to the folder, with forward slashes and in UTF-8, so the result compares
// directly with m_old or m_new. Paths that begin with `without` are left out; an empty `without`
// begins every path and would leave nothing. Folders themselves are not recorded.
Files Read(const fs::path& folder, const char* without)
{
    Files files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string path = entry.path().lexically_relative(folder).generic_u8string();
        if (entry.is_regular_file() && path.rfind(without, 0) != 0)
            files[path] = Read(entry.path());
    }
    return files;
}

// The command gets an empty temporary file as its input, so a read from it meets the end at once
// instead of waiting for a terminal. The result is the command's exit status.
int RunTool(const std::vector<std::string>& args)
{
    std::FILE* input = std::tmpfile();
    const int status = RunServiceCommand(args, input);
    std::fclose(input);
    return status;
}

class MakeReleaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.Made());
        std::string big = Bytes(400000, 1);
        // The two versions differ in each way a patch has to handle: game.exe and world.pak
        // change, intro.bin moves from data/a to data/b, old.txt goes, readme.txt stays as it is,
        // and a file with a non-ASCII name is new.
        m_old = {{"game/game.exe", "game 1.1"}, {"data/world.pak", big}, {"data/a/intro.bin", Bytes(60000, 2)},
                 {"Doc/old.txt", "dropped in 1.2"}, {"Doc/readme.txt", "kept"}};
        // Inserting in the middle moves the second half of the file from offset 200000 to 205000,
        // so the old and new halves match only at shifted positions.
        big.insert(200000, Bytes(5000, 3));
        m_new = {{"game/game.exe", "game 1.2!"}, {"data/world.pak", big}, {"data/b/intro.bin", Bytes(60000, 2)},
                 {"Doc/readme.txt", "kept"}, {"Doc/新しい.txt", "new in 1.2"}};
        PutAll(m_root / "old", m_old);
        PutAll(m_root / "new", m_new);
        Put(m_root / "old/config.ini", "[player]"); // the player's, never the release's
    }

    test_support::TempFolder m_root;
    Files m_old, m_new;
};

TEST_F(MakeReleaseTest, TheReleaseBringsTheOldInstallationToTheNewOne)
{
    const fs::path out = m_root / "release";
    ASSERT_EQ(RunTool({"make-release", "--from", (m_root / "old").string(), "--to", (m_root / "new").string(),
                       "--version", "1.2", "--out", out.string(), "--level", "3"}),
              0);
    Manifest manifest;
    std::string reason;
    ASSERT_TRUE(ParseManifest(Read(out / "1.2.manifest"), manifest, reason)) << reason;
    ASSERT_EQ(manifest.files.size(), m_new.size());
    EXPECT_EQ(manifest.version, "1.2");

    // The data patch, built into staging and put in place as the updater does.
    fs::path patchFile;
    // The patch is found by its extension, so the test doesn't depend on the name the tool gives
    // it.
    for (const auto& entry : fs::directory_iterator(out))
        if (entry.path().extension() == ".datapatch")
            patchFile = entry.path();
    ASSERT_FALSE(patchFile.empty());
    platform::MappedFile mapped;
    DataPatch patch;
    ASSERT_TRUE(mapped.Open(patchFile, reason)) << reason;
    ASSERT_TRUE(ParseDataPatch(mapped.Data(), mapped.Size(), patch, reason)) << reason;
    // The work is done on a copy, which also brings the player's config.ini along.
    fs::copy(m_root / "old", m_root / "install", fs::copy_options::recursive);
    InstallFolders folders{m_root / "install", m_root / "install/updates/work"};
    InstallPlan plan{"1.2", "1.1", {}};
    for (const DataPatchEntry& entry : patch.entries) {
        if (entry.kind == DataPatchEntry::Kind::Remove) {
            plan.changes.push_back({InstallChange::Kind::Remove, entry.path, {}});
            continue;
        }
        // Each new file is built from the installed old files into staging. The installation stays
        // untouched until all entries are built, so a later entry can still read an old file that
        // the plan replaces or removes.
        ASSERT_EQ(BuildNewFile(mapped, patch, entry, InstallPathOf(folders.install, entry.SourcePath()),
                               InstallPathOf(folders.Staging(), entry.path), reason),
                  BuildOutcome::Built)
            << entry.path << ": " << reason;
        plan.changes.push_back({InstallChange::Kind::Put, entry.path, entry.newDigest});
    }
    std::string version = "1.1";
    // The callback stores the version it is given and reports success when that is not empty. The
    // check for "1.2" at the end thus shows that the install really called it.
    ASSERT_EQ(ApplyInstall(folders, plan, [&](const std::string& v) { return !(version = v).empty(); }, reason),
              InstallOutcome::Applied)
        << reason;
    // Whole maps are compared, so a leftover such as Doc/old.txt or data/a/intro.bin fails the
    // test just as a missing file would. The work folder lies below updates/ and is left out.
    Files expected = m_new;
    expected["config.ini"] = "[player]";
    EXPECT_EQ(Read(folders.install, "updates/"), expected);
    EXPECT_TRUE(VerifyInstallation(folders.install, manifest).Intact());
    EXPECT_EQ(version, "1.2");

    // The store: each file under its digest, one zstd frame.
    for (const ManifestFile& file : manifest.files) {
        SCOPED_TRACE(file.path);
        const std::string frame = Read(out / "files" / (DigestHex(file.digest) + ".zst"));
        // The buffer is sized from the frame's own header, so each stored frame has to carry its
        // content size.
        std::string content(ZSTD_getFrameContentSize(frame.data(), frame.size()), '\0');
        ASSERT_EQ(ZSTD_decompress(content.data(), content.size(), frame.data(), frame.size()), content.size());
        EXPECT_EQ(content, m_new.at(file.path));
    }
}

// Status 2 stands for a command line that cannot be understood, status 1 for a well-formed command
// whose folders or values are refused.
TEST_F(MakeReleaseTest, RefusesWhatCannotBeARelease)
{
    const std::string from = (m_root / "old").string(), to = (m_root / "new").string(),
                      out = (m_root / "release").string();
    fs::create_directories(m_root / "nogame/Doc");
    const struct {
        const char* why;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"no new folder", {"make-release", "--from", from, "--version", "1.2", "--out", out}, 2},
        {"an unknown option", {"make-release", "--from", from, "--to", to, "--version", "1", "--out", out, "--x", "1"}, 2},
        {"no game", {"make-release", "--from", (m_root / "nogame").string(), "--to", to, "--version", "1.2", "--out", out}, 1},
        {"a version with a folder", {"make-release", "--from", from, "--to", to, "--version", "../1.2", "--out", out}, 1},
        {"a level out of range", {"make-release", "--from", from, "--to", to, "--version", "1.2", "--out", out, "--level", "30"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(RunTool(c.args), c.status);
    }
    // The link is added only after the table has run, so that those cases meet an ordinary new
    // folder and fail for their own reason.
    fs::create_directory_symlink(m_root / "old/Doc", m_root / "new/linked");
    EXPECT_EQ(RunTool({"make-release", "--from", from, "--to", to, "--version", "1.2", "--out", out}), 1)
        << "a link in the new version";
    EXPECT_FALSE(fs::exists(m_root / "release/1.2.manifest"));
}

} // namespace
