// The encrypted value store and the machine-wide installation values.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <wx/buffer.h>
#include <wx/ffile.h>
#include <wx/strconv.h>
#include <wx/utils.h>

#include "buildsettings.h"
#include "common/crypt.h"
#include "common/lasterror.h"
#include "common/valuestore.h"
#include "platform/registry.h"
#include "tests/store/storefixture.h"

namespace {

// StoredDocument and StoreDocument work beside GetRegistryValue and SetRegistryValue, on the
// decrypted bytes. That lets a test compare the exact form of a document or plant one that the
// store's own writer would not produce, while Entries looks at the result through the public
// reader.
class ValueStoreTest : public TemporaryHomeTest {
protected:
    // The plaintext of the stored value, decrypted here with the store's
    // pass phrase.
    std::string StoredDocument() const
    {
        std::vector<std::uint8_t> cipherText;
        if (!platform::RegistryKey(kStoreKeyPath).QueryBinary(L"value", cipherText))
            return "<no value>";
        wxMemoryBuffer in;
        in.AppendData(cipherText.data(), cipherText.size());
        wxMemoryBuffer out;
        if (!DecryptPBKDF1(in, out, MakeStorePassphrase()))
            return "<not decryptable>";
        return std::string(static_cast<const char*>(out.GetData()), out.GetDataLen());
    }

    // Replaces the store with the given document, encrypted as the store is.
    void StoreDocument(const std::string& document) const
    {
        wxMemoryBuffer in;
        in.AppendData(document.data(), document.size());
        wxMemoryBuffer out;
        ASSERT_TRUE(CryptPBKDF1(in, out, MakeStorePassphrase()));
        ASSERT_TRUE(platform::RegistryKey(kStoreKeyPath).SetBinary(L"value", out.GetData(), out.GetDataLen()));
    }

