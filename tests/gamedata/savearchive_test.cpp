// The save archive: what ArchiveFolder writes and what ExtractArchive lets
// through, with real files in temporary folders.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>
#include <wx/datetime.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "common/lasterror.h"
#include "gamedata/savearchive.h"
#include "platform/system.h"
#include "tests/gamedata/savetestfiles.h"

namespace {

// Tests pack a real folder into memory, unpack the bytes into a sibling folder and compare the two
// trees. Archives the packer would not produce come from three builders: CraftZip patches entry
// names, DeflatedZip packs chosen contents, and ArchiveOfEmptyFiles lays out the records by hand.
// The other fixtures derive from SaveArchiveTest and share its temporary root. The last error is
// global state, so tests that check its code reset it first. The damaged and budget fixtures put
// an old save in the target beforehand and require it to survive a refused archive.
std::string StreamBytes(wxMemoryOutputStream& stream)
{
    // CopyTo fills an existing buffer, so the string gets its full length first. The length comes
    // from the stream because zip data contains zero bytes.
    std::string bytes(std::size_t(stream.GetLength()), '\0');
    stream.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

// A failed pack marks the test as failed but still returns what was written, since a fatal
// assertion cannot be used in a function that returns a value.
std::string ArchiveBytes(const wxString& folder)
{
    wxMemoryOutputStream stream;
    EXPECT_TRUE(ArchiveFolder(folder, stream));
    return StreamBytes(stream);
}

bool ExtractBytes(const std::string& archive, const wxString& folder)
{
    // The stream reads the caller's buffer without copying it, so archive has to outlive the
    // stream.
    wxMemoryInputStream stream(archive.data(), archive.size());
    return ExtractArchive(stream, folder);
}

// A save folder of the kinds of files games leave behind.
FileTree SampleSave()
{
    // The explicit length 20 (8 + 1 + 11) keeps the text after the embedded zero, which a plain C
    // string would cut off. The budget tests depend on there being six files and on system.dat
    // alone taking 70,000 bytes, so a change here must be matched there.
    return {
        {wxString::FromUTF8("セーブ/データ01.sav"), std::string("slot one\0with a zero", 20)},
        {wxString::FromUTF8("セーブ/ソート表.txt"), "0x5c is a trail byte of the first letter"},
        {wxS("system.dat"), std::string(70000, 'x')},
        {wxS(".hidden"), "hidden"},
        {wxS("empty.bin"), ""},
        {wxS("a/b/c/deep.txt"), "deep"},
    };
}

class SaveArchiveTest : public ::testing::Test {
protected:
    // These only form paths; a test creates the folders it needs. As siblings under one root, they
    // let RootEntries reveal anything an extraction leaves beside its target.
    wxString Save() const { return m_root / wxS("save"); }
    wxString Restored() const { return m_root / wxS("restored"); }

    // Only the folders a test made itself: no staging or leftover folders.
    std::vector<wxString> RootEntries() const
    {
        std::vector<wxString> names;
        wxDir dir(m_root.Path());
        wxString name;
        // With its default flags the listing covers files, folders and hidden entries, so a
        // leftover of whatever kind shows up.
        for (bool more = dir.GetFirst(&name); more; more = dir.GetNext(&name))
            names.push_back(name);
        // Directory order is unspecified, and the expected lists are written in sorted order.
        std::sort(names.begin(), names.end());
        return names;
    }

    TempFolder m_root;
};

TEST_F(SaveArchiveTest, RoundTripKeepsEveryFileButNotEmptyFolders)
{
    WriteTree(Save(), SampleSave());
    // The packer stores files only, so a folder without files has nothing to carry its path into
    // the archive and cannot come back.
    ASSERT_TRUE(wxFileName::Mkdir(m_root / wxS("save/no files here"), 0777, wxPATH_MKDIR_FULL));

    ASSERT_TRUE(ExtractBytes(ArchiveBytes(Save()), Restored()));

    EXPECT_EQ(ReadTree(Restored()), SampleSave());
    EXPECT_FALSE(wxDirExists(m_root / wxS("restored/no files here")));
    EXPECT_EQ(RootEntries(), (std::vector<wxString>{wxS("restored"), wxS("save")}));
}

TEST_F(SaveArchiveTest, EntriesAreDeflatedCp932NamesStampedWithThePackingTime)
{
    WriteTree(Save(), SampleSave());
    ASSERT_TRUE(wxFileName::Mkdir(m_root / wxS("save/no files here"), 0777, wxPATH_MKDIR_FULL));
    // Zip entries keep DOS times in steps of two seconds, so a file packed at 12:00:05 can read
    // back as 12:00:04. The window is widened by that much on both sides.
    const wxDateTime before = wxDateTime::Now().Subtract(wxTimeSpan::Seconds(2));
    const std::string archive = ArchiveBytes(Save());
    const wxDateTime after = wxDateTime::Now().Add(wxTimeSpan::Seconds(2));

    // Both lists are sorted before they are compared, so the order of entries is left open, but an
    // extra entry for the empty folder would still make them differ.
    std::vector<std::string> expected;
    for (const auto& [name, content] : SampleSave()) {
        std::string cp932;
        ASSERT_TRUE(platform::WideToCp932(name.ToStdWstring(), cp932));
        expected.push_back(cp932);
    }
    std::sort(expected.begin(), expected.end());

    // Latin-1 maps every byte to one character: the names as stored.
    wxMemoryInputStream stream(archive.data(), archive.size());
    wxZipInputStream zip(stream, wxConvISO8859_1);
    std::vector<std::string> stored;
    // GetNextEntry hands over ownership of each entry and returns null after the last one, which
    // ends the loop.
    while (std::unique_ptr<wxZipEntry> entry{zip.GetNextEntry()}) {
        const wxString name = entry->GetInternalName();
        stored.push_back(std::string(name.To8BitData().data(), name.length()));
        EXPECT_FALSE(entry->IsDir());
        // The toolkit stores an entry of less than 4 KiB that deflate would
        // not make smaller; everything else is deflated.
        if (entry->GetSize() >= 4096 || entry->GetCompressedSize() < entry->GetSize())
            EXPECT_EQ(entry->GetMethod(), wxZIP_METHOD_DEFLATE) << name.utf8_string();
        else
            EXPECT_EQ(entry->GetMethod(), wxZIP_METHOD_STORE) << name.utf8_string();
        // With this flag set, a reader would decode the code page 932 bytes as UTF-8.
        EXPECT_EQ(entry->GetFlags() & wxZIP_LANG_ENC_UTF8, 0);
        EXPECT_TRUE(entry->GetDateTime().IsBetween(before, after)) << entry->GetDateTime().FormatISOCombined();
    }
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, expected);
}

TEST_F(SaveArchiveTest, InfoZipAcceptsTheArchive)
{
#ifdef _WIN32
    // The skip returns from the test, so nothing below it runs on Windows.
    GTEST_SKIP() << "starts the Linux `unzip` program (Info-ZIP)";
#endif
    WriteTree(Save(), SampleSave());
    const wxString file = m_root / wxS("save.zip");
    ASSERT_TRUE(WriteTestFile(file, ArchiveBytes(Save())));
    // The -t option checks each entry without writing files. The program exits with 0 only if it
    // has neither errors nor warnings, so a mere warning fails the test too.
    const std::string command = "unzip -tqq '" + file.utf8_string() + "' >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST_F(SaveArchiveTest, FileNamedOutsideCodePage932IsLeftOut)
{
    // Hangul has no form in code page 932. That file is dropped without failing the pack:
    // ArchiveBytes still expects success.
    WriteTree(Save(), {{wxS("kept.sav"), "kept"}, {wxString::FromUTF8("한국어.sav"), "no code page 932 form"}});
    ASSERT_TRUE(ExtractBytes(ArchiveBytes(Save()), Restored()));
    EXPECT_EQ(ReadTree(Restored()), (FileTree{{wxS("kept.sav"), "kept"}}));
}

TEST_F(SaveArchiveTest, MissingFolderFailsWith0x5a)
{
    // Cleared first, so that a code left by an earlier call cannot satisfy the check below.
    SetLastErrorInfo(0, wxEmptyString);
    wxMemoryOutputStream stream;
    EXPECT_FALSE(ArchiveFolder(m_root / wxS("absent"), stream));
    EXPECT_EQ(LastErrorCode, 0x5a);
}

TEST_F(SaveArchiveTest, ArchiveWithoutEntriesLeavesTheFolderUntouched)
{
    ASSERT_TRUE(wxFileName::Mkdir(Save(), 0777));
    // Packing a folder without files succeeds and gives a valid archive with no entries.
    // Extracting it succeeds as well, but must not swap the existing save for an empty folder.
    const std::string empty = ArchiveBytes(Save());
    WriteTree(Restored(), SampleSave());

    EXPECT_TRUE(ExtractBytes(empty, Restored()));

    EXPECT_EQ(ReadTree(Restored()), SampleSave());
}

TEST_F(SaveArchiveTest, ArchiveWithOneEntryReplacesTheWholeFolder)
{
    WriteTree(Save(), {{wxS("only.sav"), "one"}});
    WriteTree(Restored(), SampleSave());

    // The target is given with a trailing separator here. Work folder names made by simply
    // appending to that path would land inside the target instead of beside it.
    EXPECT_TRUE(ExtractBytes(ArchiveBytes(Save()), Restored() + wxFILE_SEP_PATH));

    EXPECT_EQ(ReadTree(Restored()), (FileTree{{wxS("only.sav"), "one"}}));
    EXPECT_EQ(RootEntries(), (std::vector<wxString>{wxS("restored"), wxS("save")}));
}

TEST_F(SaveArchiveTest, MissingTargetFolderIsCreated)
{
    WriteTree(Save(), SampleSave());
    // Neither new nor new/parent exists yet, so the extraction has to make the whole chain.
    EXPECT_TRUE(ExtractBytes(ArchiveBytes(Save()), m_root / wxS("new/parent/save")));
    EXPECT_EQ(ReadTree(m_root / wxS("new/parent/save")), SampleSave());
}

#ifndef _WIN32
// What a restore writes is the player's alone, whatever the umask says.
TEST_F(SaveArchiveTest, RestoredFilesAndFoldersAreThePlayersAlone)
{
    WriteTree(Save(), SampleSave());
    // A umask of 022 alone would give folders 0755 and files 0644, so the modes below can only
    // come from the extraction itself. The umask belongs to the whole process and is put back
    // before the first assertion that could leave the test.
    const mode_t umaskBefore = umask(022);
    const bool extracted = ExtractBytes(ArchiveBytes(Save()), Restored());
    umask(umaskBefore);
    ASSERT_TRUE(extracted);
    const auto modeOf = [](const wxString& path) {
        struct stat info {};
        // A path that cannot be examined gives 0xFFFF, which no value masked with 0777 can equal,
        // so a missing file fails the comparison.
        return stat(path.utf8_string().c_str(), &info) == 0 ? unsigned(info.st_mode & 0777) : 0xFFFFu;
    };
    EXPECT_EQ(modeOf(Restored()), 0700u);
    EXPECT_EQ(modeOf(m_root / wxS("restored/a/b")), 0700u);
    EXPECT_EQ(modeOf(m_root / wxS("restored/system.dat")), 0600u);
    EXPECT_EQ(modeOf(m_root / wxS("restored/a/b/c/deep.txt")), 0600u);
}
#endif

// ---------------------------------------------------------------------------
// Archives no packer of ours makes. Names are written as a placeholder of the
// same length and patched in afterwards, since the toolkit's writer would
// tidy some of them (leading "/" and "./").

struct CraftedEntry {
    std::string name;
    // Stored uncompressed, so a test can find and change this text in the finished archive. For a
    // symbolic link it is the link's target.
    std::string content;
    std::uint32_t unixMode = 0; // 0: an MS-DOS entry without unix attributes
};

// Writes the archive with one run of a repeated letter per name (J for the first entry, K for the
// second), then overwrites each run with the real name.
std::string CraftZip(const std::vector<CraftedEntry>& entries)
{
    wxMemoryOutputStream stream;
    {
        wxZipOutputStream zip(stream, -1, wxConvISO8859_1);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // PutNextEntry takes ownership of the entry, so it is not deleted here.
            auto* entry = new wxZipEntry();
            entry->SetName(wxString(entries[i].name.size(), wxUniChar('J' + i)), wxPATH_UNIX);
            entry->SetMethod(wxZIP_METHOD_STORE);
            if (entries[i].unixMode) {
                entry->SetSystemMadeBy(wxZIP_SYSTEM_UNIX);
                // Unix entries keep the file mode in the upper 16 bits of the external attributes:
                // 0120777 is 0xA1FF and becomes 0xA1FF0000. The system set above tells a reader to
                // take those bits as a mode.
                entry->SetExternalAttributes(entries[i].unixMode << 16);
            }
            zip.PutNextEntry(entry);
            zip.Write(entries[i].content.data(), entries[i].content.size());
        }
        // Close writes the central directory, so it has to come before the bytes are taken.
        zip.Close();
    }
    std::string bytes = StreamBytes(stream);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The run must occur nowhere else in the archive. A second entry with a one-letter name
        // would get the placeholder K, which is also in every PK signature, and the count below
        // would not be 2.
        const std::string placeholder(entries[i].name.size(), char('J' + i));
        int patched = 0;
        for (std::size_t at = bytes.find(placeholder); at != std::string::npos; at = bytes.find(placeholder, at + 1)) {
            // Replacing equal lengths keeps all offsets and length fields right, and the checksum
            // covers only the content, so nothing else needs an update.
            bytes.replace(at, placeholder.size(), entries[i].name);
            ++patched;
        }
        EXPECT_EQ(patched, 2) << "local and central name of " << entries[i].name;
    }
    return bytes;
}

