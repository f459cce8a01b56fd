// Sealing for the current user, without a keyring: the key file on POSIX,
// the Data Protection API on Windows.

#include <gtest/gtest.h>

#include <string>

#include "platform/usersecrets.h"
#include "tests/support/testhome.h"

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#else
#include <sys/stat.h>
#endif

namespace {

using test_support::TestHome;

class UserSecretsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_home.Made()); }

    static std::string Seal(const std::string& plain, const std::string& purpose = "test purpose")
    {
        std::string sealed, error;
        EXPECT_TRUE(platform::SealForUser(plain, purpose, sealed, error)) << error;
        return sealed;
    }

    static bool Open(const std::string& sealed, std::string& plain, const std::string& purpose = "test purpose")
    {
        std::string error;
        const bool opened = platform::OpenForUser(sealed, purpose, plain, error);
        EXPECT_EQ(opened, error.empty()) << "a refusal says why, a success says nothing: " << error;
        return opened;
    }

    TestHome m_home{"veltra-secrets"};
};

TEST_F(UserSecretsTest, WhatIsSealedOpensToTheSameBytes)
{
    const std::string cases[] = {
        "",
        "hunter2",
        "\xe3\x83\x91\xe3\x82\xb9\xe3\x83\xaf\xe3\x83\xbc\xe3\x83\x89", // "パスワード" in UTF-8
        std::string("nul\0inside", 10),
        std::string(4096, 'x'),
    };
    for (const std::string& plain : cases) {
        const std::string sealed = Seal(plain);
        EXPECT_EQ(sealed.find(plain.empty() ? std::string("\x01\x02\x03") : plain), std::string::npos)
            << "the sealed bytes do not hold the secret";
        std::string opened = "left over";
        ASSERT_TRUE(Open(sealed, opened)) << plain.size();
        EXPECT_EQ(opened, plain);
    }
}

TEST_F(UserSecretsTest, SealingTwiceGivesDifferentBytes)
{
    EXPECT_NE(Seal("same"), Seal("same"));
}

// On Windows the purpose is part of the entropy: this is the wrong entropy.
TEST_F(UserSecretsTest, AnotherPurposeDoesNotOpen)
{
    const std::string sealed = Seal("secret", "veltra value store: Password");
    std::string opened = "untouched";
    EXPECT_FALSE(Open(sealed, opened, "veltra value store: Email"));
    EXPECT_FALSE(Open(sealed, opened, ""));
    EXPECT_EQ(opened, "untouched");
}

TEST_F(UserSecretsTest, ChangedOrCutBytesDoNotOpen)
{
    const std::string sealed = Seal("secret");
    std::string opened;
#ifdef _WIN32
    // The system's blob keeps fields its check leaves out (a description,
    // the provider's header): the protected data and its signature count.
    const std::size_t positions[] = {sealed.size() - 1, sealed.size() - 30};
#else
    const std::size_t positions[] = {0, 1, 5, sealed.size() / 2, sealed.size() - 1};
#endif
    for (std::size_t at : positions) {
        std::string changed = sealed;
        changed[at] = static_cast<char>(changed[at] ^ 0x40);
        EXPECT_FALSE(Open(changed, opened)) << "byte " << at;
    }
    EXPECT_FALSE(Open(sealed.substr(0, sealed.size() - 1), opened));
    EXPECT_FALSE(Open("", opened));
}

#ifdef _WIN32

// The entropy is the program's own: the system call without it, as another
// program of the same user would make it, does not open the value.
TEST_F(UserSecretsTest, DataProtectionWithoutOurEntropyIsRefused)
{
    const std::string sealed = Seal("secret");
    DATA_BLOB input{static_cast<DWORD>(sealed.size()), reinterpret_cast<BYTE*>(const_cast<char*>(sealed.data()))};
    DATA_BLOB output{};
    EXPECT_FALSE(CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output));
    std::string other = "other entropy";
    DATA_BLOB entropy{static_cast<DWORD>(other.size()), reinterpret_cast<BYTE*>(other.data())};
    EXPECT_FALSE(CryptUnprotectData(&input, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output));
    EXPECT_EQ(platform::CurrentSecretKeeper(), platform::SecretKeeper::SystemProtection);
}

#else

std::filesystem::path KeyFile(const TestHome& home)
{
    return home.Path("data/veltra-keys/user.key");
}

unsigned ModeOf(const std::filesystem::path& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0xFFFF;
}

TEST_F(UserSecretsTest, WithoutAKeyringTheKeyIsAPrivateFileOfTheDataHome)
{
    EXPECT_EQ(platform::CurrentSecretKeeper(), platform::SecretKeeper::KeyFile);
    EXPECT_FALSE(std::filesystem::exists(KeyFile(m_home))) << "asking makes no key";
    const std::string sealed = Seal("secret");
    EXPECT_EQ(sealed[1], 'F') << "sealed with the key file";
    EXPECT_EQ(ModeOf(KeyFile(m_home).parent_path()), 0700u);
    EXPECT_EQ(ModeOf(KeyFile(m_home)), 0600u);
    EXPECT_EQ(std::filesystem::file_size(KeyFile(m_home)), 32u);
    // Nothing next to the value store.
    std::error_code none;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_home.Path("registry-user"), none))
        EXPECT_NE(entry.path().filename(), "user.key");
}

// A bus address that leads nowhere is no keyring either, and costs no wait.
TEST_F(UserSecretsTest, UnreachableSessionBusFallsBackToTheKeyFile)
{
    test_support::ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_home.Utf8("run/no-bus"));
    std::string plain;
    const std::string sealed = Seal("secret");
    EXPECT_EQ(sealed[1], 'F');
    EXPECT_TRUE(Open(sealed, plain));
}

// Another user or another computer has another random key: the value from
// there is refused here, and the key depends on nothing about either.
TEST_F(UserSecretsTest, ValueSealedInAnotherHomeIsRefused)
{
    std::string sealedThere;
    {
        TestHome there{"veltra-secrets-there"};
        ASSERT_TRUE(there.Made());
        sealedThere = Seal("secret");
    }
    const std::string sealedHere = Seal("secret");
    std::string plain;
    EXPECT_FALSE(Open(sealedThere, plain));
    EXPECT_TRUE(Open(sealedHere, plain));
}

TEST_F(UserSecretsTest, KeyFileOthersCouldReadIsRefused)
{
    const std::string sealed = Seal("secret");
    std::string plain, error, resealed;
    for (const auto& [path, mode] : {std::pair{KeyFile(m_home), 0644u}, std::pair{KeyFile(m_home).parent_path(), 0755u}}) {
        const unsigned kept = ModeOf(path);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        EXPECT_FALSE(platform::OpenForUser(sealed, "test purpose", plain, error)) << path;
        EXPECT_NE(error.find("open to other users"), std::string::npos) << error;
        EXPECT_FALSE(platform::SealForUser("secret", "test purpose", resealed, error)) << path;
        ASSERT_EQ(chmod(path.c_str(), kept), 0);
    }
    EXPECT_TRUE(Open(sealed, plain));
}

TEST_F(UserSecretsTest, KeyFileThatIsALinkIsRefused)
{
    Seal("secret");
    std::filesystem::rename(KeyFile(m_home), m_home.Path("data/elsewhere.key"));
    std::filesystem::create_symlink(m_home.Path("data/elsewhere.key"), KeyFile(m_home));
    std::string sealed, error;
    EXPECT_FALSE(platform::SealForUser("secret", "p", sealed, error));
}

#endif

} // namespace
