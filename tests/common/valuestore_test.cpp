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
#include <wx/filename.h>
#include <wx/strconv.h>
#include <wx/utils.h>

#include "buildsettings.h"
#include "common/crypt.h"
#include "common/lasterror.h"
#include "common/servicedocument.h"
#include "common/valuestore.h"
#include "platform/registry.h"
#include "platform/usersecrets.h"
#include "tests/common/storedocument.h"
#include "tests/common/storefixture.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

class ValueStoreTest : public TemporaryHomeTest {
protected:
    void SetUp() override
    {
        TemporaryHomeTest::SetUp();
        SetSecretSealer(platform::SealForUser, platform::OpenForUser);
    }

    // The plaintext of the stored value, decrypted here with the store's
    // pass phrase.
    static std::string StoredDocument() { return store_document::Read(); }

    // Replaces the store with the given document, encrypted as the store is.
    static void StoreDocument(const std::string& document) { ASSERT_TRUE(store_document::Write(document)); }

    // The stored entries as they are, sealed ones in their sealed form.
    static std::map<std::string, std::string> StoredEntries() { return store_document::Entries(); }

    static void StoreEntries(const std::map<std::string, std::string>& entries)
    {
        ASSERT_TRUE(store_document::WriteEntries(entries));
    }

    static std::map<std::string, wxString> Entries()
    {
        std::map<std::string, wxString> entries;
        GetRegistryValues(entries);
        return entries;
    }
};

std::string Raw(const char* text)
{
    const std::string bytes(text);
    return std::string(1, static_cast<char>(0xa0 + bytes.size())) + bytes;
}

TEST_F(ValueStoreTest, SingleEntryDocumentHasTheFixedForm)
{
    ASSERT_TRUE(SetRegistryValue("SkipUpdate", "SkipUpdate"));
    const std::string expected = "\x81\xaa" "SkipUpdate" "\xaa" "SkipUpdate";
    EXPECT_EQ(StoredDocument(), expected);
    std::vector<std::uint8_t> cipherText;
    ASSERT_TRUE(platform::RegistryKey(L"HKEY_CURRENT_USER\\SOFTWARE\\TARNHOLME\\Veltra").QueryBinary(L"value", cipherText));
    EXPECT_EQ(cipherText.size(), 32u) << "22 bytes of document, padded to two blocks";
}

TEST_F(ValueStoreTest, MissingStoreReadsEveryKeyAsAbsent)
{
    wxString text = "kept";
    EXPECT_FALSE(GetRegistryValue("LastSignInUser", text));
    EXPECT_EQ(text, "kept");
    std::map<std::string, wxString> entries;
    EXPECT_FALSE(GetRegistryValues(entries));
}

TEST_F(ValueStoreTest, WritesKeepOtherEntriesAndRoundTripJapanese)
{
    const wxString user = wxString::FromUTF8("\xe5\xb1\xb1\xe7\x94\xb0\xe5\xa4\xaa\xe9\x83\x8e"); // 山田太郎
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
    ASSERT_TRUE(SetRegistryValue("Email", "other@example.com"));
    EXPECT_EQ(Entries(), (std::map<std::string, wxString>{{"Email", "other@example.com"}, {"LastSignIn", mixed},
                                                          {"UserName", user}}));
    EXPECT_FALSE(GetRegistryValue("Password", text));
}

TEST_F(ValueStoreTest, EmptyTextRemovesOnlyThatKey)
{
    ASSERT_TRUE(SetRegistryValue("UserName", "alice"));
    ASSERT_TRUE(SetRegistryValue("SkipUpdate", ""));
    EXPECT_EQ(Entries(), (std::map<std::string, wxString>{{"UserName", "alice"}}));
    ASSERT_TRUE(SetRegistryValue("SkipUpdate", "SkipUpdate"));
    ASSERT_TRUE(SetRegistryValue("SkipUpdate", ""));
    EXPECT_EQ(Entries(), (std::map<std::string, wxString>{{"UserName", "alice"}}));
    ASSERT_TRUE(SetRegistryValue("UserName", ""));
    EXPECT_EQ(StoredDocument(), "\x80") << "an empty map stays";
}

