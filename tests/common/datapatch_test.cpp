// Data patches made from two real folders and applied file by file: every new
// file comes out byte for byte, a rename travels as a delta against the old
// name, large files go by segments, and a damaged old file, a tampered
// payload or a malformed head is refused.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>

#include "common/datapatch.h"
#include "common/installverify.h"
#include "tests/support/tempfolder.h"

namespace fs = std::filesystem;

namespace {

// The same start value gives the same bytes on every platform, since the standard fixes the output
// of mt19937. SetUp relies on this to build a new file as the old one plus a few bytes. Noise also
// hardly compresses, so a small payload can only mean a delta.
std::string Noise(std::size_t size, unsigned start)
{
    std::mt19937 generator(start);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

// Replaces an existing file. The stream is a temporary that closes at the end of its statement, so
// the file is complete when this returns.
void PutFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

class DataPatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.Made());
        const std::string big = Noise(300000, 1);
        std::string changed = big;
        // The insertion comes first, so 150000 counts in the original file; the cut at 20000 lies
        // before it. The result has 300000 + 3000 - 5000 = 298000 bytes.
        changed.insert(150000, Noise(3000, 2)); // an insertion inside the file
        changed.erase(20000, 5000);              // and a deletion
        m_old = {{"game/game.exe", Noise(50000, 3)}, {"data/big.pak", big}, {"data/old/movie.bin", Noise(80000, 4)},
                 {"Doc/readme.txt", "unchanged"}, {"gone.txt", "removed"}};
        // Against the old set this gives three changed files (one of them renamed and a byte
        // longer), two new ones and two names that vanish. The readme is the same in both and
        // counts in none of the three totals.
        m_new = {{"game/game.exe", Noise(50000, 3) + "patched"}, {"data/big.pak", changed},
                 {"data/new/movie.bin", Noise(80000, 4) + "!"}, {"Doc/readme.txt", "unchanged"},
                 {"新しい.txt", "added"}, {"empty.dat", ""}};
        for (const auto& [path, bytes] : m_old)
            PutFile(InstallPathOf(m_root / "old", path), bytes);
        for (const auto& [path, bytes] : m_new)
            PutFile(InstallPathOf(m_root / "new", path), bytes);
        std::string reason;
        // The "aaaa" given here is what the finished patch must name as its fromMd5.
        ASSERT_TRUE(BuildManifest(m_root / "old", "1.1", "aaaa", m_oldManifest, reason)) << reason;
        ASSERT_TRUE(BuildManifest(m_root / "new", "1.2", "bbbb", m_newManifest, reason)) << reason;
    }

    // Makes the patch (segments of segmentBytes) and maps it.
    void MakePatch(std::uint64_t segmentBytes = kDeltaSegmentBytes)
    {
        DataPatchOptions options;
        options.level = 3;
        options.segmentBytes = segmentBytes;
        std::string reason, error;
        ASSERT_TRUE(MakeDataPatch(m_root / "old", m_oldManifest, m_root / "new", m_newManifest, m_root / "patch",
                                  options, m_stats, reason))
            << reason;
        ASSERT_TRUE(m_file.Open(m_root / "patch", error)) << error;
        ASSERT_TRUE(ParseDataPatch(m_file.Data(), m_file.Size(), m_patch, reason)) << reason;
    }

    // Finds the old file by SourcePath, because a renamed entry has its old bytes under another
    // name. The result goes to a staging folder, so neither source folder changes. The payload is
    // read from m_file, which must stay open and belong to the same patch as m_patch.
    BuildOutcome Build(const DataPatchEntry& entry, std::string& reason)
    {
        return BuildNewFile(m_file, m_patch, entry, InstallPathOf(m_root / "old", entry.SourcePath()),
                            InstallPathOf(m_root / "staging", entry.path), reason);
    }

    const DataPatchEntry& EntryFor(const std::string& path) const
    {
        for (const DataPatchEntry& entry : m_patch.entries) {
            if (entry.path == path)
                return entry;
        }
        // Something must be returned after the failure is recorded, so the first entry stands in;
        // this needs a patch with at least one entry.
        ADD_FAILURE() << "no entry for " << path;
        return m_patch.entries.front();
    }

    test_support::TempFolder m_root;
    std::map<std::string, std::string> m_old, m_new;
    Manifest m_oldManifest, m_newManifest;
    DataPatchStats m_stats;
    platform::MappedFile m_file;
    DataPatch m_patch;
};

