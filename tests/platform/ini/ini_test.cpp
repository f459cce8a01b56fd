// The rules of initialization files (platform/ini.h). The same tables run
// against our POSIX reader and writer and, cross-built, against the Windows
// private-profile functions under Wine. Where the two may differ in bytes
// (Wine rewrites a file in its own layout), the POSIX side is held to exact
// bytes and both to what the functions read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "exchangevalues.h"
#include "platform/ini.h"
#include "tests/support/tempfolder.h"

namespace {

namespace fs = std::filesystem;

// Counted in wide characters with the terminator included, so a read through it gives at most 511
// characters.
constexpr std::size_t kBuffer = 512;

// Binary mode keeps the line endings of the tables exactly as written, on Windows too. ASSERT_TRUE
// needs a function returning void, and its failure leaves only this helper, not the calling test.
void WriteBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened gives an empty string rather than an error, so a comparison with
// expected bytes is what notices it.
std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Takes the path by value because make_preferred changes it in place: slashes become backslashes
// on Windows, and nothing changes on POSIX.
std::wstring NativePath(fs::path path)
{
    return path.make_preferred().wstring();
}

// Splits at LF and drops one CR before it, so a CRLF file and an LF file with the same text give
// the same lines. "a\r\n\r\nb" gives "a", "" and "b"; a line ending at the very end adds no empty
// line.
std::vector<std::string> LinesOf(const std::string& bytes)
{
    std::vector<std::string> lines;
    std::istringstream in(bytes);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Each test gets a new fixture object and with it a new m_folder. The cases looped over inside one
// test share the same config.ini, so each loop has to reset the file itself.
class IniTest : public ::testing::Test {
protected:
    fs::path FilePath() const { return m_folder.Path() / "config.ini"; }
    std::wstring File() const { return NativePath(FilePath()); }

    test_support::TempFolder m_folder;
};

// ---------------------------------------------------------------- reading

struct ReadCase {
    const char* label;
    const char* bytes; // nullptr: no file
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* defaultValue;
    std::wstring expected;
    // Last member, so that a case can leave it out. A buffer of 4 turns "abcdef" into "abc", since
    // one place goes to the terminator; the same cut applies to a default value.
    std::size_t buffer = kBuffer;
};

// Runs every case on its own file: the old one is removed, the case's bytes are written if it has
// any, and a new IniFile reads a single value.
TEST_F(IniTest, ReadsTextsByTheProfileRules)
{
    // The defaults differ from the expected values wherever a key should be found, so a read that
    // wrongly falls back is noticed. In "carriage returns before the line ending" the text after
    // the equals sign is "1", a blank and two CRs before the LF, and only "1" may remain.
    const ReadCase cases[] = {
        {"missing file", nullptr, L"Graphics", L"Fullscreen", L"False", L"False"},
        {"missing section", "[Sound]\r\nBGMVolume=20\r\n", L"Graphics", L"Fullscreen", L"False", L"False"},
        {"missing key", "[Graphics]\r\nScreenWidth=1280\r\n", L"Graphics", L"Fullscreen", L"dflt", L"dflt"},
        {"names without regard to letter case", "[GRAPHICS]\r\nfullScreen=True\r\n", L"Graphics", L"Fullscreen",
         L"False", L"True"},
        {"values keep their letter case", "[Graphics]\r\nFullscreen=true\r\n", L"Graphics", L"Fullscreen", L"False",
         L"true"},
        {"blanks around names and values", "[ Sound ]\r\n  BGMVolume =  35  \r\n", L"Sound", L"BGMVolume", L"20",
         L"35"},
        {"enclosing quotes", "[G]\r\nPath=\"C:\\a b\"\r\n", L"G", L"Path", L"", L"C:\\a b"},
        {"lone quote stays", "[G]\r\nPath=\"C:\\a\r\n", L"G", L"Path", L"", L"\"C:\\a"},
        {"first key of a name", "[G]\r\na=1\r\na=2\r\n", L"G", L"a", L"", L"1"},
        {"first section of a name", "[G]\r\na=1\r\n[G]\r\na=2\r\n", L"G", L"a", L"", L"1"},
        {"key of another section", "[A]\r\nx=1\r\n[B]\r\ny=2\r\n", L"A", L"y", L"none", L"none"},
        {"key before every section", "x=1\r\n[A]\r\n", L"A", L"x", L"none", L"none"},
        {"equals sign in the value", "[G]\r\na=b=c\r\n", L"G", L"a", L"", L"b=c"},
        {"empty value is not missing", "[G]\r\na=\r\n", L"G", L"a", L"dflt", L""},
        {"LF line endings", "[G]\n\na=1\nb=2\n", L"G", L"b", L"", L"2"},
        {"no line ending at the end", "[G]\r\na=1", L"G", L"a", L"", L"1"},
        {"carriage return alone at the end", "[G]\r\na=1\r", L"G", L"a", L"", L"1"},
        {"carriage returns before the line ending", "[G]\r\na=1 \r\r\nb=2\r\n", L"G", L"a", L"", L"1"},
        {"comment line is no key", "[G]\r\n;a=1\r\n", L"G", L"a", L"none", L"none"},
        {"header without bracket is no section", "[G]\r\n[broken\r\na=1\r\n", L"G", L"a", L"", L"1"},
        {"line without equals sign", "[G]\r\njust text\r\na=1\r\n", L"G", L"a", L"", L"1"},
        {"Japanese text in code page 932", "[G]\r\nPath=C:\\\x83\x65\x83\x58\x83\x67\r\n", L"G", L"Path", L"",
         L"C:\\\u30c6\u30b9\u30c8"},
        {"cut to the buffer", "[G]\r\na=abcdef\r\n", L"G", L"a", L"", L"abc", 4},
        {"default cut to the buffer", nullptr, L"G", L"a", L"abcdef", L"ab", 3},
        {"default without trailing blanks", nullptr, L"G", L"a", L"x  ", L"x"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The overload with an error code does not throw. The removal matters for the cases
        // without bytes: they would otherwise read the file the case before them left behind.
        std::error_code ignored;
        fs::remove(FilePath(), ignored);
        if (c.bytes)
            WriteBytes(FilePath(), c.bytes);
        const platform::IniFile file(File());
        EXPECT_EQ(file.ReadString(c.section, c.key, c.defaultValue, c.buffer), c.expected);
    }
}

struct IntCase {
    const char* value; // nullptr: key missing
    std::int32_t expected;
};

// Separates "no number" from "no value": "abc" is present and gives 0, while an empty value and a
// missing key both give the default 777. Digits count up to the first character that is none, so
// "12abc" gives 12 and "1.5" gives 1.
TEST_F(IniTest, ReadsIntegersFromTheLeadingDigits)
{
    const IntCase cases[] = {
        {"35", 35},  {"-5", -5}, {"+7", 7},    {"12abc", 12}, {"abc", 0}, {" 42 ", 42},
        {"1.5", 1},  {"0", 0},   {"", 777},    {nullptr, 777},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(missing)");
        // A missing key still gets a file with its section, so that the default comes from the key
        // and not from a missing file or section.
        WriteBytes(FilePath(), c.value ? std::string("[G]\r\nn=") + c.value + "\r\n" : std::string("[G]\r\n"));
        const platform::IniFile file(File());
        EXPECT_EQ(file.ReadInt(L"G", L"n", 777), c.expected);
    }
}

// ---------------------------------------------------------------- writing

struct Write {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* value;
};

// The writes are staged in the order listed and go out in a single Commit.
struct WriteCase {
    const char* label;
    const char* before; // nullptr: no file
    std::vector<Write> writes;
    // Used on Windows as well: an old line that also appears here is one the writes must keep.
    std::string after;  // exact bytes on the POSIX side
};

// Checks each case in up to three ways: exact bytes (POSIX only), the written values read back
// through a new IniFile, and the untouched old lines still present.
TEST_F(IniTest, WritesInPlaceOrAppendsAndKeepsEverythingElse)
{
    // In the first case ScreenWidth is written after Sound but lands under the existing Graphics
    // section, so only the first write to a section sets its place. In the LF case y is staged
    // before x, yet x changes on its own line and y is added below: "[A]\nx=5\ny=2\n".
    const WriteCase cases[] = {
        {"new file: sections in the order of their first write",
         nullptr,
         {{L"Graphics", L"Fullscreen", L"False"}, {L"Sound", L"BGMVolume", L"20"},
          {L"Graphics", L"ScreenWidth", L"1280"}, {L"Key", L"Key-0", L"120"}},
         "[Graphics]\r\nFullscreen=False\r\nScreenWidth=1280\r\n[Sound]\r\nBGMVolume=20\r\n[Key]\r\nKey-0=120\r\n"},
        {"value replaced in place, comments and unknown keys kept",
         "; settings\r\n[Graphics]\r\nFullscreen=True\r\n; note\r\nScreenWidth=800\r\nUnknown=x\r\n\r\n"
         "[Other]\r\nx=1\r\n",
         {{L"Graphics", L"ScreenWidth", L"1280"}},
         "; settings\r\n[Graphics]\r\nFullscreen=True\r\n; note\r\nScreenWidth=1280\r\nUnknown=x\r\n\r\n"
         "[Other]\r\nx=1\r\n"},
        {"key added after its section's last line, before the blank line",
         "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n",
         {{L"A", L"z", L"3"}},
         "[A]\r\nx=1\r\nz=3\r\n\r\n[B]\r\ny=2\r\n"},
        {"file without a line ending at its end",
         "[A]\r\nx=1",
         {{L"B", L"y", L"2"}},
         "[A]\r\nx=1\r\n[B]\r\ny=2\r\n"},
        {"LF file keeps LF",
         "[A]\nx=1\n",
         {{L"A", L"y", L"2"}, {L"A", L"x", L"5"}},
         "[A]\nx=5\ny=2\n"},
        {"names matched without letter case keep the file's spelling",
         "[graphics]\r\nfullscreen=True\r\n",
         {{L"Graphics", L"Fullscreen", L"False"}},
         "[graphics]\r\nfullscreen=False\r\n"},
        {"empty value",
         "[A]\r\nx=1\r\n",
         {{L"A", L"x", L""}},
         "[A]\r\nx=\r\n"},
        {"Japanese value in code page 932",
         nullptr,
         {{L"GameConfig", L"SnapshotPath", L"C:\\\u30c6\u30b9\u30c8\\Mireholt-Quenwick-"}},
         "[GameConfig]\r\nSnapshotPath=C:\\\x83\x65\x83\x58\x83\x67\\Mireholt-Quenwick-\r\n"},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::error_code ignored;
        fs::remove(FilePath(), ignored);
        if (c.before)
            WriteBytes(FilePath(), c.before);
        {
            // The writer lives only in this block, so the checks below read through an object that
            // never held the staged writes.
            platform::IniFile file(File());
            for (const Write& w : c.writes)
                file.WriteString(w.section, w.key, w.value);
            ASSERT_TRUE(file.Commit()) << file.LastError();
        }
        const std::string after = ReadBytes(FilePath());
#ifndef _WIN32
        EXPECT_EQ(after, c.after);
#endif
        // Both sides: what was written reads back, and every line of the old
        // file that no write touched is still there.
        const platform::IniFile file(File());
        for (const Write& w : c.writes) {
            // Searches backwards, so for a key written more than once the last value is the one
            // expected. The search cannot come up empty, because w itself is in the list. Both
            // sides are compared by content and with regard to letter case.
            const auto last = std::find_if(c.writes.rbegin(), c.writes.rend(), [&](const Write& other) {
                return std::wstring(other.section) == w.section && std::wstring(other.key) == w.key;
            });
            EXPECT_EQ(file.ReadString(w.section, w.key, L"(missing)", kBuffer), last->value);
        }
        const std::vector<std::string> newLines = LinesOf(after);
        const std::vector<std::string> expectedLines = LinesOf(c.after);
        // For "value replaced in place", the old line "ScreenWidth=800" is not in the expected
        // text and is skipped, while "Unknown=x" is and must be found in the new file. Only
        // presence is checked, not order or number, and empty lines are left out, because the
        // Windows side may lay the file out differently.
        for (const std::string& line : LinesOf(c.before ? c.before : "")) {
            const bool kept = std::find(expectedLines.begin(), expectedLines.end(), line) != expectedLines.end();
            if (kept && !line.empty()) {
                EXPECT_NE(std::find(newLines.begin(), newLines.end(), line), newLines.end()) << line;
            }
        }
    }
}

TEST_F(IniTest, JapaneseSnapshotPathRoundTrips)
{
    // The last folder name starts with a character whose second byte in code page 932 is 0x5C, the
    // backslash. Code that looks at single bytes instead of characters would break the path there.
    const std::wstring path = L"D:\\\u30b2\u30fc\u30e0\\\u30b9\u30af\u30ea\u30fc\u30f3\u30b7\u30e7\u30c3\u30c8\\"
                              L"\u8868\u793a\u65e5\u672c\u8a9e";
    {
        platform::IniFile file(File());
        file.WriteString(L"GameConfig", L"SnapshotPath", path);
        ASSERT_TRUE(file.Commit());
    }
    const platform::IniFile file(File());
    EXPECT_EQ(file.ReadString(L"GameConfig", L"SnapshotPath", L"", kBuffer), path);
    // The file holds code page 932, as a Windows installation's does: the
    // two bytes of the long vowel mark (0x81 0x5B, whose second byte is "[").
    EXPECT_NE(ReadBytes(FilePath()).find("\x83\x51\x81\x5b\x83\x80"), std::string::npos);
}

// ---------------------------------------------------------------- failures

TEST_F(IniTest, WritesThatWouldChangeTheFileStructureFailAndChangeNothing)
{
    const std::string before = "[A]\r\nx=1\r\n";
    // Most of these would be read back as something else: a line break ends the value and can
    // start a new section, and the key "k=v" with value "1" would become key "k" with value "v=1".
    // The last two have characters the file's code page cannot hold.
    const Write refused[] = {
        {L"A", L"x", L"1\r\n[B]"},   {L"A", L"x", L"line\nbreak"}, {L"A", L"k=v", L"1"},
        {L"A]", L"x", L"1"},          {L"", L"x", L"1"},            {L"A", L"", L"1"},
        // No form in code page 932 (a Windows installation's code page).
        {L"A", L"x", L"caf\u00e9"},  {L"A", L"x", L"\uac00"},
    };
    for (const Write& w : refused) {
        // Restores the file for each case, so that one refused write cannot influence the next.
        WriteBytes(FilePath(), before);
        platform::IniFile file(File());
        // A valid write is staged ahead of the refused one to show that Commit takes all staged
        // writes or none.
        file.WriteString(L"A", L"ok", L"2");
        file.WriteString(w.section, w.key, w.value);
        EXPECT_FALSE(file.Commit());
        EXPECT_FALSE(file.LastError().empty());
        EXPECT_EQ(ReadBytes(FilePath()), before) << "nothing written, not even the good write";
    }
}

// Covers two ways a Commit can fail outside the staged text. In both it has to return false with
// an error text and leave the folder as it was: the missing folder is not created, and the folder
// in the file's place keeps its contents.
TEST_F(IniTest, CommitReportsAFolderThatCannotTakeTheFile)
{
    // Folder missing.
    {
        platform::IniFile file(NativePath(m_folder.Path() / "missing" / "config.ini"));
        file.WriteString(L"A", L"x", L"1");
        EXPECT_FALSE(file.Commit());
        EXPECT_FALSE(file.LastError().empty());
        EXPECT_FALSE(fs::exists(m_folder.Path() / "missing"));
    }
    // The file's name is taken by a folder: nothing can be read or replaced.
    fs::create_directories(FilePath() / "inside");
    platform::IniFile file(File());
    file.WriteString(L"A", L"x", L"1");
    EXPECT_FALSE(file.Commit());
    EXPECT_FALSE(file.LastError().empty());
    EXPECT_TRUE(fs::is_directory(FilePath() / "inside"));
    // Only the folder is left: no temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_folder.Path()), fs::directory_iterator()), 1);
}

// A file the player marked read-only is still saved, keeps its mark, and no
// temporary copy stays behind.
TEST_F(IniTest, AReadOnlyFileIsSavedAndStaysReadOnly)
{
    WriteBytes(FilePath(), "[A]\r\nx=1\r\n");
    // Removes the write permission for owner, group and others, which is what makes the file
    // read-only on both platforms.
    fs::permissions(FilePath(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    platform::IniFile file(File());
    file.WriteString(L"A", L"x", L"2");
    ASSERT_TRUE(file.Commit()) << file.LastError();
    EXPECT_EQ(platform::IniFile(File()).ReadString(L"A", L"x", L"", kBuffer), L"2");
    EXPECT_EQ(fs::status(FilePath()).permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_EQ(std::distance(fs::directory_iterator(m_folder.Path()), fs::directory_iterator()), 1);
    // Gives the write permission back, since Windows refuses to delete a read-only file and the
    // test's folder could not be cleared.
    fs::permissions(FilePath(), fs::perms::owner_write, fs::perm_options::add);
}

// WriteString only stages: the same object still reads 1 from the file after staging 2. The new
// value is read through a second object once Commit has succeeded.
TEST_F(IniTest, ReadsSeeTheFileNotTheStagedWrites)
{
    WriteBytes(FilePath(), "[A]\r\nx=1\r\n");
    platform::IniFile file(File());
    file.WriteString(L"A", L"x", L"2");
    EXPECT_EQ(file.ReadString(L"A", L"x", L"", kBuffer), L"1");
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(platform::IniFile(File()).ReadString(L"A", L"x", L"", kBuffer), L"2");
}

// ---------------------------------------------------------------- bad bytes

struct BadBytesCase {
    const char* label;
    std::string bytes;
    // Windows decodes bytes that are not code page 932 into replacement
    // characters instead of leaving the value unread.
    bool unreadableOnWindowsToo = true;
};

// The length is passed because a string made from the bare pointer would end at the first zero
// byte; the 1 taken off is the literal's own terminator. The literal is split after "\0" because
// "\00" would be read as one octal escape and lose the digit 0.
std::string ZeroBytes()
{
    static const char kBytes[] = "[Sound]\r\nBGM\0Volume=30\r\nSEVolume=4\0" "0\r\n";
    return std::string(kBytes, sizeof kBytes - 1);
}

// Whatever the file holds, reading gives the default for what cannot be
// read, and a write keeps every other byte.
TEST_F(IniTest, AnyBytesLoadAndSurviveTheNextWrite)
{
    // A fixed start value gives the same 65536 bytes on every run, so a failure can be repeated.
    // The unsigned arithmetic wraps without undefined behaviour, and the bytes come from bits 16
    // to 23 because the low bits of such a generator repeat quickly.
    std::string garbage;
    unsigned state = 12345;
    for (int i = 0; i < 64 * 1024; ++i) {
        state = state * 1103515245u + 12345u;
        garbage += static_cast<char>(state >> 16);
    }
    // None of the written-out cases offers a readable BGMVolume under Sound, so 20 is expected. In
    // the last one, 0x83 takes the bracket as its second byte, so the header never closes and the
    // key belongs to no section.
    const BadBytesCase cases[] = {
        {"binary garbage", garbage},
        {"a 10 MB line", "[Sound]\r\nLong=" + std::string(10 * 1024 * 1024, 'x') + "\r\n[A]\r\nx=1\r\n"},
        {"key without equals sign", "[Sound]\r\nBGMVolume\r\n"},
        {"section header without bracket", "[Sound\r\nBGMVolume=30\r\n"},
        {"zero bytes", ZeroBytes()},
        {"invalid code page 932", "[Sound]\r\nBGMVolume=\x85\x40\r\nSEVolume=\x83\r\n[\x83]\r\n", false},
        {"lead byte before the bracket", "[Sound\x83]\r\nBGMVolume=30\r\n"},
    };
    for (const BadBytesCase& c : cases) {
        SCOPED_TRACE(c.label);
        WriteBytes(FilePath(), c.bytes);
        {
            platform::IniFile file(File());
#ifdef _WIN32
            const bool checkDefault = c.unreadableOnWindowsToo;
#else
            const bool checkDefault = true;
#endif
            if (checkDefault) {
                EXPECT_EQ(file.ReadInt(L"Sound", L"BGMVolume", 20), 20);
            }
            // This section is new to the written-out cases, so the write is an addition at the
            // end. That is why the old bytes can be compared as an unchanged beginning of the new
            // file.
            file.WriteString(L"Veltra", L"Written", L"yes");
            ASSERT_TRUE(file.Commit());
        }
        const platform::IniFile file(File());
        EXPECT_EQ(file.ReadString(L"Veltra", L"Written", L"", kBuffer), L"yes");
#ifndef _WIN32
        const std::string after = ReadBytes(FilePath());
        ASSERT_GE(after.size(), c.bytes.size());
        // The comparison is wrapped in EXPECT_TRUE so that a failure prints the note and not
        // megabytes of file contents.
        EXPECT_TRUE(after.compare(0, c.bytes.size(), c.bytes) == 0) << "every old byte kept, in place";
#endif
    }
}

TEST_F(IniTest, ValuesOfTheBadBytesThatCanBeReadAreRead)
{
    // The file holds "SEVolume=4", a zero byte and "0", so the number read must be 4 and not 40.
    WriteBytes(FilePath(), ZeroBytes());
    const platform::IniFile zeroBytes(File());
    // The value ends at its zero byte.
    EXPECT_EQ(zeroBytes.ReadInt(L"Sound", L"SEVolume", 99), 4);

    // The long value is cut to 511 characters, and the key on the line after it must still be
    // found.
    WriteBytes(FilePath(), "[Sound]\r\nLong=" + std::string(10 * 1024 * 1024, 'x') + "\r\nBGMVolume=30\r\n");
    const platform::IniFile longLine(File());
    EXPECT_EQ(longLine.ReadString(L"Sound", L"Long", L"", kBuffer), std::wstring(kBuffer - 1, L'x'));
    EXPECT_EQ(longLine.ReadInt(L"Sound", L"BGMVolume", 20), 30);
}

// ---------------------------------------------------------------- between the platforms

void ExpectExchangeValues(const std::wstring& path)
{
    const platform::IniFile file(path);
    for (const auto* table : {&ini_exchange::TextValues(), &ini_exchange::KeptValues()}) {
        for (const auto& value : *table)
            EXPECT_EQ(file.ReadString(value.section, value.key, L"(missing)", kBuffer), value.value)
                << "[" << std::string(value.key, value.key + std::char_traits<wchar_t>::length(value.key)) << "]";
    }
    for (const auto& value : ini_exchange::IntValues())
        EXPECT_EQ(file.ReadInt(value.section, value.key, 12345), value.value);
}

// Built from the source folder the build passes in, so the tests do not depend on the folder they
// are started from.
fs::path FixturePath(const char* name)
{
    return fs::path(VELTRA_SOURCE_DIR) / "tests" / "platform" / "ini" / "fixtures" / name;
}

TEST(IniExchangeTest, ReadsTheFileTheWindowsBuildWrote)
{
    ExpectExchangeValues(NativePath(FixturePath("written-by-windows.ini")));
}

TEST(IniExchangeTest, ReadsTheFileTheLinuxBuildWrote)
{
    ExpectExchangeValues(NativePath(FixturePath("written-by-linux.ini")));
}

// Makes the same writes on the same starting bytes as the exchange program. Any change to those
// bytes, to the text values or to their order needs a newly written Linux fixture, because the
// comparison at the end is byte for byte.
TEST_F(IniTest, WritesTheExchangeFile)
{
    WriteBytes(FilePath(), ini_exchange::StartingBytes());
    platform::IniFile file(File());
    for (const auto& value : ini_exchange::TextValues())
        file.WriteString(value.section, value.key, value.value);
    ASSERT_TRUE(file.Commit());
    ExpectExchangeValues(File());
#ifndef _WIN32
    // The checked-in Linux file is exactly what this build writes.
    EXPECT_EQ(ReadBytes(FilePath()), ReadBytes(FixturePath("written-by-linux.ini")));
#endif
}

} // namespace