    // The success flag of GetRegistryValues is dropped, so a test sees only the map. The tests
    // compare it with maps that hold at least one entry, so a read that yields nothing still fails
    // them.
    static std::map<std::string, wxString> Entries()
    {
        std::map<std::string, wxString> entries;
        GetRegistryValues(entries);
        return entries;
    }
};

// Packs a short text as MessagePack does: one header byte, 0xa0 plus the length, then the bytes.
// "alice" has five bytes and gets the header 0xa5. This form ends at 31 bytes; with 32 the sum is
// 0xc0, which is no text header any more.
std::string Raw(const char* text)
{
    const std::string bytes(text);
    return std::string(1, static_cast<char>(0xa0 + bytes.size())) + bytes;
}

TEST_F(ValueStoreTest, SingleEntryDocumentHasTheFixedForm)
{
    ASSERT_TRUE(SetRegistryValue("SkipUpdate", "SkipUpdate"));
    // 0x81 opens a map of one pair and 0xaa announces a text of ten bytes, the length of
    // "SkipUpdate", once for the key and once for the value.
    const std::string expected = "\x81\xaa" "SkipUpdate" "\xaa" "SkipUpdate";
    EXPECT_EQ(StoredDocument(), expected);
    std::vector<std::uint8_t> cipherText;
    // The path is spelled out instead of taken from kStoreKeyPath, so a change of that constant
    // fails here rather than silently moving the stored values.
    ASSERT_TRUE(platform::RegistryKey(L"HKEY_CURRENT_USER\\SOFTWARE\\TARNHOLME\\Veltra").QueryBinary(L"value", cipherText));
    // One map header and two texts of 1 + 10 bytes make 22; the next multiple of the 16-byte block
    // is 32.
    EXPECT_EQ(cipherText.size(), 32u) << "22 bytes of document, padded to two blocks";
}

TEST_F(ValueStoreTest, MissingStoreReadsEveryKeyAsAbsent)
{
    // Filled beforehand so that the check after the failed read shows the caller's text was left
    // untouched, not cleared.
    wxString text = "kept";
    EXPECT_FALSE(GetRegistryValue("LastSignInUser", text));
    EXPECT_EQ(text, "kept");
    std::map<std::string, wxString> entries;
    EXPECT_FALSE(GetRegistryValues(entries));
}

TEST_F(ValueStoreTest, WritesKeepOtherEntriesAndRoundTripJapanese)
{
    const wxString user = wxString::FromUTF8("\xe5\xb1\xb1\xe7\x94\xb0\xe5\xa4\xaa\xe9\x83\x8e"); // 山田太郎
    // The character before the tilde takes four bytes in UTF-8 and lies outside the basic plane,
    // so it is a surrogate pair where wchar_t has 16 bits.
    const wxString mixed = wxString::FromUTF8("Veltra \xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88 \xf0\x9f\x8e\xae ~\\");
    ASSERT_TRUE(SetRegistryValue("UserName", user));
    ASSERT_TRUE(SetRegistryValue("Email", "player@example.com"));
    ASSERT_TRUE(SetRegistryValue("LastSignIn", mixed));
    wxString text;
    ASSERT_TRUE(GetRegistryValue("UserName", text));
    EXPECT_EQ(text, user);
    ASSERT_TRUE(GetRegistryValue("Email", text));
    EXPECT_EQ(text, "player@example.com");
    ASSERT_TRUE(GetRegistryValue("LastSignIn", text));
    EXPECT_EQ(text, mixed);
    // Writing a key that exists must replace its value and leave the two other entries as they
    // were.
    ASSERT_TRUE(SetRegistryValue("Email", "other@example.com"));
    EXPECT_EQ(Entries(), (std::map<std::string, wxString>{{"Email", "other@example.com"}, {"LastSignIn", mixed},
                                                          {"UserName", user}}));
    // A key that was never written reads as absent even though the store itself is readable.
    EXPECT_FALSE(GetRegistryValue("Password", text));
}

TEST_F(ValueStoreTest, EmptyTextRemovesOnlyThatKey)
{
    ASSERT_TRUE(SetRegistryValue("UserName", "alice"));
    // Removing a key that is not there counts as success and changes nothing.
    ASSERT_TRUE(SetRegistryValue("SkipUpdate", ""));
    EXPECT_EQ(Entries(), (std::map<std::string, wxString>{{"UserName", "alice"}}));
    ASSERT_TRUE(SetRegistryValue("SkipUpdate", "SkipUpdate"));
    ASSERT_TRUE(SetRegistryValue("SkipUpdate", ""));
    EXPECT_EQ(Entries(), (std::map<std::string, wxString>{{"UserName", "alice"}}));
    ASSERT_TRUE(SetRegistryValue("UserName", ""));
    // 0x80 is the MessagePack header of a map with no pairs: removing the last key writes an empty
    // document and does not delete the registry value.
    EXPECT_EQ(StoredDocument(), "\x80") << "an empty map stays";
}

TEST_F(ValueStoreTest, StoreIsBoundToTheComputerName)
{
    ASSERT_TRUE(SetRegistryValue("UserName", "alice"));
    ASSERT_TRUE(SetRegistryValue("Email", "alice@example.com"));
    // The computer name is part of the store's pass phrase, so the value written a moment ago no
    // longer decrypts to a usable document.
    wxSetEnv("VELTRA_COMPUTER_NAME", "RENAMED");
    wxString text = "kept";
    EXPECT_FALSE(GetRegistryValue("UserName", text));
    EXPECT_EQ(text, "kept");

    // The next write starts afresh: only its own key survives.
    ASSERT_TRUE(SetRegistryValue("SkipUpdate", "SkipUpdate"));
    EXPECT_EQ(Entries(), (std::map<std::string, wxString>{{"SkipUpdate", "SkipUpdate"}}));
    wxSetEnv("VELTRA_COMPUTER_NAME", "TESTBOX");
    // Going back to the first name does not bring the old entries back, since the write under
    // RENAMED replaced the one registry value that held them.
    EXPECT_FALSE(GetRegistryValue("UserName", text));
}

struct BadStoreCase {
    const char* label;
    std::string document; // stored encrypted under the store pass phrase
};

TEST_F(ValueStoreTest, DocumentsThatAreNotOneMapOfTextsReadAsAbsent)
{
    // A good UserName pair goes into several of the cases. A reader that stopped at the first
    // match, without checking the rest of the document, would return "alice" for them and fail the
    // test.
    const std::string entry = Raw("UserName") + Raw("alice");
    // The headers carry the faults. 0x82 promises two pairs, so "truncated" with its single pair
    // ends too early; 0x91 opens an array of one, 0x2a is the integer 42, and 0xc1 is a byte
    // MessagePack never uses. "cut inside a text" drops two bytes, so 0xa5 announces five bytes
    // where three are left.
    const BadStoreCase cases[] = {
        {"empty", ""},
        {"array root", "\x91" + Raw("alice")},
        {"text root", Raw("alice")},
        {"integer value", "\x82" + entry + Raw("LastSignIn") + "\x2a"},
        {"map value", "\x82" + entry + Raw("Nested") + "\x81" + entry},
        {"integer key", std::string("\x82", 1) + entry + std::string("\x01", 1) + Raw("x")},
        {"trailing byte", "\x81" + entry + "\xc0"},
        {"two documents", "\x81" + entry + "\x81" + entry},
        {"truncated", "\x82" + entry},
        {"cut inside a text", "\x81" + entry.substr(0, entry.size() - 2)},
        {"invalid byte", "\xc1"},
    };
    for (const BadStoreCase& c : cases) {
        StoreDocument(c.document);
        // A known record is set before the read, so that any change the store makes to the code or
        // the text shows up.
        SetLastErrorInfo(0x57, "earlier failure");
        wxString text = "kept";
        EXPECT_FALSE(GetRegistryValue("UserName", text)) << c.label;
        EXPECT_EQ(text, "kept") << c.label;
        EXPECT_EQ(LastErrorCode, 0x57) << c.label << ": the store leaves the last-error record alone";
        EXPECT_EQ(LastErrorMessage, "earlier failure") << c.label;

        // A document that cannot be read must not block later writes. The new one starts empty, so
        // the UserName pair inside some of the cases is not carried over.
        ASSERT_TRUE(SetRegistryValue("Email", "a@example.com")) << c.label;
        EXPECT_EQ(Entries(), (std::map<std::string, wxString>{{"Email", "a@example.com"}})) << c.label;
    }
}

// 0xde is followed by a two-byte pair count, high byte first, and 0xd9 by a one-byte length. The
// map header is built with an explicit length because its zero byte would end a C string. "alice"
// stands in a literal of its own because its a would otherwise be read as another digit of \x05.
TEST_F(ValueStoreTest, DocumentsWithOtherStringHeadersAreRead)
{
    // Written by another packer: 8-bit string headers and a 16-bit map header.
    StoreDocument(std::string("\xde\x00\x01", 3) + "\xd9\x08UserName" + "\xd9\x05" "alice");
    wxString text;
    ASSERT_TRUE(GetRegistryValue("UserName", text));
    EXPECT_EQ(text, "alice");
}

TEST_F(ValueStoreTest, UnreadableStoredValuesReadAsAbsent)
{
    // 17 bytes, one more than a 16-byte block.
    const std::string garbage = "not a cipher text"; // not a whole number of blocks
    const struct {
        const char* label;
        std::function<bool(platform::RegistryKey&)> write;
    } cases[] = {
        {"damaged cipher text", [&](platform::RegistryKey& key) { return key.SetBinary(L"value", garbage.data(), garbage.size()); }},
        {"empty cipher text", [](platform::RegistryKey& key) { return key.SetBinary(L"value", "", 0); }},
        {"text value", [](platform::RegistryKey& key) { return key.SetText(L"value", L"text"); }},
        {"number value", [](platform::RegistryKey& key) { return key.SetNumber(L"value", 7); }},
    };
    for (const auto& c : cases) {
        // The cases share one registry value, so each one overwrites, with a possibly different
        // type, what "bob" left in the round before.
        platform::RegistryKey key(kStoreKeyPath);
        ASSERT_TRUE(c.write(key)) << c.label;
        wxString text;
        EXPECT_FALSE(GetRegistryValue("UserName", text)) << c.label;
        // A value of the wrong type or with unusable content must be replaced by the write, not
        // make it fail.
        ASSERT_TRUE(SetRegistryValue("UserName", "bob")) << c.label;
        EXPECT_EQ(Entries(), (std::map<std::string, wxString>{{"UserName", "bob"}})) << c.label;
    }
}

TEST_F(ValueStoreTest, FailedWriteIsReportedAndKeepsTheStore)
{
#ifdef _WIN32
    GTEST_SKIP() << "makes the write fail through the Linux store's registry root; Windows has no registry folder";
#endif
    ASSERT_TRUE(SetRegistryValue("UserName", "alice"));
    const wxString goodRoot = Path("registry-user");
    // A registry root that is a file cannot hold keys.
    wxFFile(Path("not-a-folder"), "w").Write("x");
    // The switch comes after "alice" is stored under the good root, so the failing write has an
    // existing store that it could have harmed.
    wxSetEnv("VELTRA_REGISTRY_HKCU", Path("not-a-folder"));
    EXPECT_FALSE(SetRegistryValue("UserName", "mallory"));
    // The good root has to be back before the read, which would otherwise look below the plain
    // file and find nothing.
    wxSetEnv("VELTRA_REGISTRY_HKCU", goodRoot);
    wxString text;
    ASSERT_TRUE(GetRegistryValue("UserName", text));
    EXPECT_EQ(text, "alice");
}

TEST_F(ValueStoreTest, StorePassphraseIsPrefixComputerNameSuffix)
{
    // Does its own conversion from hexadecimal digits to CP932 text, so the expected value does
    // not depend on the code that MakeStorePassphrase uses.
    const auto cp932Hex = [](const char* hex) {
        std::string bytes;
        // Takes two digits a step, so "837E" gives the bytes 0x83 and 0x7e. hex[i] is tested
        // first, which keeps hex[i + 1] from reading past the terminator.
        for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2)
            bytes += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
        return wxString(bytes.data(), wxCSConv("CP932"), bytes.size());
    };
    const wxString prefix = cp932Hex(VELTRA_STORE_PREFIX_HEX);
    const wxString suffix = cp932Hex(VELTRA_STORE_SUFFIX_HEX);
    ASSERT_EQ(prefix.length(), 4u) << "four double-byte characters";
    ASSERT_EQ(suffix.length(), 2u) << "two double-byte characters";