struct EscapeCase {
    const char* label;
    CraftedEntry entry;
};

// GoogleTest finds this by argument-dependent lookup and prints the label and name for a failing
// case instead of raw bytes.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.label << " " << c.entry.name; }

// The fixture is already a Test, so the parameter comes from WithParamInterface; TestWithParam
// would add a second Test base.
class ArchiveEscapeTest : public SaveArchiveTest, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(ArchiveEscapeTest, EntryIsSkippedAndTheRestIsExtracted)
{
    const std::string zip = CraftZip({{"good.txt", "kept"}, GetParam().entry});
    // The target lies three levels down so that relative escapes still land under the root, where
    // ReadTree sees them: from deep/er/save, ../../escape.txt would become deep/escape.txt.
    const wxString target = m_root / wxS("deep/er/save");

    EXPECT_TRUE(ExtractBytes(zip, target));

    // Nothing anywhere below the root but the one good file.
    EXPECT_EQ(ReadTree(m_root.Path()), (FileTree{{wxS("deep/er/save/good.txt"), "kept"}}));
}

const EscapeCase kEscapeCases[] = {
    {"parent", {"../escape.txt", "out"}},
    {"parent_deeper", {"../../escape.txt", "out"}},
    {"parent_inside", {"sub/../../../escape.txt", "out"}},
    {"only_parent", {"..", "out"}},
    {"absolute", {"/tmp/escape.txt", "out"}},
    {"absolute_unc", {"//host/share/escape.txt", "out"}},
    {"backslash_parent", {"..\\escape.txt", "out"}},
    {"backslash_separated", {"sub\\escape.txt", "out"}},
    {"backslash_absolute", {"\\escape.txt", "out"}},
    {"drive_absolute", {"C:/escape.txt", "out"}},
    {"drive_relative", {"C:escape.txt", "out"}},
    {"drive_backslash", {"c:\\escape.txt", "out"}},
    {"stream_name", {"good.txt:stream", "out"}},
    {"dot_prefix", {"./escape.txt", "out"}},
    {"empty_component", {"sub//escape.txt", "out"}},
    {"symlink", {"link", "../../../../etc/passwd", 0120777}},
    {"symlink_folder", {"linkdir", "/", 0120755}},
};

