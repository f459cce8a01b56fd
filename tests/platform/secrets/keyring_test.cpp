// Sealing with the Secret Service: a real gnome-keyring-daemon on a private
// session bus (privatekeyring.h). Only an unlocked keyring that answers in
// time is used; a locked or silent one counts as none, and nothing waits
// longer than the keyring wait or asks anybody for anything.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/usersecrets.h"
#include "privatekeyring.h"
#include "tests/support/testhome.h"

namespace {

using Clock = std::chrono::steady_clock;

class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.Made());
        m_keyring = std::make_unique<PrivateKeyring>(m_home);
        ASSERT_TRUE(m_keyring->Ready()) << m_keyring->Error();
    }

    void TearDown() override
    {
        m_keyring.reset();
        platform::SetKeyringWait(std::chrono::seconds(2));
    }

    static std::string Seal(const std::string& plain)
    {
        std::string sealed, error;
        EXPECT_TRUE(platform::SealForUser(plain, "test purpose", sealed, error)) << error;
        return sealed;
    }

    static bool Open(const std::string& sealed, std::string& plain)
    {
        std::string error;
        return platform::OpenForUser(sealed, "test purpose", plain, error);
    }

    bool KeyFileExists() const { return std::filesystem::exists(m_home.Path("data/veltra-keys/user.key")); }

    test_support::TestHome m_home{"veltra-keyring"};
    std::unique_ptr<PrivateKeyring> m_keyring;
};

TEST_F(KeyringTest, UnlockedKeyringKeepsTheKey)
{
    const std::string first = Seal("secret");
    const std::string second = Seal("other secret");
    EXPECT_EQ(first[1], 'K');
    EXPECT_EQ(second[1], 'K');
    EXPECT_FALSE(KeyFileExists()) << "no key file while the keyring keeps the key";
    std::string plain;
    ASSERT_TRUE(Open(first, plain));
    EXPECT_EQ(plain, "secret");
    ASSERT_TRUE(Open(second, plain));
    EXPECT_EQ(plain, "other secret");
}

TEST_F(KeyringTest, ValueOfTheKeyringDoesNotOpenWithoutIt)
{
    const std::string sealed = Seal("secret");
    m_keyring->Stop();
    std::string plain;
    EXPECT_FALSE(Open(sealed, plain));
    // Sealing goes on with the key file, and that opens.
    const std::string fallback = Seal("secret");
    EXPECT_EQ(fallback[1], 'F');
    EXPECT_TRUE(Open(fallback, plain));
}

TEST_F(KeyringTest, LockedKeyringCountsAsNone)
{
    const std::string sealed = Seal("secret");
    ASSERT_TRUE(m_keyring->Lock());
    EXPECT_EQ(platform::CurrentSecretKeeper(), platform::SecretKeeper::KeyFile);
    std::string plain;
    EXPECT_FALSE(Open(sealed, plain)) << "no unlock, no prompt: the value is not there for now";
    const std::string fallback = Seal("secret");
    EXPECT_EQ(fallback[1], 'F');
    EXPECT_TRUE(KeyFileExists());
}

// The one check of the real wait: a keyring that holds its name on the bus
// but never answers costs the keyring wait and a little, not D-Bus's 25 s.
TEST_F(KeyringTest, SilentKeyringCountsAsNoneAfterTheWait)
{
    platform::SetKeyringWait(std::chrono::milliseconds(300));
    m_keyring->Freeze();
    const auto started = Clock::now();
    const std::string sealed = Seal("secret");
    const auto took = Clock::now() - started;
    EXPECT_EQ(sealed[1], 'F');
    EXPECT_LT(took, std::chrono::seconds(5));
}

} // namespace