    // An empty name leaves just prefix and suffix joined; the last name is Japanese and shows that
    // the name is not narrowed on its way into the pass phrase.
    for (const char* name : {"TESTBOX", "", "\xe3\x83\x9e\xe3\x82\xb7\xe3\x83\xb3"}) {
        // Through the wide environment: the process locale cannot carry Japanese.
        test_support::SetEnvironment("VELTRA_COMPUTER_NAME", name);
        const wxString whole = prefix + wxString::FromUTF8(name) + suffix;
        // The settings hold CP932 bytes, but the finished pass phrase is expected in UTF-8, so the
        // parts are joined as text and converted once.
        const wxScopedCharBuffer expected = whole.ToUTF8();
        EXPECT_EQ(MakeStorePassphrase(), std::string(expected.data(), expected.length())) << name;
    }
}

TEST_F(ValueStoreTest, CredentialPassphraseIsEightCp932Bytes)
{
    // Unlike the store's pass phrase this one stays in CP932: eight bytes that decode to four
    // characters.
    const std::string passphrase = CredentialPassphrase();
    ASSERT_EQ(passphrase.size(), 8u);
    const wxString text(passphrase.data(), wxCSConv("CP932"), passphrase.size());
    EXPECT_EQ(text.length(), 4u) << "four double-byte characters";
    EXPECT_EQ(CredentialPassphrase(), passphrase);
}

