// The eight save numbers and the save package, with a registry root and save
// folders in temporary folders.

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/mstream.h>

#include "common/folders.h"
#include "common/lasterror.h"
#include "common/servicedocument.h"
#include "gamedata/savearchive.h"
#include "gamedata/savedata.h"
#include "tests/gamedata/saveenvironment.h"

namespace {

// The fixture, and with it the registry root in m_environment, is built anew for each test, so
// numbers written by one test cannot show up in another.
class SaveNumbersTest : public ::testing::Test {
protected:
    // The last-error record outlives a single test. Clearing it means that a code found later was
    // set by this test, and that a 0 means the call left the record alone.
    void SetUp() override { SetLastErrorInfo(0, wxEmptyString); }

    SaveEnvironment m_environment;
};

TEST_F(SaveNumbersTest, ReadsTheEightNumbersWithoutTrailingComma)
{
    SaveEnvironment::SetEightNumbers(0);
    // The leftover text shows that a read replaces the caller's string instead of adding to it.
    wxString numbers = wxS("stale");
    ASSERT_TRUE(ReadSaveNumbers(numbers));
    EXPECT_EQ(numbers, wxS("0,1,2,3,4,5,6,7"));
}

TEST_F(SaveNumbersTest, ReadsNumbersAsUnsigned32Bit)
{
    SaveEnvironment::SetEightNumbers(0);
    SaveEnvironment::SetSaveNumber(1, 12);
    // 4294967295 is the largest unsigned 32-bit number. Read as signed it would come out as -1.
    SaveEnvironment::SetSaveNumber(7, 4294967295u);
    wxString numbers;
    ASSERT_TRUE(ReadSaveNumbers(numbers));
    EXPECT_EQ(numbers, wxS("0,12,2,3,4,5,6,4294967295"));
}

// One way to spoil a save key. breakKey gets the key's full path, and code is what reading,
// packing and building the upload request must all record for it.
struct BrokenNumberCase {
    const char* label;
    void (*breakKey)(const std::wstring& keyPath);
    int code;
};

// A missing key has a code of its own, 0x5b. A key whose number is absent and one whose value is
// the text "3" share 0x5c, since neither yields a number.
const BrokenNumberCase kBrokenNumberCases[] = {
    {"key_missing", [](const std::wstring& key) { platform::RegistryKey(key).Delete(); }, 0x5b},
    {"value_missing", [](const std::wstring& key) { platform::RegistryKey(key).DeleteValue(L"value"); }, 0x5c},
    {"value_is_text", [](const std::wstring& key) { platform::RegistryKey(key).SetText(L"value", L"3"); }, 0x5c},
};

// GoogleTest finds this overload by the argument's type and prints the label instead of the raw
// bytes of the struct.
void PrintTo(const BrokenNumberCase& c, std::ostream* os) { *os << c.label; }

class BrokenNumberTest : public SaveNumbersTest, public ::testing::WithParamInterface<BrokenNumberCase> {};

TEST_P(BrokenNumberTest, ReadFailsWithItsCode)
{
    SaveEnvironment::SetEightNumbers(0);
    // Save3 lies between intact numbers, so a result that kept the part read so far, such as
    // "0,1,2", would fail the check for an empty string below.
    GetParam().breakKey(SaveEnvironment::SaveKeyPath(3));
    wxString numbers = wxS("stale");
    EXPECT_FALSE(ReadSaveNumbers(numbers));
    EXPECT_EQ(LastErrorCode, GetParam().code);
    EXPECT_TRUE(numbers.empty());
}

TEST_P(BrokenNumberTest, PackFailsWithItsCodeAndAnEmptyPackage)
{
    SaveEnvironment::SetEightNumbers(0);
    GetParam().breakKey(SaveEnvironment::SaveKeyPath(3));
    // The folder exists and is empty, so the failure can only come from the numbers. A missing
    // folder would give 0x5a instead.
    const TempFolder save;
    SavePackage package{1, 2, 3};
    EXPECT_FALSE(PackSaveData(save.Path(), package));
    EXPECT_EQ(LastErrorCode, GetParam().code);
    EXPECT_TRUE(package.empty());
}

// The instantiation also covers the BrokenNumberTest case further down the file, because
// GoogleTest pairs tests with their values when it registers them at run time.
INSTANTIATE_TEST_SUITE_P(Keys, BrokenNumberTest, ::testing::ValuesIn(kBrokenNumberCases),
                         [](const auto& info) { return std::string(info.param.label); });

// One text for WriteSaveNumbers with the state it must leave. The numbers list may be short; the
// test fills the rest with -1.
struct WriteCase {
    const char* text;
    bool result;
    int code;                           // the record after the call (0: untouched)
    std::vector<std::int64_t> numbers;  // Save0, Save1, ... afterwards; -1: no number
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class WriteNumbersTest : public SaveNumbersTest, public ::testing::WithParamInterface<WriteCase> {};

// A failure does not undo earlier pieces: for "1,x,3" Save0 becomes 1, "x" fails with 0x5e, and
// Save1 onwards stay without a number.
TEST_P(WriteNumbersTest, WritesPiecesUntilTheEndOrAnEmptyPiece)
{
    const WriteCase& c = GetParam();
    EXPECT_EQ(WriteSaveNumbers(wxString::FromUTF8(c.text)), c.result);
    EXPECT_EQ(LastErrorCode, c.code);
    std::vector<std::int64_t> numbers;
    // Ten keys are read although the game has eight, because the writer itself sets no such limit:
    // nine pieces reach Save8, and Save9 must stay missing.
    for (int n = 0; n < 10; ++n)
        numbers.push_back(SaveEnvironment::SaveNumber(n));
    std::vector<std::int64_t> expected = c.numbers;
    expected.resize(10, -1);
    EXPECT_EQ(numbers, expected);
}

// An empty piece ends the writing. That is a success after at least one number ("1,,2" writes only
// Save0) and a failure when it comes first (",1"). A piece may hold plain decimal digits only, so
// signs, blanks, "0x10" and the full-width digit are refused, as is 4294967296, one past the
// 32-bit range.
const WriteCase kWriteCases[] = {
    {"0,12,0,0,0,0,0,3", true, 0, {0, 12, 0, 0, 0, 0, 0, 3}},
    {"1,,2", true, 0, {1}},
    {"5,6,", true, 0, {5, 6}},
    {"1,2,3,4,5,6,7,8,9", true, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"4294967295", true, 0, {4294967295}},
    {"007", true, 0, {7}},
    {"", false, 0x5e, {}},
    {",1", false, 0x5e, {}},
    {"1,x,3", false, 0x5e, {1}},
    {"4294967296", false, 0x5e, {}},
    {"-1", false, 0x5e, {}},
    {"+1", false, 0x5e, {}},
    {" 1", false, 0x5e, {}},
    {"1 ", false, 0x5e, {}},
    {"0x10", false, 0x5e, {}},
    {"１", false, 0x5e, {}},
};

// No name generator here, because test names may hold only letters, digits and underscores. The
// cases are numbered, and PrintTo shows the text.
INSTANTIATE_TEST_SUITE_P(Texts, WriteNumbersTest, ::testing::ValuesIn(kWriteCases));

TEST_F(SaveNumbersTest, KeyThatCannotBeCreatedFailsWith0x5d)
{
#ifdef _WIN32
    GTEST_SKIP() << "makes the failure with a file in the Linux store's registry folder";
#endif
    // A file where the key's parent folder belongs keeps the key from being made.
    ASSERT_TRUE(WriteTestFile(m_environment.InRegistry(wxS("software")), "in the way"));
    // 0x5d stands for a key that could not be made, which keeps it apart from 0x5f, where the key
    // is there but its number cannot be stored.
    EXPECT_FALSE(WriteSaveNumbers(wxS("1,2")));
    EXPECT_EQ(LastErrorCode, 0x5d);
}

TEST_F(SaveNumbersTest, NumberThatCannotBeWrittenFailsWith0x5f)
{
#ifdef _WIN32
    GTEST_SKIP() << "makes the failure with a folder in the Linux store's registry folder";
#endif
    // On disk the key is the folder save0 and its number the file value.v inside it. With the key
    // made first, only the number is left to fail.
    ASSERT_TRUE(platform::RegistryKey(SaveEnvironment::SaveKeyPath(0)).Create());
    // The value's file name taken by a folder: the key opens, the write fails.
    ASSERT_TRUE(wxFileName::Mkdir(m_environment.InRegistry(wxS("software/tarnholme/veltra/save0/value.v")),
                                  0777, wxPATH_MKDIR_FULL));
    EXPECT_FALSE(WriteSaveNumbers(wxS("1")));
    EXPECT_EQ(LastErrorCode, 0x5f);
}

// ---------------------------------------------------------------------------
// The package

std::string RandomBytes(std::size_t size, unsigned variant)
{
    // The seed is fixed and the generator's sequence is laid down by the C++ standard, so a
    // variant gives the same bytes on each run. Such bytes hardly compress, which keeps the
    // archive of 70000 of them above 65535 bytes.
    std::mt19937 generator(variant);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = char(generator());
    return bytes;
}

// Save() only names a folder and does not create it. Tests that need it make it themselves, and
// the missing-folder tests rely on its absence.
class SavePackageTest : public SaveNumbersTest {
protected:
    wxString Save() const { return m_folders / wxS("save"); }

