// The remembered sign-in data across versions and computers: entries an
// earlier version wrote unsealed sign in and are sealed by that sign-in;
// sealed entries that no longer open are simply not remembered; a sign-in
// whose data cannot be sealed leaves none of it and says so.
#include "tests/launcher/launcherfixture.h"

#include <filesystem>
#include <fstream>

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

// The key folder cannot be made (a file holds its name): the sign-in goes on,
// the player is told, and the store keeps no part of the sign-in data, not
// even the user name of an earlier one.
TEST_F(RememberedSignInTest, SignInDataThatCannotBeSealedIsNotRememberedAtAll)
{
    ASSERT_TRUE(SetRegistryValue("UserName", wxS("Earlier")));
    const std::filesystem::path keys = Path("data/veltra-keys").utf8_string();
    std::filesystem::remove_all(keys);
    std::filesystem::create_directories(keys.parent_path());
    std::ofstream(keys) << "not a folder\n";
    ASSERT_TRUE(std::filesystem::is_regular_file(keys));

    TestFrame* frame = MakeFrame();
    bool signedIn = false;
    wxTEST_DIALOG(signedIn = frame->SignIn(false), ExpectLogin::SignIn(kMail, kPassword, true),
                  ExpectMessage(wxS("サインイン情報の保存"),
                                wxS("サインイン情報を安全に保存できなかったため、サインイン情報は記憶されませんでした。\n"
                                    "次回のサインインでは、メールアドレスとパスワードを入力してください。"),
                                wxICON_EXCLAMATION));
    EXPECT_TRUE(signedIn);
    const auto stored = store_document::Entries();
    for (const char* name : {"Email", "Password", "UserName"})
        EXPECT_EQ(stored.count(name), 0u) << name;
    EXPECT_EQ(stored.at("LastSignInUser"), kUserName);
}

} // namespace