TEST_F(ValueStoreTest, MachineValuesLiveUnderTheMachineRoot)
{
    wxString text = "kept";
    EXPECT_FALSE(GetMachineValue("Version", text));
    EXPECT_EQ(text, "kept");
    ASSERT_TRUE(SetMachineValue("Version", "1.0.2"));
    ASSERT_TRUE(SetMachineValue("AppKey", wxString::FromUTF8("\xe9\x8d\xb5")));
    // Written as "Version" and read as "version", so the lookup must not depend on letter case.
    ASSERT_TRUE(GetMachineValue("version", text)) << "names ignore letter case";
    EXPECT_EQ(text, "1.0.2");
    ASSERT_TRUE(GetMachineValue("AppKey", text));
    EXPECT_EQ(text, wxString::FromUTF8("\xe9\x8d\xb5"));
    EXPECT_TRUE(platform::RegistryKey(kMachineKeyPath).HasValue(L"Version"));
    // Machine values go straight to named registry values under their own key; the encrypted store
    // is not created on the way.
    EXPECT_FALSE(platform::RegistryKey(kStoreKeyPath).Exists()) << "nothing lands in the user's key";
    EXPECT_EQ(std::wstring(kMachineKeyPath), L"HKEY_LOCAL_MACHINE\\SOFTWARE\\TARNHOLME\\Veltra\\");
    // The path without a final backslash has 43 characters, so 44 pins the trailing one.
    EXPECT_EQ(std::wstring(kStoreKeyPath).size(), 44u);
}

} // namespace