TEST_F(ValueStoreTest, StoreIsBoundToTheComputerName)
{
    ASSERT_TRUE(SetRegistryValue("UserName", "alice"));
    ASSERT_TRUE(SetRegistryValue("Email", "alice@example.com"));
    wxSetEnv("VELTRA_COMPUTER_NAME", "RENAMED");
    wxString text = "kept";
    EXPECT_FALSE(GetRegistryValue("UserName", text));
    EXPECT_EQ(text, "kept");

    // The next write starts afresh: only its own key survives.
    ASSERT_TRUE(SetRegistryValue("SkipUpdate", "SkipUpdate"));
    EXPECT_EQ(Entries(), (std::map<std::string, wxString>{{"SkipUpdate", "SkipUpdate"}}));
    wxSetEnv("VELTRA_COMPUTER_NAME", "TESTBOX");
    EXPECT_FALSE(GetRegistryValue("UserName", text));
}

struct BadStoreCase {
    const char* label;
    std::string document; // stored encrypted under the store pass phrase
};

TEST_F(ValueStoreTest, DocumentsThatAreNotOneMapOfTextsReadAsAbsent)
{
    const std::string entry = Raw("UserName") + Raw("alice");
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
        SetLastErrorInfo(0x57, "earlier failure");
        wxString text = "kept";
        EXPECT_FALSE(GetRegistryValue("UserName", text)) << c.label;
        EXPECT_EQ(text, "kept") << c.label;
        EXPECT_EQ(LastErrorCode, 0x57) << c.label << ": the store leaves the last-error record alone";
        EXPECT_EQ(LastErrorMessage, "earlier failure") << c.label;

        ASSERT_TRUE(SetRegistryValue("Email", "a@example.com")) << c.label;
        EXPECT_EQ(Entries(), (std::map<std::string, wxString>{{"Email", "a@example.com"}})) << c.label;
    }
}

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
        platform::RegistryKey key(kStoreKeyPath);
        ASSERT_TRUE(c.write(key)) << c.label;
        wxString text;
        EXPECT_FALSE(GetRegistryValue("UserName", text)) << c.label;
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
    wxSetEnv("VELTRA_REGISTRY_HKCU", Path("not-a-folder"));
    EXPECT_FALSE(SetRegistryValue("UserName", "mallory"));
    wxSetEnv("VELTRA_REGISTRY_HKCU", goodRoot);
    wxString text;
    ASSERT_TRUE(GetRegistryValue("UserName", text));
    EXPECT_EQ(text, "alice");
}

TEST_F(ValueStoreTest, StorePassphraseIsPrefixComputerNameSuffix)
{
    const auto cp932Hex = [](const char* hex) {
        std::string bytes;
        for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2)
            bytes += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
        return wxString(bytes.data(), wxCSConv("CP932"), bytes.size());
    };
    const wxString prefix = cp932Hex(VELTRA_STORE_PREFIX_HEX);
    const wxString suffix = cp932Hex(VELTRA_STORE_SUFFIX_HEX);
    ASSERT_EQ(prefix.length(), 4u) << "four double-byte characters";
    ASSERT_EQ(suffix.length(), 2u) << "two double-byte characters";

    for (const char* name : {"TESTBOX", "", "\xe3\x83\x9e\xe3\x82\xb7\xe3\x83\xb3"}) {
        // Through the wide environment: the process locale cannot carry Japanese.
        test_support::SetEnvironment("VELTRA_COMPUTER_NAME", name);
        const wxString whole = prefix + wxString::FromUTF8(name) + suffix;
        const wxScopedCharBuffer expected = whole.ToUTF8();
        EXPECT_EQ(MakeStorePassphrase(), std::string(expected.data(), expected.length())) << name;
    }
}

TEST_F(ValueStoreTest, CredentialPassphraseIsEightCp932Bytes)
{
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
    ASSERT_TRUE(GetMachineValue("version", text)) << "names ignore letter case";
    EXPECT_EQ(text, "1.0.2");
    ASSERT_TRUE(GetMachineValue("AppKey", text));
    EXPECT_EQ(text, wxString::FromUTF8("\xe9\x8d\xb5"));
    EXPECT_TRUE(platform::RegistryKey(kMachineKeyPath).HasValue(L"Version"));
    EXPECT_FALSE(platform::RegistryKey(kStoreKeyPath).Exists()) << "nothing lands in the user's key";
    EXPECT_EQ(std::wstring(kMachineKeyPath), L"HKEY_LOCAL_MACHINE\\SOFTWARE\\TARNHOLME\\Veltra\\");
    EXPECT_EQ(std::wstring(kStoreKeyPath).size(), 44u);
}

} // namespace