// The label becomes part of the test name, so it may hold only letters, digits and underscores and
// must be unique.
INSTANTIATE_TEST_SUITE_P(Names, ArchiveEscapeTest, ::testing::ValuesIn(kEscapeCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(SaveArchiveTest, CraftedRegularUnixEntryIsExtracted)
{
    // The counterpart to the link cases: 0100644 is a regular file and 040755 a folder, so having
    // a Unix mode is no reason to skip an entry. Unlike our packer's archives, this one has an
    // entry for an empty folder, which is created.
    const std::string zip = CraftZip({{"sub/plain.txt", "fine", 0100644}, {"folder/", "", 040755}});
    EXPECT_TRUE(ExtractBytes(zip, Save()));
    EXPECT_EQ(ReadTree(Save()), (FileTree{{wxS("sub/plain.txt"), "fine"}}));
    EXPECT_TRUE(wxDirExists(m_root / wxS("save/folder")));
}

// Making a link needs a privilege on Windows; the folder code is the same.
#ifndef _WIN32
TEST_F(SaveArchiveTest, LinksInPlaceOfTheWorkFoldersAreRemovedNotFollowed)
{
    WriteTree(Save(), {{wxS("new.sav"), "new"}});
    // Following either link would empty or fill this folder, so its tree is compared again at the
    // end.
    const FileTree elsewhere = {{wxS("precious.txt"), "not the save folder's"}};
    WriteTree(m_root / wxS("elsewhere"), elsewhere);
    for (const wxString work : {wxS("restored.restoring"), wxS("restored.previous")})
        ASSERT_EQ(::symlink((m_root / wxS("elsewhere")).utf8_string().c_str(), (m_root / work).utf8_string().c_str()), 0);
    WriteTree(Restored(), {{wxS("old.sav"), "old"}});

    EXPECT_TRUE(ExtractBytes(ArchiveBytes(Save()), Restored()));

    EXPECT_EQ(ReadTree(Restored()), (FileTree{{wxS("new.sav"), "new"}}));
    EXPECT_EQ(ReadTree(m_root / wxS("elsewhere")), elsewhere);
}
#endif

// A staging folder the disk cannot take is no damaged archive: 0x6d and the
// place, the old save kept.
TEST_F(SaveArchiveTest, AStagingFolderThatCannotBeMadeFailsWith0x6d)
{
    WriteTree(Save(), SampleSave());
    // A regular file as the parent makes creating the folder fail even for a user whom permissions
    // would not stop.
    ASSERT_TRUE(WriteTestFile(m_root / wxS("in the way"), "a file where a folder belongs"));
    const wxString staging = m_root / wxS("in the way/restored.restoring");
    const std::string archive = ArchiveBytes(Save());
    wxMemoryInputStream stream(archive.data(), archive.size());
    bool empty = true;
    SetLastErrorInfo(0, wxEmptyString);
    // ExtractArchiveInto is called directly because it takes the staging path as an argument,
    // while ExtractArchive chooses its own.
    EXPECT_FALSE(ExtractArchiveInto(stream, staging, ExtractBudget(), empty));
    EXPECT_EQ(LastErrorCode, 0x6d);
    EXPECT_EQ(LastErrorMessage, staging);
    EXPECT_EQ(ReadTree(Save()), SampleSave());
}

// ---------------------------------------------------------------------------
// Damaged archives keep the save data the player had.

class DamagedArchiveTest : public SaveArchiveTest {
protected:
    // The old save differs from what Save() holds, so even a partly applied extraction would show
    // in the restored tree.
    void SetUp() override
    {
        WriteTree(Save(), SampleSave());
        WriteTree(Restored(), {{wxS("old.sav"), "the player's data"}});
        SetLastErrorInfo(0, wxEmptyString);
    }

    // May be called repeatedly within one test, because a refused archive has to leave both
    // folders exactly as SetUp made them.
    void ExpectOldSaveKept(const std::string& archive)
    {
        EXPECT_FALSE(ExtractBytes(archive, Restored()));
        EXPECT_EQ(LastErrorCode, 0x58);
        EXPECT_EQ(ReadTree(Restored()), (FileTree{{wxS("old.sav"), "the player's data"}}));
        EXPECT_EQ(RootEntries(), (std::vector<wxString>{wxS("restored"), wxS("save")}));
    }
};

TEST_F(DamagedArchiveTest, TruncatedArchive)
{
    const std::string archive = ArchiveBytes(Save());
    // The end record takes the last 22 bytes. Dropping 1 byte clips it, dropping 30 removes it and
    // the tail of the central directory, and 10 bytes are less than one local header of 30.
    for (const std::size_t kept : {archive.size() - 1, archive.size() - 30, archive.size() / 2, std::size_t(10)}) {
        SCOPED_TRACE(kept);
        ExpectOldSaveKept(archive.substr(0, kept));
    }
}

TEST_F(DamagedArchiveTest, BadChecksumInALaterEntry)
{
    // The first entry is intact and is unpacked before the second one fails, so this shows that
    // finished files do not reach the target early. The changed byte leaves the recorded size and
    // checksum as they were.
    std::string archive = CraftZip({{"first.sav", "written before the damage is seen"},
                                    {"second.sav", "this content is changed"}});
    const std::size_t at = archive.find("changed");
    ASSERT_NE(at, std::string::npos);
    archive[at] = 'C';
    ExpectOldSaveKept(archive);
}

TEST_F(DamagedArchiveTest, CorruptDeflateData)
{
    // Inverting the 16 bytes makes each of them differ for certain, which writing a fixed value
    // would not.
    std::string archive = ArchiveBytes(Save());
    // The big compressible file's data sits after its local header; spoil the
    // middle of the archive.
    for (std::size_t i = archive.size() / 3; i < archive.size() / 3 + 16; ++i)
        archive[i] = char(~archive[i]);
    ExpectOldSaveKept(archive);
}

TEST_F(DamagedArchiveTest, NotAnArchive)
{
    ExpectOldSaveKept("this is not a zip archive at all, just some text");
    // Empty input is not the same as an archive without entries, which still has an end record and
    // extracts successfully.
    ExpectOldSaveKept("");
}

// A deflated archive of the named contents.
std::string DeflatedZip(const std::vector<std::pair<std::string, std::string>>& entries)
{
    wxMemoryOutputStream stream;
    {
        wxZipOutputStream zip(stream, -1, wxConvUTF8);
        for (const auto& [name, content] : entries) {
            auto* entry = new wxZipEntry(wxString::FromUTF8(name));
            // Small contents may be stored all the same, which does not matter to the tests that
            // use them; the bomb is large enough to be deflated.
            entry->SetMethod(wxZIP_METHOD_DEFLATE);
            zip.PutNextEntry(entry);
            zip.Write(content.data(), content.size());
        }
        zip.Close();
    }
    return StreamBytes(stream);
}

// Entries in each other's way are a damaged archive, not a full disk.
TEST_F(DamagedArchiveTest, EntriesInEachOthersWay)
{
    // Both orders are tried because they collide at different steps: first a folder is needed
    // where a file is, then a file where a folder is.
    ExpectOldSaveKept(DeflatedZip({{"a", "a file"}, {"a/b.sav", "needs a as its folder"}}));
    ExpectOldSaveKept(DeflatedZip({{"a/b.sav", "makes a a folder"}, {"a", "a file where the folder is"}}));
}

// Archives that unpack to more than the budget: refused, the old save kept.
class ArchiveBudgetTest : public DamagedArchiveTest {
protected:
    void ExpectRefused(const std::string& archive, const ExtractBudget& budget)
    {
        wxMemoryInputStream stream(archive.data(), archive.size());
        EXPECT_FALSE(ExtractArchive(stream, Restored(), budget));
        EXPECT_EQ(LastErrorCode, 0x58);
        EXPECT_EQ(ReadTree(Restored()), (FileTree{{wxS("old.sav"), "the player's data"}}));
        EXPECT_EQ(RootEntries(), (std::vector<wxString>{wxS("restored"), wxS("save")}));
    }
};

TEST_F(ArchiveBudgetTest, MoreEntriesThanTheBudget)
{
    const std::string archive = ArchiveBytes(Save()); // six files
    // A limit of 1 GiB keeps the byte budget out of play, so the count decides: six entries fail
    // against 5 and pass against 6, which makes the limit inclusive.
    ExpectRefused(archive, ExtractBudget{std::uint64_t(1) << 30, 5});
    // The accepted run comes last because it replaces the old save that ExpectRefused looks for.
    wxMemoryInputStream stream(archive.data(), archive.size());
    EXPECT_TRUE(ExtractArchive(stream, Restored(), ExtractBudget{std::uint64_t(1) << 30, 6}));
}

TEST_F(ArchiveBudgetTest, MoreBytesThanTheBudget)
{
    const std::string archive = ArchiveBytes(Save()); // 70,000 bytes and a few
    // No single file is larger than 70,000 bytes; only together do they pass it, so the budget has
    // to apply to the running total.
    ExpectRefused(archive, ExtractBudget{70000, 100});
}

// A bomb that announces a small size in its directory but unpacks to more:
// the extraction stops at the budget.
TEST_F(ArchiveBudgetTest, ABombThatUnderstatesItsSize)
{
    std::string archive = DeflatedZip({{"bomb.bin", std::string(200000, '\0')}});
    // The size at offset 24 of the central directory record is set to 0x64, or 100. A check of
    // announced sizes alone would let that pass a budget of 100,000, although the data unpacks to
    // 200,000 bytes.
    ASSERT_LT(archive.size(), 2000u) << "zeros compress well";
    // Every size field of the entry says 100 bytes.
    for (std::size_t at = 0; (at = archive.find("PK\x01\x02", at)) != std::string::npos; at += 4)
        archive.replace(at + 24, 4, std::string("\x64\0\0\0", 4));
    ExpectRefused(archive, ExtractBudget{100000, 100});
}

// Appends value with its lowest byte first: 0x04034b50 in 4 bytes becomes 50 4b 03 04. A zero with
// a summed width fills several adjacent fields at once. The test for i < 4 also avoids shifting a
// 32-bit value by 32 or more.
void PutLittle(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += char(i < 4 ? (value >> (8 * i)) & 0xff : 0); // wider fields are zeros
}

// A well-formed archive of count empty stored files, laid out by hand (the
// toolkit's writer slows down with thousands of entries).
std::string ArchiveOfEmptyFiles(std::uint32_t count)
{
    std::string local;
    std::string central;
    for (std::uint32_t n = 0; n < count; ++n) {
        const std::string name = "f" + std::to_string(n);
        // Taken before the header is appended, so it is where this entry starts. The header of f0
        // takes 30 + 2 bytes, which puts f1 at offset 32.
        const std::uint32_t offset = std::uint32_t(local.size());
        PutLittle(local, 0x04034b50, 4);
        PutLittle(local, 10, 2);           // version needed
        PutLittle(local, 0, 2 + 2 + 4);    // flags, stored, time and date
        // The CRC-32 of no data is 0, so zeros are correct here for an empty file.
        PutLittle(local, 0, 4 + 4 + 4);    // CRC, sizes
        PutLittle(local, std::uint32_t(name.size()), 2);
        PutLittle(local, 0, 2);
        local += name;
        PutLittle(central, 0x02014b50, 4);
        PutLittle(central, 20, 2);
        PutLittle(central, 10, 2);
        PutLittle(central, 0, 2 + 2 + 4 + 4 + 4 + 4);
        PutLittle(central, std::uint32_t(name.size()), 2);
        PutLittle(central, 0, 2 + 2 + 2 + 2 + 4);
        PutLittle(central, offset, 4);
        central += name;
    }
    // The local headers come first, so the offsets recorded above hold for the whole archive and
    // local.size() is where the central directory starts.
    std::string archive = local + central;
    PutLittle(archive, 0x06054b50, 4);
    PutLittle(archive, 0, 2 + 2);
    // The count field has 16 bits, enough for the 10,001 entries used here; a count above 65,535
    // would wrap.
    PutLittle(archive, count & 0xffff, 2);
    PutLittle(archive, count & 0xffff, 2);
    PutLittle(archive, std::uint32_t(central.size()), 4);
    PutLittle(archive, std::uint32_t(local.size()), 4);
    PutLittle(archive, 0, 2);
    return archive;
}

// The default budget: 10,000 entries.
TEST_F(ArchiveBudgetTest, TheDefaultBudgetTakesTenThousandEntriesNotOneMore)
{
    ExpectRefused(ArchiveOfEmptyFiles(10001), ExtractBudget());
    const std::string archive = ArchiveOfEmptyFiles(10000);
    wxMemoryInputStream stream(archive.data(), archive.size());
    EXPECT_TRUE(ExtractArchive(stream, Restored()));
    // Exactly 10,000 also shows that old.sav is gone, since it would make one more.
    EXPECT_EQ(ReadTree(Restored()).size(), 10000u);
}

} // namespace
