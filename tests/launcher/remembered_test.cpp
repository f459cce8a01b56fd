// The remembered sign-in data across versions and computers: entries an
// earlier version wrote unsealed sign in and are sealed by that sign-in;
// sealed entries that no longer open are simply not remembered.
#include "tests/launcher/launcherfixture.h"

#include <filesystem>

#include "common/crypt.h"
#include "common/valuestore.h"
#include "tests/common/storedocument.h"

namespace {

bool IsSealed(const std::map<std::string, std::string>& entries, const char* name)
{
    const auto found = entries.find(name);
    return found != entries.end() && found->second.rfind("sealed1:", 0) == 0;
}

class RememberedSignInTest : public LauncherTest {
protected:
    void SetUp() override
    {
        LauncherTest::SetUp();
        if (HasFatalFailure())
            return;
        StartService();
    }

    static std::string EncryptedPassword()
    {
        wxString encrypted;
        EXPECT_TRUE(CryptPBKDF1(wxString(kPassword), encrypted, CredentialPassphrase()));
        return encrypted.utf8_string();
    }
};

TEST_F(RememberedSignInTest, UnsealedDataOfAnEarlierVersionSignsInAndIsSealed)
{
    ASSERT_TRUE(store_document::WriteEntries({{"Email", kMail},
                                              {"Password", EncryptedPassword()},
                                              {"UserName", kUserName},
                                              {"LastSignInUser", kUserName}}));
    TestFrame* frame = MakeFrame();
    bool signedIn = false;
    {
        NoModalDialog noDialog;
        signedIn = frame->SignIn(true);
    }
    EXPECT_TRUE(signedIn);
    const auto stored = store_document::Entries();
    EXPECT_TRUE(IsSealed(stored, "Email"));
    EXPECT_TRUE(IsSealed(stored, "Password"));
    EXPECT_EQ(stored.at("UserName"), kUserName);
    wxString password;
    ASSERT_TRUE(GetRegistryValue("Password", password));
    wxString decrypted;
    EXPECT_TRUE(DecryptPBKDF1(password, decrypted, CredentialPassphrase()));
    EXPECT_EQ(decrypted, wxString(kPassword));
}

// Sealed under a key this computer no longer has (another computer, another
// user): the dialog comes up empty, nothing else in the store is lost.
TEST_F(RememberedSignInTest, SealedDataThatDoesNotOpenIsNotRemembered)
{
    ASSERT_TRUE(SetRegistryValue("Email", kMail));
    ASSERT_TRUE(SetRegistryValue("Password", EncryptedPassword()));
    ASSERT_TRUE(SetRegistryValue("UserName", kUserName));
    ASSERT_TRUE(SetRegistryValue("LastSignInUser", kUserName));
    ASSERT_TRUE(std::filesystem::remove(Path("data/veltra-keys/user.key").utf8_string()));

    TestFrame* frame = MakeFrame();
    bool signedIn = true;
    wxTEST_DIALOG(signedIn = frame->SignIn(true), ExpectLogin::Cancel().Prefilled(wxString(), wxString()));
    EXPECT_FALSE(signedIn);
    wxString text;
    EXPECT_TRUE(GetRegistryValue("UserName", text));
    EXPECT_TRUE(GetRegistryValue("LastSignInUser", text));
    EXPECT_TRUE(FindButton(frame, wxS("ゲーム開始"))->IsThisEnabled());
}

} // namespace