// ---------------------------------------------------------------------------
// Secret entries: sealed for the user inside the store's own cipher.

namespace {

const char kPasswordText[] = "0123456789ABCDEF0123456789ABCDEF"; // as the sign-in stores it

bool IsSealed(const std::string& stored)
{
    return stored.rfind("sealed1:", 0) == 0;
}

} // namespace

TEST_F(ValueStoreTest, SecretEntriesAreSealedOthersAreNot)
{
    ASSERT_TRUE(SetRegistryValue("Email", "player@example.com"));
    ASSERT_TRUE(SetRegistryValue("Password", kPasswordText));
    ASSERT_TRUE(SetRegistryValue("UserName", "alice"));
    const auto stored = StoredEntries();
    EXPECT_TRUE(IsSealed(stored.at("Email")));
    EXPECT_TRUE(IsSealed(stored.at("Password")));
    EXPECT_EQ(stored.at("UserName"), "alice");
    EXPECT_EQ(StoredDocument().find("player@example.com"), std::string::npos);
    EXPECT_EQ(StoredDocument().find(kPasswordText), std::string::npos);

    EXPECT_EQ(Entries(), (std::map<std::string, wxString>{
                             {"Email", "player@example.com"}, {"Password", kPasswordText}, {"UserName", "alice"}}));
    ASSERT_TRUE(SetRegistryValue("Password", ""));
    EXPECT_EQ(StoredEntries().count("Password"), 0u);
}

// What an earlier version wrote reads as it is, and the next write of the
// entry seals it; entries not written stay as they were.
TEST_F(ValueStoreTest, SecretEntriesWrittenBeforeSealingReadAndAreSealedAtTheirNextWrite)
{
    StoreEntries({{"Email", "player@example.com"}, {"Password", kPasswordText}, {"UserName", "alice"}});
    wxString text;
    ASSERT_TRUE(GetRegistryValue("Password", text));
    EXPECT_EQ(text, kPasswordText);
    EXPECT_EQ(Entries().size(), 3u);

    ASSERT_TRUE(SetRegistryValue("Email", "player@example.com"));
    const auto stored = StoredEntries();
    EXPECT_TRUE(IsSealed(stored.at("Email")));
    EXPECT_EQ(stored.at("Password"), kPasswordText) << "not written yet";
    ASSERT_TRUE(GetRegistryValue("Email", text));
    EXPECT_EQ(text, "player@example.com");
}

// A sealed entry that does not open counts as not there; nothing else is
// lost, and it stays in the store until it is written again.
TEST_F(ValueStoreTest, SealedEntryThatDoesNotOpenReadsAsAbsent)
{
    ASSERT_TRUE(SetRegistryValue("Email", "player@example.com"));
    ASSERT_TRUE(SetRegistryValue("Password", kPasswordText));
    ASSERT_TRUE(SetRegistryValue("UserName", "alice"));
    const auto sealed = StoredEntries();
    std::string damaged = sealed.at("Password");
    damaged.back() = damaged.back() == '0' ? '1' : '0';
    const struct {
        const char* label;
        std::map<std::string, std::string> entries;
    } cases[] = {
        {"damaged", {{"Email", sealed.at("Email")}, {"Password", damaged}, {"UserName", "alice"}}},
        {"moved to another entry", {{"Email", sealed.at("Email")}, {"Password", sealed.at("Email")}, {"UserName", "alice"}}},
        {"not hexadecimal", {{"Email", sealed.at("Email")}, {"Password", "sealed1:XYZ"}, {"UserName", "alice"}}},
    };
    for (const auto& c : cases) {
        StoreEntries(c.entries);
        wxString text = "kept";
        EXPECT_FALSE(GetRegistryValue("Password", text)) << c.label;
        EXPECT_EQ(text, "kept") << c.label;
        EXPECT_EQ(Entries(), (std::map<std::string, wxString>{{"Email", "player@example.com"}, {"UserName", "alice"}}))
            << c.label;
        ASSERT_TRUE(SetRegistryValue("LastSignIn", "1700000000")) << c.label;
        EXPECT_EQ(StoredEntries().at("Password"), c.entries.at("Password")) << c.label << ": nothing else is lost";
    }
}

