// Registry keys and values: the contract of platform/registry.h, checked
// against the folder store on POSIX and the real registry on Windows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/support/testhome.h"

#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

using platform::RegistryKey;
using platform::RegistryRoot;
using platform::RegistryValueType;

namespace {

// Each test works in a key of its own, under registry roots in a temporary
// folder (POSIX) or under a throw-away key of the real registry (Windows).
class RegistryTest : public ::testing::Test {
protected:
    // The test home's registry roots, under names the tests look for.
    void SetUp() override
    {
        // Both variables must be set before the test touches its first key. The folder store looks
        // them up on every call, so nothing from an earlier test's home is carried over.
        test_support::SetEnvironment("VELTRA_REGISTRY_HKCU", m_home.Utf8("hkcu"));
        test_support::SetEnvironment("VELTRA_REGISTRY_HKLM", m_home.Utf8("hklm"));
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's own name ends the path, so tests do not see each other's values. Some POSIX
        // tests spell this name out in lower case as a folder, for example
        // "damagedvaluefilereadsasabsent", so renaming such a test means changing its path too.
        m_base = L"HKEY_CURRENT_USER\\SOFTWARE\\VeltraPlatformTests\\" + Widen(info->name());
    }

    // Deletes the parent of all the test keys, subkeys included. The result is ignored because a
    // test that writes nothing leaves no key to delete, and Delete then returns false. m_home
    // still exists here, as members are destroyed after TearDown.
    void TearDown() override { RegistryKey(L"HKCU\\SOFTWARE\\VeltraPlatformTests").Delete(); }

    // Copies each char to one wchar_t, which is right for ASCII only. Test names are C++
    // identifiers, so that is enough here.
    static std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

    // Gives a path below the test's key: Key(L"A\\B") is m_base plus "\A\B". The empty case is
    // separate so that no backslash is left at the end.
    std::wstring Key(const std::wstring& relative = L"") const
    {
        return relative.empty() ? m_base : m_base + L"\\" + relative;
    }