TEST_F(DataPatchTest, BringsEveryChangedFileByteForByte)
{
    for (const std::uint64_t segment : {kDeltaSegmentBytes, kMinDeltaSegmentBytes * 16}) {
        SCOPED_TRACE(segment);
        // The first round's mapping must go before MakePatch writes the same file again, since
        // Windows refuses to overwrite a mapped file. The statistics are cleared so that the
        // counts below are this round's own.
        m_file.Close();
        m_stats = {};
        MakePatch(segment);
        EXPECT_EQ(m_patch.version, "1.2");
        EXPECT_EQ(m_patch.fromMd5, "aaaa");
        EXPECT_EQ(m_patch.segmentBytes, segment);
        EXPECT_EQ(m_stats.deltas, 3u) << "game.exe, big.pak and the renamed movie";
        EXPECT_EQ(m_stats.wholes, 2u) << "the new file and the empty one";
        EXPECT_EQ(m_stats.removes, 2u) << "gone.txt and the movie's old name";
        EXPECT_EQ(EntryFor("data/new/movie.bin").oldPath, "data/old/movie.bin");
        // Only the 3000 inserted bytes are missing from the old file. All 298000 bytes of noise
        // could not be squeezed below this limit.
        EXPECT_LT(EntryFor("data/big.pak").length, 20000u) << "a delta, not the file";
        for (const DataPatchEntry& entry : m_patch.entries) {
            SCOPED_TRACE(entry.path);
            std::string reason;
            // A removal has nothing to build; it is enough that the new folder lacks the name.
            if (entry.kind == DataPatchEntry::Kind::Remove) {
                EXPECT_EQ(m_new.count(entry.path), 0u);
                continue;
            }
            ASSERT_EQ(Build(entry, reason), BuildOutcome::Built) << reason;
            EXPECT_EQ(ReadFile(InstallPathOf(m_root / "staging", entry.path)), m_new.at(entry.path));
        }
    }
}

TEST_F(DataPatchTest, ADamagedOldFileAsksForTheWholeFile)
{
    MakePatch();
    // Keeps the length at 300000 and replaces only the last byte, so the damage cannot be seen
    // from the size.
    PutFile(m_root / "old/data/big.pak", m_old.at("data/big.pak").substr(0, 299999) + "X");
    std::string reason;
    EXPECT_EQ(Build(EntryFor("data/big.pak"), reason), BuildOutcome::OldFileDamaged);
    // A missing old file must give the same outcome as a damaged one.
    fs::remove(m_root / "old/data/big.pak");
    EXPECT_EQ(Build(EntryFor("data/big.pak"), reason), BuildOutcome::OldFileDamaged);
}

TEST_F(DataPatchTest, ATamperedPayloadIsRefused)
{
    MakePatch();
    const DataPatchEntry entry = EntryFor("新しい.txt");
    std::string bytes = ReadFile(m_root / "patch");
    // Entry offsets count from payloadStart, so this is the last byte of the entry's own payload.
    // The head stays as it was, which is why m_patch remains usable without parsing the changed
    // file again.
    bytes[m_patch.payloadStart + entry.offset + entry.length - 1] ^= 0x40;
    m_file.Close();
    PutFile(m_root / "patch", bytes);
    std::string reason, error;
    ASSERT_TRUE(m_file.Open(m_root / "patch", error)) << error;
    EXPECT_EQ(Build(entry, reason), BuildOutcome::Refused);
    EXPECT_FALSE(reason.empty());

    // A head that names another digest than its payload makes.
    DataPatchEntry lying = EntryFor("game/game.exe");
    // The payload and the old file of this entry are intact, so only the comparison of the
    // finished file with its digest can refuse it. The entry is a copy, so m_patch keeps the true
    // digest.
    lying.newDigest[0] ^= 1;
    EXPECT_EQ(Build(lying, reason), BuildOutcome::Refused);
}

TEST_F(DataPatchTest, MalformedHeadsAreRefusedWhole)
{
    const std::string digest(64, 'a');
    const std::string head = "veltra-data-patch 1\nversion 1.2\nfrom aaaa\nsegment 4096\n";
    // Most cases extend the common head, so that one record is at fault. The offset
    // 18446744073709551615 is the largest 64-bit value: adding the length 1 wraps to 0, so a check
    // on the plain sum would accept it. The bad digest has the right length but upper-case
    // letters.
    const struct {
        const char* why;
        std::string text;
    } cases[] = {
        {"another form", "veltra-data-patch 2\nversion 1.2\nfrom aaaa\nsegment 4096\nend\n"},
        {"no end", head + "remove a\n"},
        {"no version", "veltra-data-patch 1\nfrom aaaa\nsegment 4096\nend\n"},
        {"segment too small", "veltra-data-patch 1\nversion 1.2\nfrom aaaa\nsegment 10\nend\n"},
        {"unknown record", head + "link a b\nend\n"},
        {"climbs up", head + "whole 1 " + digest + " 0 0 ../../etc/passwd\nend\n"},
        {"absolute", head + "remove /etc/passwd\nend\n"},
        {"the player's file", head + "remove config.ini\nend\n"},
        {"old path climbs up", head + "delta 1 " + digest + " 1 " + digest + " 0 0 a\t../b\nend\n"},
        {"payload past the end", head + "whole 1 " + digest + " 0 99 a\nend\n"},
        {"offset past the end", head + "whole 1 " + digest + " 18446744073709551615 1 a\nend\n"},
        {"twice", head + "remove a\nremove a\nend\n"},
        {"bad digest", head + "whole 1 " + std::string(64, 'A') + " 0 0 a\nend\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        DataPatch patch;
        // A marker that must survive: the output may be filled only once the whole head has been
        // accepted.
        patch.version = "untouched";
        std::string reason;
        EXPECT_FALSE(ParseDataPatch(reinterpret_cast<const unsigned char*>(c.text.data()), c.text.size(), patch,
                                    reason));
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(patch.version, "untouched");
    }
}

} // namespace
