// The manifest's text: what a release may hold, and every malformed form
// refused whole.

#include <gtest/gtest.h>

#include <string>

#include "common/manifest.h"

namespace {

const std::string kDigest(64, 'a');
// The three head lines in their required order, ending in a line break so that a case can append
// records directly.
const std::string kHead = "veltra-manifest 1\nversion 1.2\ngame 0123456789abcdef0123456789abcdef\n";

// The size is passed as text so that cases can write numbers no integer could carry, such as "05",
// "5x" or one beyond 64 bits.
std::string FileLine(const std::string& path, const std::string& size = "5", const std::string& digest = kDigest)
{
    return "file " + size + " " + digest + " " + path + "\n";
}

TEST(ManifestTest, FormatsAndReadsBackEveryField)
{
    Manifest manifest;
    manifest.version = "1.2";
    manifest.gameMd5 = "0123456789abcdef0123456789abcdef";
    // The size does not fit in 32 bits, and the path contains a space, so it must be read as the
    // rest of the line and not as one more word.
    ManifestFile data{"data/ゲーム データ.pak", 123456789012, {}};
    data.digest.fill(0xab);
    // The entries are already in byte order ("D", "d", "g"); the parser refuses a list that is out
    // of order, so an unsorted one would not read back.
    manifest.files = {{"Doc/readme.txt", 0, {}}, data, {"game/game.exe", 7, {}}};

    const std::string text = FormatManifest(manifest);
    Manifest read;
    std::string reason;
    ASSERT_TRUE(ParseManifest(text, read, reason)) << reason;
    EXPECT_EQ(read.version, "1.2");
    EXPECT_EQ(read.gameMd5, manifest.gameMd5);
    ASSERT_EQ(read.files.size(), 3u);
    EXPECT_EQ(read.files[1].path, data.path);
    EXPECT_EQ(read.files[1].size, data.size);
    EXPECT_EQ(read.files[1].digest, data.digest);
    EXPECT_EQ(ManifestBytes(read), 123456789012u + 7u);
    // Formatting what was read gives the same bytes again, which also covers the fields not
    // compared one by one above.
    EXPECT_EQ(FormatManifest(read), text);
}

struct BadManifest {
    const char* why;
    std::string text;
};

// The file records refused here carry a valid head, so the refusal comes from the appended part.
// Several paths would leave the installation folder or name something the player owns.
TEST(ManifestTest, RefusesEveryMalformedFormWhole)
{
    const BadManifest cases[] = {
        {"another header", "veltra-manifest 2\nversion 1\ngame x\n"},
        {"empty", ""},
        {"last line cut", kHead + "file 5 " + kDigest + " a"},
        {"no version", "veltra-manifest 1\ngame x\n" + FileLine("a")},
        {"version twice", kHead + "version 1.3\n"},
        {"head out of order", "veltra-manifest 1\ngame x\nversion 1.2\n"},
        {"unknown record", kHead + "link a b\n"},
        {"line without record", kHead + "file\n"},
        {"size not a number", kHead + FileLine("a", "5x")},
        {"size with leading zero", kHead + FileLine("a", "05")},
        {"size over 64 bits", kHead + FileLine("a", "99999999999999999999")},
        {"negative size", kHead + FileLine("a", "-1")},
        {"short digest", kHead + FileLine("a", "5", std::string(63, 'a'))},
        {"upper-case digest", kHead + FileLine("a", "5", std::string(64, 'A'))},
        {"absolute path", kHead + FileLine("/etc/passwd")},
        {"climbs up", kHead + FileLine("game/../../x")},
        {"dot component", kHead + FileLine("./game.exe")},
        {"empty component", kHead + FileLine("game//game.exe")},
        {"backslash", kHead + FileLine("game\\..\\x")},
        {"drive", kHead + FileLine("C:/x")},
        {"control character", kHead + FileLine("a\tb")},
        {"the player's settings", kHead + FileLine("game/config.ini")},
        {"the updater's downloads", kHead + FileLine("updates/x/patch.exe")},
        {"out of order", kHead + FileLine("b") + FileLine("a")},
        {"twice", kHead + FileLine("a") + FileLine("a")},
        {"path over the bound", kHead + FileLine(std::string(kMaxManifestPathBytes + 1, 'a'))},
    };
    for (const BadManifest& c : cases) {
        SCOPED_TRACE(c.why);
        Manifest manifest;
        // A marker in the output: if a failed parse had stored even the version it read before the
        // bad line, the marker would be gone.
        manifest.version = "untouched";
        std::string reason;
        EXPECT_FALSE(ParseManifest(c.text, manifest, reason));
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(manifest.version, "untouched");
    }
}

TEST(ManifestTest, RefusesMoreFilesThanTheBound)
{
    std::string text = kHead;
    // The loop includes the bound itself, so the text holds kMaxManifestFiles + 1 records, one too
    // many.
    for (std::size_t index = 0; index <= kMaxManifestFiles; ++index) {
        char name[16];
        // Zero padding keeps the names in byte order, f0000009 before f0000010. Without it the
        // list would be out of order and could be refused for that instead of its length.
        std::snprintf(name, sizeof name, "f%07zu", index);
        text += FileLine(name);
    }
    Manifest manifest;
    std::string reason;
    EXPECT_FALSE(ParseManifest(text, manifest, reason));
    // The wording is checked because a refusal alone would not show that the count caused it.
    EXPECT_NE(reason.find("more files"), std::string::npos) << reason;
}

TEST(ManifestTest, TellsThePlayersFilesFromTheRelease)
{
    // The pairs mark the edges of the rule: config.ini counts below game/ too, while save/ counts
    // only at the top. A bare "save" or "updates" is not the folder's contents, and
    // config.ini.sample only begins like a settings file.
    const struct {
        const char* path;
        bool players;
    } cases[] = {
        {"config.ini", true},          {"game/config.ini", true},     {"gamestatus.bin", true},
        {"save/slot1.dat", true},      {"updates/abc/patch.exe", true}, {"game/launcher.log", true},
        {"game/save/x.dat", false},    {"save", false},               {"updates", false},
        {"game/game.exe", false},      {"Doc/update-keys.pub", false}, {"config.ini.sample", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(IsPlayerOwnedPath(c.path), c.players);
    }
}

} // namespace