    test_support::TestHome m_home;
    std::wstring m_base;
};

// One path and what parsing it must give. In rows with valid false, root and subKey are fillers
// that are not compared.
struct PathCase {
    const wchar_t* path;
    bool valid;
    RegistryRoot root;
    const wchar_t* subKey;
};

TEST(RegistryPathTest, ParsesRootsAndRefusesEscapes)
{
    // The rows fix these rules: root names match in any letter case, one backslash at the end is
    // dropped, and a doubled backslash is refused wherever it stands. The components "." and ".."
    // are refused too, while "/" is an ordinary character, so "a b\c/d" has two components.
    const PathCase cases[] = {
        {L"HKEY_CURRENT_USER\\SOFTWARE\\TARNHOLME\\Veltra\\", true, RegistryRoot::CurrentUser, L"SOFTWARE\\TARNHOLME\\Veltra"},
        {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\TARNHOLME\\Veltra", true, RegistryRoot::LocalMachine, L"SOFTWARE\\TARNHOLME\\Veltra"},
        {L"HKCU\\A", true, RegistryRoot::CurrentUser, L"A"},
        {L"hklm\\A\\b", true, RegistryRoot::LocalMachine, L"A\\b"},
        {L"Hkey_Current_User", true, RegistryRoot::CurrentUser, L""},
        {L"HKCU\\", true, RegistryRoot::CurrentUser, L""},
        {L"HKCU\\a b\\c/d", true, RegistryRoot::CurrentUser, L"a b\\c/d"},
        {L"HKEY_CLASSES_ROOT\\A", false, RegistryRoot::CurrentUser, L""},
        {L"HKCUX\\A", false, RegistryRoot::CurrentUser, L""},
        {L"", false, RegistryRoot::CurrentUser, L""},
        {L"\\HKCU\\A", false, RegistryRoot::CurrentUser, L""},
        {L"HKCU\\\\", false, RegistryRoot::CurrentUser, L""},
        {L"HKCU\\A\\\\B", false, RegistryRoot::CurrentUser, L""},
        {L"HKCU\\A\\\\", false, RegistryRoot::CurrentUser, L""},
        {L"HKCU\\..", false, RegistryRoot::CurrentUser, L""},
        {L"HKCU\\A\\..\\..\\B", false, RegistryRoot::CurrentUser, L""},
        {L"HKCU\\.\\A", false, RegistryRoot::CurrentUser, L""},
    };
    for (const PathCase& c : cases) {
        // The outputs start with values that would give a lazy parser away: a CurrentUser row
        // fails if root is not written, and "untouched" has to survive a refused path.
        RegistryRoot root = RegistryRoot::LocalMachine;
        std::wstring subKey = L"untouched";
        const bool valid = platform::ParseRegistryPath(c.path, root, subKey);
        // Narrows the path one character at a time for the failure message, which works because
        // the paths in the table are plain ASCII.
        std::string shown(c.path, c.path + std::wcslen(c.path));
        EXPECT_EQ(valid, c.valid) << shown;
        // The outputs are compared only if parsing succeeded as expected. A wrong verdict has
        // already been reported above, and a wrongly refused row still goes through the check that
        // subKey was left alone.
        if (c.valid && valid) {
            EXPECT_EQ(root, c.root) << shown;
            EXPECT_EQ(subKey, c.subKey) << shown;
        } else if (!valid) {
            EXPECT_EQ(subKey, L"untouched") << shown;
        }
    }
}

TEST_F(RegistryTest, TextValuesRoundTrip)
{
    RegistryKey key(Key());
    // The newline matters for the folder store, whose value files separate their leading fields by
    // newlines: a line break within the text must not end the value. The long text rules out a
    // small fixed buffer.
    const std::wstring texts[] = {L"", L"1.0.3", L"\u65e5\u672c\u8a9e\u30c6\u30ad\u30b9\u30c8", L"line\nbreak",
                                  std::wstring(5000, L'x')};
    for (const std::wstring& text : texts) {
        // The same value name is used for each text, so every pass after the first also replaces
        // an older value. "stale" below shows that reading the empty text really clears the
        // output.
        ASSERT_TRUE(key.SetText(L"Text", text));
        std::wstring read = L"stale";
        ASSERT_TRUE(key.QueryText(L"Text", read));
        EXPECT_EQ(read, text);
        EXPECT_EQ(key.GetValueType(L"Text"), RegistryValueType::Text);
    }
}

TEST_F(RegistryTest, NumberValuesRoundTrip)
{
    RegistryKey key(Key());
    // The numbers from 0x80000000 up would turn negative in a signed 32-bit type, so they catch a
    // store that formats or parses them as signed.
    for (const std::uint32_t number : {0u, 1u, 123456789u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        ASSERT_TRUE(key.SetNumber(L"Number", number));
        // Starts the output at a value that is certain to be wrong. For 0xFFFFFFFF the unsigned
        // addition wraps to 0, which still differs.
        std::uint32_t read = number + 1;
        ASSERT_TRUE(key.QueryNumber(L"Number", read));
        EXPECT_EQ(read, number);
        EXPECT_EQ(key.GetValueType(L"Number"), RegistryValueType::Number);
    }
}

TEST_F(RegistryTest, BinaryValuesRoundTrip)
{
    RegistryKey key(Key());
    // The fill below gives 3, 10, 17 and so on modulo 256. As 7 is odd, each run of 256 bytes
    // holds every byte value once, so a misplaced or dropped byte shows.
    std::vector<std::uint8_t> large(200000);
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // The empty vector may pass a null pointer with size 0, which must be stored as an empty value
    // and not refused. The short row has zero, CR and LF bytes, which a text-minded store would
    // cut or convert.
    const std::vector<std::uint8_t> values[] = {{}, {0x00}, {0x00, 0x0A, 0xFF, 0x0D, 0x0A, 0x00}, large};
    for (const auto& bytes : values) {
        ASSERT_TRUE(key.SetBinary(L"value", bytes.data(), bytes.size()));
        // The one byte placed here has to disappear when the empty value is read, so the query
        // must replace the vector and not append to it.
        std::vector<std::uint8_t> read{0x42};
        ASSERT_TRUE(key.QueryBinary(L"value", read));
        EXPECT_EQ(read, bytes);
        EXPECT_EQ(key.GetValueType(L"value"), RegistryValueType::Binary);
    }
}

TEST_F(RegistryTest, QueryOfAnotherTypeFailsAndLeavesOutput)
{
    RegistryKey key(Key());
    // The text is made of digits on purpose: the stored type decides whether a query succeeds, not
    // whether the content could be converted.
    ASSERT_TRUE(key.SetText(L"Text", L"12"));
    ASSERT_TRUE(key.SetNumber(L"Number", 12));
    std::uint32_t number = 7;
    std::vector<std::uint8_t> bytes{1, 2};
    std::wstring text = L"kept";
    EXPECT_FALSE(key.QueryNumber(L"Text", number));
    EXPECT_FALSE(key.QueryBinary(L"Text", bytes));
    EXPECT_FALSE(key.QueryText(L"Number", text));
    EXPECT_EQ(number, 7u);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(text, L"kept");
}

TEST_F(RegistryTest, MissingKeyAndValueReadAsAbsent)
{
    RegistryKey missingKey(Key(L"Nowhere"));
    EXPECT_TRUE(missingKey.IsValidPath());
    EXPECT_FALSE(missingKey.Exists());
    std::wstring text = L"kept";
    EXPECT_FALSE(missingKey.QueryText(L"Version", text));
    EXPECT_EQ(text, L"kept");
    EXPECT_EQ(missingKey.GetValueType(L"Version"), RegistryValueType::None);
    EXPECT_TRUE(missingKey.GetValueNames().empty());
    // Deleting a key that is not there is a failure, so a true result means that something was
    // removed.
    EXPECT_FALSE(missingKey.Delete());
    EXPECT_FALSE(missingKey.Exists()) << "reading must not create the key";

    RegistryKey key(Key());
    // From here on the key exists but has no values, so the same calls now fail because of the
    // value and no longer because of the key.
    ASSERT_TRUE(key.Create());
    EXPECT_FALSE(key.HasValue(L"Version"));
    EXPECT_FALSE(key.QueryText(L"Version", text));
    EXPECT_FALSE(key.DeleteValue(L"Version"));
}

TEST_F(RegistryTest, CreateAndWriteMakeEveryParent)
{
    RegistryKey deep(Key(L"A\\B\\C"));
    ASSERT_TRUE(deep.Create());
    EXPECT_TRUE(deep.Exists());
    EXPECT_TRUE(RegistryKey(Key(L"A\\B")).Exists());
    EXPECT_TRUE(deep.Create()) << "creating an existing key succeeds";

    RegistryKey written(Key(L"X\\Y"));
    // Writes without calling Create first: setting a value makes the key and its missing parents
    // by itself.
    ASSERT_TRUE(written.SetNumber(L"value", 3));
    EXPECT_TRUE(RegistryKey(Key(L"X")).Exists());
    EXPECT_TRUE(written.Exists());
}

TEST_F(RegistryTest, DeleteRemovesValuesAndSubKeys)
{
    ASSERT_TRUE(RegistryKey(Key(L"Save0")).SetNumber(L"value", 1));
    // Save1 comes into being only as the parent of Deeper, so the deletion below has to go down
    // two levels to succeed.
    ASSERT_TRUE(RegistryKey(Key(L"Save1\\Deeper")).SetText(L"t", L"x"));
    RegistryKey key(Key());
    ASSERT_TRUE(key.SetText(L"Version", L"1"));
    ASSERT_TRUE(key.Delete());
    EXPECT_FALSE(key.Exists());
    EXPECT_FALSE(RegistryKey(Key(L"Save1\\Deeper")).Exists());
    EXPECT_FALSE(key.HasValue(L"Version"));
    EXPECT_TRUE(RegistryKey(L"HKCU\\SOFTWARE").Exists()) << "the parent stays";
}

TEST_F(RegistryTest, DeleteValueRemovesOnlyThatValue)
{
    RegistryKey key(Key());
    ASSERT_TRUE(key.SetText(L"Keep", L"k"));
    ASSERT_TRUE(key.SetText(L"Drop", L"d"));
    ASSERT_TRUE(key.DeleteValue(L"Drop"));
    EXPECT_FALSE(key.HasValue(L"Drop"));
    EXPECT_TRUE(key.HasValue(L"Keep"));
    EXPECT_EQ(key.GetValueNames(), std::vector<std::wstring>{L"Keep"});
}

TEST_F(RegistryTest, RootCannotBeDeleted)
{
    // The backslash at the end is dropped, which leaves a valid path with an empty subkey: the
    // root itself. The refusal must therefore come from Delete, not from the path check.
    RegistryKey root(L"HKEY_CURRENT_USER\\");
    EXPECT_FALSE(root.Delete());
    EXPECT_FALSE(root.LastError().empty());
}

TEST_F(RegistryTest, KeyAndValueNamesIgnoreLetterCase)
{
    ASSERT_TRUE(RegistryKey(Key(L"MixedCase\\Inner")).SetText(L"Version", L"2.0"));
    RegistryKey other(Key(L"mixedcase\\INNER"));
    EXPECT_TRUE(other.Exists());
    std::wstring text;
    ASSERT_TRUE(other.QueryText(L"VERSION", text));
    EXPECT_EQ(text, L"2.0");
    // Writing under another spelling has to replace the value first written as "Version". The
    // count of names below would be 2 if the store kept one value per spelling.
    ASSERT_TRUE(other.SetText(L"version", L"3.0"));
    ASSERT_TRUE(RegistryKey(Key(L"MIXEDCASE\\inner")).QueryText(L"Version", text));
    EXPECT_EQ(text, L"3.0");
    EXPECT_EQ(other.GetValueNames().size(), 1u) << "one value, whatever the case it is written with";
    ASSERT_TRUE(RegistryKey(Key(L"MIXEDCASE")).Delete());
    EXPECT_FALSE(other.Exists());
}

TEST_F(RegistryTest, ValueNamesAreListedAsWritten)
{
    RegistryKey key(Key());
    // The empty string is a value name like the others. "%41" is the percent form of "A" and must
    // come back as three characters, so a store that escapes names has to escape the percent sign
    // as well.
    const std::vector<std::wstring> names = {L"Version", L"AppKey", L"", L"\u540d\u524d", L"a.b", L"%41"};
    for (const std::wstring& name : names)
        ASSERT_TRUE(key.SetText(name, L"x"));
    std::vector<std::wstring> listed = key.GetValueNames();
    // Both lists are sorted because the order in which names are listed is not part of what is
    // tested.
    std::sort(listed.begin(), listed.end());
    std::vector<std::wstring> expected = names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
}

TEST_F(RegistryTest, InvalidPathsTouchNothing)
{
    for (const wchar_t* path : {L"HKCU\\SOFTWARE\\..\\..\\..\\escape", L"HKCU\\A\\\\B", L"HKEY_USERS\\A", L"HKCU\\.\\A"}) {
        RegistryKey key(path);
        EXPECT_FALSE(key.IsValidPath());
        EXPECT_FALSE(key.Create());
        EXPECT_FALSE(key.SetText(L"v", L"x"));
        EXPECT_FALSE(key.SetNumber(L"v", 1));
        EXPECT_FALSE(key.SetBinary(L"v", "x", 1));
        EXPECT_FALSE(key.Exists());
        EXPECT_FALSE(key.Delete());
        // Read after the whole row of refused calls, so this shows that a reason is reported but
        // not which call set it.
        EXPECT_FALSE(key.LastError().empty());
    }
#ifndef _WIN32
    EXPECT_FALSE(std::filesystem::exists(m_home.Folder() / "escape"));
    // Not even the root folder may appear: an invalid path has to be refused before anything is
    // made on disk.
    EXPECT_FALSE(std::filesystem::exists(m_home.Folder() / "hkcu"));
#endif
}

#ifndef _WIN32

TEST_F(RegistryTest, HostileNamesStayInsideTheKeyFolder)
{
    // These names would do harm or vanish if used directly as file names: they climb folders, are
    // absolute, end in the store's own ".v" or start like its temporary files. The last has an
    // explicit length of 6 so that the zero character inside the literal is kept.
    const std::wstring hostile[] = {L"..", L"../../escape", L"a/b", L"/etc/passwd", L".", L"\\", L".v", L"x.v",
                                    L".tmp-abc", L"%2E%2E", std::wstring(L"nul\0in", 6)};
    for (const std::wstring& name : hostile) {
        RegistryKey key(Key());
        ASSERT_TRUE(key.SetText(name, name));
        std::wstring read;
        ASSERT_TRUE(key.QueryText(name, read));
        // Names and texts end at the first zero character, so the last entry reads back as "nul".
        // For the others find gives npos and substr keeps the whole string.
        EXPECT_EQ(read, name.substr(0, name.find(L'\0')));
    }
    // As key names: everything that is not a separator, "." or "..".
    for (const wchar_t* component : {L"../../escape", L"a/b", L"/etc", L"..x", L".v", L"%2E%2E"}) {
        RegistryKey key(Key(component));
        ASSERT_TRUE(key.IsValidPath());
        ASSERT_TRUE(key.SetNumber(L"value", 1));
        EXPECT_TRUE(key.Exists());
    }
    // Each read above came right after its write and would not notice two names sharing one file.
    // The count does: it would fall below the number of names. The subkeys made in the loop above
    // must not be counted as values.
    EXPECT_EQ(RegistryKey(Key()).GetValueNames().size(), std::size(hostile));
    const std::filesystem::path keyRoot = m_home.Folder() / "hkcu" / "software" / "veltraplatformtests";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_home.Folder())) {
        const std::string path = entry.path().string();
        if (entry.is_regular_file()) {
            // rfind with position 0 tests for a prefix. The added "/" keeps a sibling folder whose
            // name merely begins the same way from passing.
            EXPECT_EQ(path.rfind(keyRoot.string() + "/", 0), 0u) << path;
        }
    }
    // Joining an absolute path to a folder with std::filesystem drops the folder, so an unescaped
    // "/etc/passwd" plus the ".v" ending would land here.
    EXPECT_FALSE(std::filesystem::exists("/etc/passwd.v"));
}

TEST_F(RegistryTest, LeftoverTemporaryFilesAreNotValues)
{
    RegistryKey key(Key());
    ASSERT_TRUE(key.SetText(L"Version", L"1"));
    const std::filesystem::path folder = m_home.Folder() / "hkcu" / "software" / "veltraplatformtests" /
                                         "leftovertemporaryfilesarenotvalues";
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    // Looks like the file of an interrupted write: the content begins like a real value, so it has
    // to be passed over by its name. The unnamed stream closes at the end of the statement, before
    // the names are listed.
    std::ofstream(folder / ".tmp-AbC123") << "veltra-registry-value 1\ntext\nGhost\nhalf";
    EXPECT_EQ(key.GetValueNames(), std::vector<std::wstring>{L"Version"});
}

TEST_F(RegistryTest, DamagedValueFileReadsAsAbsent)
{
    RegistryKey key(Key());
    ASSERT_TRUE(key.SetNumber(L"Number", 5));
    const std::filesystem::path file = m_home.Folder() / "hkcu" / "software" / "veltraplatformtests" /
                                       "damagedvaluefilereadsasabsent" / "number.v";
    ASSERT_TRUE(std::filesystem::exists(file));
    // In turn: an empty file, a first line with nothing after it, a number above the 32-bit limit
    // of 4294967295, an unknown type, and a wrong first line.
    for (const char* content : {"", "veltra-registry-value 1\n", "veltra-registry-value 1\nnumber\nNumber\n99999999999",
                                "veltra-registry-value 1\nfloat\nNumber\n1", "other\nnumber\nNumber\n1"}) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        std::uint32_t number = 1;
        EXPECT_FALSE(key.QueryNumber(L"Number", number)) << content;
        EXPECT_EQ(number, 1u);
    }
}