    struct Unpacked {
        std::string data;
        wxString regKey;
    };
    // Uses EXPECT checks because an ASSERT needs a function that returns void. After a failed
    // parse the caller therefore goes on with empty fields.
    static Unpacked Unpack(const SavePackage& package)
    {
        Unpacked unpacked;
        ReplyDocument document;
        EXPECT_TRUE(document.Parse(package.data(), package.size()));
        EXPECT_TRUE(document.GetBytes("data", unpacked.data));
        EXPECT_TRUE(document.GetText("reg_key", unpacked.regKey));
        return unpacked;
    }

    TempFolder m_folders;
};

// Archives of 22 bytes (no entries), of a few hundred and of more than 65535
// bytes take the three sizes of string header.
const FileTree kPackageTrees[] = {
    {},
    {{wxString::FromUTF8("セーブ/slot1.sav"), "small"}},
    {{wxS("big.bin"), RandomBytes(70000, 1)}, {wxS("text.txt"), std::string(5000, 'a')}},
};

class PackageLayoutTest : public SavePackageTest, public ::testing::WithParamInterface<FileTree> {};

TEST_P(PackageLayoutTest, PackageIsTheDocumentOfArchiveAndNumbers)
{
    SaveEnvironment::SetEightNumbers(0);
    // The first tree has no files, so WriteTree alone may leave no folder behind, and packing
    // would then fail with 0x5a.
    ASSERT_TRUE(wxFileName::Mkdir(Save(), 0777, wxPATH_MKDIR_FULL));
    WriteTree(Save(), GetParam());

    SavePackage package;
    ASSERT_TRUE(PackSaveData(Save(), package));

    const Unpacked unpacked = Unpack(package);
    EXPECT_EQ(unpacked.regKey, wxS("0,1,2,3,4,5,6,7"));
    // Rebuilding the document from the archive just unpacked pins the field order (reg_key, then
    // data) and the header bytes. It says nothing about what the archive holds; extracting it
    // below does.
    RequestDocument expected;
    expected.AddText("reg_key", wxS("0,1,2,3,4,5,6,7"));
    expected.AddBytes("data", unpacked.data.data(), unpacked.data.size());
    EXPECT_EQ(package, expected.Pack());

    const TempFolder restored;
    wxMemoryInputStream archive(unpacked.data.data(), unpacked.data.size());
    ASSERT_TRUE(ExtractArchive(archive, restored / wxS("save")));
    EXPECT_EQ(ReadTree(restored / wxS("save")), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Sizes, PackageLayoutTest, ::testing::ValuesIn(kPackageTrees));

// The upload request laid out in place is the request document of the
// package, its digest and the session key, for every size of string header
// (packages of a few hundred bytes and over 65535, keys of 0, 31, 32 and
// 65536 bytes).
struct UploadRequestCase {
    // The lengths sit at the edges of the string headers: 31 is the longest that fits the one-byte
    // header, 32 needs a 16-bit length, and 65536 is the first beyond 16 bits.
    const char* label;
    FileTree tree;
    std::size_t keyLength;
};

void PrintTo(const UploadRequestCase& c, std::ostream* os) { *os << c.label; }

// Copies entries of kPackageTrees while globals are being set up. That works because globals of
// one source file are initialized from top to bottom, so this array has to stay below that one.
const UploadRequestCase kUploadRequestCases[] = {
    {"small_package_usual_key", kPackageTrees[1], 32},
    {"small_package_empty_key", kPackageTrees[1], 0},
    {"large_package_short_key", kPackageTrees[2], 31},
    {"no_entries_long_key", kPackageTrees[0], 65536},
};

class UploadRequestLayoutTest : public SavePackageTest, public ::testing::WithParamInterface<UploadRequestCase> {};

TEST_P(UploadRequestLayoutTest, RequestIsTheDocumentOfPackageDigestAndKey)
{
    SaveEnvironment::SetEightNumbers(20);
    ASSERT_TRUE(wxFileName::Mkdir(Save(), 0777, wxPATH_MKDIR_FULL));
    WriteTree(Save(), GetParam().tree);
    // This constructor repeats the character, so a length of 0 gives an empty key.
    const wxString key(wxS('k'), GetParam().keyLength);

    wxMemoryBuffer request;
    ASSERT_TRUE(PackSaveUploadRequest(Save(), key, request));

    const auto* bytes = static_cast<const std::uint8_t*>(request.GetData());
    ReplyDocument document;
    ASSERT_TRUE(document.Parse(bytes, request.GetDataLen()));
    std::string body;
    ASSERT_TRUE(document.GetBytes("body", body));
    // The package is taken out of the request instead of being packed a second time, so the
    // comparison does not depend on two packings giving equal bytes.
    const SavePackage package(body.begin(), body.end());
    wxString digest;
    GetMD5String(package.data(), package.size(), digest);
    RequestDocument expected;
    // The byte comparison fixes the order session_key, body, md5; a request with the same fields
    // in another order would fail it.
    expected.AddText("session_key", key);
    expected.AddBytes("body", package.data(), package.size());
    expected.AddText("md5", digest);
    EXPECT_EQ(SavePackage(bytes, bytes + request.GetDataLen()), expected.Pack());

    // The body is a package as PackSaveData makes it.
    const Unpacked unpacked = Unpack(package);
    EXPECT_EQ(unpacked.regKey, wxS("20,21,22,23,24,25,26,27"));
    RequestDocument expectedPackage;
    expectedPackage.AddText("reg_key", unpacked.regKey);
    expectedPackage.AddBytes("data", unpacked.data.data(), unpacked.data.size());
    EXPECT_EQ(package, expectedPackage.Pack());
    const TempFolder restored;
    wxMemoryInputStream archive(unpacked.data.data(), unpacked.data.size());
    ASSERT_TRUE(ExtractArchive(archive, restored / wxS("save")));
    EXPECT_EQ(ReadTree(restored / wxS("save")), GetParam().tree);
}

INSTANTIATE_TEST_SUITE_P(Sizes, UploadRequestLayoutTest, ::testing::ValuesIn(kUploadRequestCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_P(BrokenNumberTest, UploadRequestFailsWithItsCodeAndStaysEmpty)
{
    SaveEnvironment::SetEightNumbers(0);
    GetParam().breakKey(SaveEnvironment::SaveKeyPath(3));
    const TempFolder save;
    wxMemoryBuffer request;
    // A byte already in the buffer shows that a failure empties it and does not merely add
    // nothing.
    request.AppendByte('x');
    EXPECT_FALSE(PackSaveUploadRequest(save.Path(), wxS("key"), request));
    EXPECT_EQ(LastErrorCode, GetParam().code);
    EXPECT_EQ(request.GetDataLen(), 0u);
}

TEST_F(SavePackageTest, UploadRequestOfAMissingFolderFailsWith0x5a)
{
    SaveEnvironment::SetEightNumbers(0);
    wxMemoryBuffer request;
    EXPECT_FALSE(PackSaveUploadRequest(Save(), wxS("key"), request));
    EXPECT_EQ(LastErrorCode, 0x5a);
    EXPECT_EQ(request.GetDataLen(), 0u);
}

TEST_F(SavePackageTest, RestoreBringsBackNumbersAndFiles)
{
    const FileTree tree = {
        {wxString::FromUTF8("セーブ/データ01.sav"), "slot"},
        {wxS("empty.bin"), ""},
        {wxS("a/b/deep.txt"), "deep"},
    };
    SaveEnvironment::SetEightNumbers(100);
    WriteTree(Save(), tree);
    SavePackage package;
    ASSERT_TRUE(PackSaveData(Save(), package));

    // Numbers and files are both changed after packing, so what is found after the restore must
    // come from the package. other.sav must be gone, since ReadTree has to match the packed tree
    // exactly.
    SaveEnvironment::SetEightNumbers(0);
    ASSERT_TRUE(wxFileName::Rmdir(Save(), wxPATH_RMDIR_RECURSIVE));
    WriteTree(Save(), {{wxS("other.sav"), "replaced"}});

    // The trailing separator is deliberate input: the target must be the same folder with or
    // without it.
    ASSERT_TRUE(RestoreSaveData(Save() + wxFILE_SEP_PATH, package));

    EXPECT_EQ(ReadTree(Save()), tree);
    wxString numbers;
    ASSERT_TRUE(ReadSaveNumbers(numbers));
    EXPECT_EQ(numbers, wxS("100,101,102,103,104,105,106,107"));
}

TEST_F(SavePackageTest, MissingSaveFolderFailsWith0x5a)
{
    SaveEnvironment::SetEightNumbers(0);
    SavePackage package{1};
    EXPECT_FALSE(PackSaveData(Save(), package));
    EXPECT_EQ(LastErrorCode, 0x5a);
    EXPECT_TRUE(package.empty());
}

// Packages a service could send. "damaged" carries an archive cut short.
// Nothing is written for any of them: the numbers follow the folder.
struct RestoreFailureCase {
    // A package described by the fields it carries. regKey is not used when hasRegKey is false,
    // nor damagedData when hasData is false.
    const char* label;
    bool hasRegKey;
    const char* regKey;
    bool hasData;
    bool damagedData;
    int code;
};

void PrintTo(const RestoreFailureCase& c, std::ostream* os) { *os << c.label; }

class RestoreFailureTest : public SavePackageTest, public ::testing::WithParamInterface<RestoreFailureCase> {};

TEST_P(RestoreFailureTest, FailsWithItsCodeAndKeepsTheSaveFolder)
{
    const RestoreFailureCase& c = GetParam();
    WriteTree(Save(), {{wxS("new.sav"), "from the service"}});
    SaveEnvironment::SetEightNumbers(50);
    SavePackage good;
    ASSERT_TRUE(PackSaveData(Save(), good));
    std::string archive = Unpack(good).data;
    // An archive with one file is longer than the 22 bytes of an empty one, so the cut takes away
    // its end but leaves bytes to read.
    if (c.damagedData)
        archive.resize(archive.size() - 10);

    ASSERT_TRUE(wxFileName::Rmdir(Save(), wxPATH_RMDIR_RECURSIVE));
    WriteTree(Save(), {{wxS("old.sav"), "the player's"}});
    SaveEnvironment::SetEightNumbers(0);

    // Built field by field, because PackSaveData has no way to leave out a field or carry a bad
    // number list.
    RequestDocument document;
    if (c.hasRegKey)
        document.AddText("reg_key", wxString::FromUTF8(c.regKey));
    if (c.hasData)
        document.AddBytes("data", archive.data(), archive.size());
    const SavePackage package = document.Pack();

    EXPECT_FALSE(RestoreSaveData(Save(), package));
    EXPECT_EQ(LastErrorCode, c.code);
    EXPECT_EQ(ReadTree(Save()), (FileTree{{wxS("old.sav"), "the player's"}}));
    // Save0 stays 0 even for "50,x". WriteSaveNumbers alone would have stored the 50 before it
    // failed on the second piece.
    EXPECT_EQ(SaveEnvironment::SaveNumber(0), 0);
    EXPECT_FALSE(SaveEnvironment::SaveKeyExists(8)) << "never more keys than the game has";
}

// Too many numbers are refused as a malformed package (0x58), although each is valid by itself; a
// piece that is no number keeps the writer's code 0x5e.
const RestoreFailureCase kRestoreFailureCases[] = {
    {"no_reg_key", false, "", true, false, 0x59},
    {"no_data", true, "50,51,52,53,54,55,56,57", false, false, 0x59},
    {"bad_number", true, "50,x", true, false, 0x5e},
    {"damaged_archive", true, "50,51,52,53,54,55,56,57", true, true, 0x58},
    {"nine_numbers", true, "50,51,52,53,54,55,56,57,58", true, false, 0x58},
    {"many_numbers", true, "50,51,52,53,54,55,56,57,58,59,60,61,62,63,64,65", true, false, 0x58},
};

INSTANTIATE_TEST_SUITE_P(Packages, RestoreFailureTest, ::testing::ValuesIn(kRestoreFailureCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(SavePackageTest, RestoreOfBytesThatAreNotOneDocumentFailsWith0x58)
{
    const std::vector<SavePackage> packages = {{}, {0x81, 0xa4, 'd'}, {0x80, 0x00}, {'{', '}'}};
    for (const SavePackage& package : packages) {
        // Reset for each package, so that a code left by the one before cannot satisfy the check.
        SetLastErrorInfo(0, wxEmptyString);
        EXPECT_FALSE(RestoreSaveData(Save(), package));
        EXPECT_EQ(LastErrorCode, 0x58);
    }
}

} // namespace