#ifndef _WIN32
// Another user or another computer (same computer name, so the store's own
// cipher opens): the sealed entries are not remembered, the others are.
TEST_F(ValueStoreTest, SealedEntriesOfAnotherUserReadAsAbsent)
{
    std::map<std::string, std::string> there;
    {
        test_support::TestHome otherUser("veltra-store-other");
        ASSERT_TRUE(otherUser.Made());
        ASSERT_TRUE(SetRegistryValue("Email", "player@example.com"));
        ASSERT_TRUE(SetRegistryValue("Password", kPasswordText));
        ASSERT_TRUE(SetRegistryValue("UserName", "alice"));
        there = StoredEntries();
    }
    StoreEntries(there);
    EXPECT_EQ(Entries(), (std::map<std::string, wxString>{{"UserName", "alice"}}));
    ASSERT_TRUE(SetRegistryValue("Email", "mine@example.com"));
    wxString text;
    ASSERT_TRUE(GetRegistryValue("Email", text));
    EXPECT_EQ(text, "mine@example.com");
}

// When sealing fails the secret is not kept in any form: an earlier value
// written before sealing goes too, the other entries stay.
TEST_F(ValueStoreTest, SecretThatCannotBeSealedIsNotKept)
{
    StoreEntries({{"Password", kPasswordText}, {"UserName", "alice"}});
    const std::string keys = Path("data/veltra-keys").utf8_string();
    ASSERT_TRUE(wxFileName::Mkdir(keys, 0755, wxPATH_MKDIR_FULL));
    ASSERT_EQ(chmod(keys.c_str(), 0755), 0) << "a key folder others can look into is refused";
    EXPECT_FALSE(SetRegistryValue("Password", "FEDCBA9876543210FEDCBA9876543210"));
    EXPECT_EQ(StoredEntries(), (std::map<std::string, std::string>{{"UserName", "alice"}}));
}
#endif

// A program that installed no sealer can neither read sealed entries nor
// write secrets; the entries it does not touch stay.
TEST_F(ValueStoreTest, WithoutASealerSecretsAreNeitherReadNorWritten)
{
    ASSERT_TRUE(SetRegistryValue("Email", "player@example.com"));
    ASSERT_TRUE(SetRegistryValue("UserName", "alice"));
    const std::string sealedEmail = StoredEntries().at("Email");
    SetSecretSealer(nullptr, nullptr);
    wxString text;
    EXPECT_FALSE(GetRegistryValue("Email", text));
    ASSERT_TRUE(SetRegistryValue("SkipUpdate", "SkipUpdate"));
    EXPECT_EQ(StoredEntries().at("Email"), sealedEmail) << "carried over unchanged";
    EXPECT_FALSE(SetRegistryValue("Password", kPasswordText));
    EXPECT_EQ(StoredEntries().count("Password"), 0u);
    EXPECT_TRUE(GetRegistryValue("UserName", text));
}

#ifndef _WIN32
// The user's store is the user's alone: every folder from the store's root
// down is 0700, also folders an earlier version left open.
TEST_F(ValueStoreTest, StoreFoldersAreTheUsersAlone)
{
    const wxString root = Path("registry-user");
    ASSERT_TRUE(wxFileName::Mkdir(root + "/software", 0755, wxPATH_MKDIR_FULL));
    ASSERT_EQ(chmod(root.utf8_string().c_str(), 0755), 0);
    ASSERT_TRUE(SetRegistryValue("UserName", "alice"));
    for (const char* folder : {"", "/software", "/software/tarnholme", "/software/tarnholme/veltra"}) {
        struct stat info {};
        ASSERT_EQ(stat((root + folder).utf8_string().c_str(), &info), 0) << folder;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
}
#endif