TEST(RegistryRootFolderTest, FollowsTheEnvironmentOnEveryCall)
{
    const char* home = std::getenv("HOME");
    // Copied at once, because the pointer from getenv may no longer be valid after the environment
    // is changed.
    const std::string savedHome = home ? home : "";
    test_support::SetEnvironment("HOME", "/home/tester");
    test_support::UnsetEnvironment("VELTRA_REGISTRY_HKCU");
    test_support::UnsetEnvironment("VELTRA_REGISTRY_HKLM");
    test_support::UnsetEnvironment("XDG_CONFIG_HOME");
    EXPECT_EQ(platform::RegistryRootFolder(RegistryRoot::CurrentUser), "/home/tester/.config/veltra/registry");
    EXPECT_EQ(platform::RegistryRootFolder(RegistryRoot::LocalMachine), "/var/lib/veltra/registry");
    // A relative XDG_CONFIG_HOME counts as unset, so the folder under HOME is used again.
    test_support::SetEnvironment("XDG_CONFIG_HOME", "relative/ignored");
    EXPECT_EQ(platform::RegistryRootFolder(RegistryRoot::CurrentUser), "/home/tester/.config/veltra/registry");
    test_support::SetEnvironment("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(platform::RegistryRootFolder(RegistryRoot::CurrentUser), "/cfg/veltra/registry");
    // The overrides win over XDG_CONFIG_HOME, which is still "/cfg" here, and are taken as the
    // whole root folder with nothing appended.
    test_support::SetEnvironment("VELTRA_REGISTRY_HKCU", "/r/user");
    test_support::SetEnvironment("VELTRA_REGISTRY_HKLM", "/r/machine");
    EXPECT_EQ(platform::RegistryRootFolder(RegistryRoot::CurrentUser), "/r/user");
    EXPECT_EQ(platform::RegistryRootFolder(RegistryRoot::LocalMachine), "/r/machine");
    test_support::SetEnvironment("HOME", savedHome);
    test_support::UnsetEnvironment("XDG_CONFIG_HOME");
}

TEST_F(RegistryTest, MachineValuesAreReadableByEveryone)
{
    RegistryKey key(L"HKLM\\SOFTWARE\\TARNHOLME\\Veltra");
    ASSERT_TRUE(key.SetText(L"Version", L"1.0"));
    const auto status = std::filesystem::status(m_home.Folder() / "hklm" / "software" / "tarnholme" / "veltra" / "version.v");
    EXPECT_NE(status.permissions() & std::filesystem::perms::others_read, std::filesystem::perms::none);
    RegistryKey user(Key());
    ASSERT_TRUE(user.SetText(L"Secret", L"x"));
    const auto userStatus = std::filesystem::status(m_home.Folder() / "hkcu" / "software" / "veltraplatformtests" /
                                                    "machinevaluesarereadablebyeveryone" / "secret.v");
    // The reverse of the machine value: a file under the user's root must not give others read
    // permission.
    EXPECT_EQ(userStatus.permissions() & std::filesystem::perms::others_read, std::filesystem::perms::none);
}

// The payload of write number i: its length and every byte follow from i, so
// a value cut short or mixed from two writes is told apart from a whole one.
std::vector<std::uint8_t> CrashTestPayload(unsigned i)
{
    // Payload 0 has 1028 bytes, payload 60 has 246968. Payload 61 starts the cycle again but adds
    // 1, giving 1029, so all 64 payloads differ in length. Whatever i is, the size stays below
    // 250000 bytes.
    std::vector<std::uint8_t> bytes(4 + 1024 + (i % 61) * 4099 + (i / 61) % 7);
    bytes[0] = static_cast<std::uint8_t>(i);
    bytes[1] = static_cast<std::uint8_t>(i >> 8);
    bytes[2] = static_cast<std::uint8_t>(i >> 16);
    bytes[3] = static_cast<std::uint8_t>(i >> 24);
    for (std::size_t k = 4; k < bytes.size(); ++k)
        bytes[k] = static_cast<std::uint8_t>(i * 31 + k);
    return bytes;
}

constexpr unsigned kCrashTestValues = 4;
constexpr unsigned kCrashTestPayloads = 64;

// Forks a writer that rewrites the values as fast as it can, and kills it
// once it has finished `writes` writes: it is then in the middle of the next.
// The payloads are made beforehand, so the writer spends its time writing.
void KillWriterAfter(const std::wstring& keyPath, const std::vector<std::vector<std::uint8_t>>& payloads,
                     unsigned writes)
{
    // The pipe carries one byte for each finished write, which lets the parent count them without
    // looking at the store.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // If the child kept the reading end open, its writes would not fail once the parent is
        // gone.
        close(ready[0]);
        RegistryKey key(keyPath);
        // The limit ends the writer even if nobody kills it. Write 5, for example, puts payload 5
        // into value1.
        for (unsigned i = 0; i < 100000; ++i) {
            const std::vector<std::uint8_t>& payload = payloads[i % payloads.size()];
            key.SetBinary(L"value" + std::to_wstring(i % kCrashTestValues), payload.data(), payload.size());
            const char tick = 1;
            if (write(ready[1], &tick, 1) != 1)
                break;
        }
        // Leaves without running destructors or exit handlers: the child is a copy of the test
        // process and must neither clean up the shared test home nor go on with the remaining
        // tests.
        _exit(0);
    }
    // With the parent's copy of the writing end closed, read returns 0 when the child ends early,
    // instead of waiting forever.
    close(ready[1]);
    unsigned ticks = 0;
    char buffer[64];
    while (ticks < writes) {
        const ssize_t got = read(ready[0], buffer, sizeof buffer);
        ASSERT_GT(got, 0) << "the writer ended early";
        // One read can collect several ticks, so bytes are counted and not calls. The writer may
        // already be further on than the count says.
        ticks += static_cast<unsigned>(got);
    }
    kill(child, SIGKILL);
    int status = 0;
    // Waits until the writer is really gone, so nothing changes the store while the caller checks
    // it.
    waitpid(child, &status, 0);
    close(ready[0]);
    // False if the writer had already finished by itself, in which case the kill interrupted
    // nothing.
    ASSERT_TRUE(WIFSIGNALED(status));
}

TEST_F(RegistryTest, KilledWriterNeverLeavesAHalfValue)
{
    std::vector<std::vector<std::uint8_t>> payloads;
    for (unsigned i = 0; i < kCrashTestPayloads; ++i)
        payloads.push_back(CrashTestPayload(i));
    // Each round kills at another point of a write; every value must still
    // read whole, as one of the payloads written.
    for (unsigned round = 0; round < 60; ++round) {
        // At least 4 writes finish before the kill, one for each value, so every value exists from
        // the first round on. The remainder varies the count from 4 to 16.
        KillWriterAfter(Key(), payloads, kCrashTestValues + round % 13);
        RegistryKey key(Key());
        for (unsigned v = 0; v < kCrashTestValues; ++v) {
            std::vector<std::uint8_t> bytes;
            ASSERT_TRUE(key.QueryBinary(L"value" + std::to_wstring(v), bytes)) << "round " << round << ", value" << v;
            // The next line reads four bytes, so a shorter value has to stop the test here.
            ASSERT_GE(bytes.size(), 4u);
            // Puts the write number together again, lowest byte first, as CrashTestPayload stored
            // it. The top byte is cast because shifting it as an int could reach the sign bit.
            const unsigned i = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<unsigned>(bytes[3]) << 24;
            ASSERT_EQ(bytes, CrashTestPayload(i)) << "round " << round << ": value" << v << " holds a torn write";
        }
    }
}

#endif // _WIN32

} // namespace
