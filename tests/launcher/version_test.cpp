// The version check and the hand-off to the updater, against the reference
// service.
#include "tests/launcher/launcherfixture.h"

#include <chrono>

#include <wx/app.h>
#include <wx/ffile.h>
#include <wx/progdlg.h>

#include "common/crypt.h"
#include "common/lasterror.h"
#include "common/valuestore.h"
#include "client/worker.h"
#include "tests/support/waitfor.h"

namespace {

// Must differ from the installed game's digest. Newer publishes a patch with both digests, while
// Unknown makes this one current, so that the installed game does not match.
const std::string kPatchDigest = "0123456789abcdef0123456789abcdef";

// Chooses what Arrange sets up before the window exists. Down is the only state in which no
// service is started.
enum class ServiceState { Current, Newer, Unknown, Down };

struct VersionCase {
    const char* name;
    ServiceState service;
    // True also covers a failed check: the launcher goes on when the service is down, and stops
    // only for a newer version or a damaged game.
    bool proceeds; // what StartCheckVersion returns
    const wchar_t* caption; // nullptr: no message
    const wchar_t* textPart;
    long icon;
};

class VersionOutcomeTest : public LauncherTest, public ::testing::WithParamInterface<VersionCase> {
protected:
    // The assertions in here leave only this function, not the test that called it, so a caller
    // has to ask HasFatalFailure() before it goes on.
    void Arrange(ServiceState state)
    {
        if (state == ServiceState::Down)
            return;
        StartService();
        if (state == ServiceState::Current) {
            ASSERT_TRUE(m_service->SetCurrentDigest(GameDigest())) << m_service->LastError();
        } else if (state == ServiceState::Newer) {
            ASSERT_TRUE(m_service->PublishPatch(GameDigest(), kPatchDigest, "1.0.1", {"http://127.0.0.1/patch.exe"}))
                << m_service->LastError();
        } else {
            // The service has a current digest that is not the game's and no patch published for
            // the game, so it can neither confirm the game nor offer an update. The launcher
            // reports this as damaged files.
            ASSERT_TRUE(m_service->SetCurrentDigest(kPatchDigest)) << m_service->LastError();
        }
    }
};

TEST_P(VersionOutcomeTest, ActsOnTheOutcome)
{
    const VersionCase& param = GetParam();
    Arrange(param.service);
    if (HasFatalFailure())
        return;
    TestFrame* frame = MakeFrame();
    bool proceeds = !param.proceeds;
    if (param.caption) {
        wxTEST_DIALOG(proceeds = frame->StartCheckVersion(), ExpectMessage(param.caption, param.textPart, param.icon));
    } else {
        VeltraDialogHook noDialog(__FILE__, __LINE__, __func__);
        proceeds = frame->StartCheckVersion();
    }
    EXPECT_EQ(proceeds, param.proceeds);
    if (param.service == ServiceState::Down) {
        // The request failed: the window recorded the worker's error.
        EXPECT_EQ(LastErrorCode, 0x56);
    } else {
        // The service answered the check; its answer chose the message.
        // md5=<digest>&nonce=<32 digits> 200
        const std::string line = "GET /products/12/patches/next.mpac?md5=" + GameDigest() + "&nonce=";
        const std::string log = m_service->LogOnceItHolds(line);
        const std::size_t at = log.find(line);
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.compare(at + line.size() + 32, 4, " 200"), 0) << log.substr(at);
    }
    // Only a newer version starts the updater.
    if (param.service == ServiceState::Newer) {
        EXPECT_TRUE(WaitFor([&] { return UpdaterRecord().size() >= 2; }));
    } else {
        EXPECT_TRUE(UpdaterRecord().empty());
    }
    EXPECT_TRUE(frame->IsEnabled());
}

const VersionCase kVersionCases[] = {
    {"Current", ServiceState::Current, true, nullptr, nullptr, 0},
    {"Newer", ServiceState::Newer, false, L"新しいバージョンが見つかりました",
     L"現在のバージョンより新しいバージョンが見つかりました。\n現在起動中のクライアントを終了してアップデートを開始します。",
     wxICON_INFORMATION},
    {"Damaged", ServiceState::Unknown, false, L"ファイルが壊れています",
     L"ファイルが壊れています。\n\n再インストールを行ってください。", wxICON_EXCLAMATION},
    {"NetworkDown", ServiceState::Down, true, L"バージョンの確認に失敗しました",
     L"サーバーから応答がありませんでした。\n\nマシンがネットワークに接続されていないか\nサーバーがダウンしています。\n"
     L"時間をおいて再び試してください。\nERROR : 0x56",
     wxICON_EXCLAMATION},
};

// The names become part of the test names, as in
// Launcher/VersionOutcomeTest.ActsOnTheOutcome/Newer, so they must be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(Launcher, VersionOutcomeTest, ::testing::ValuesIn(kVersionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LauncherTest, NewerVersionStartsTheUpdaterWithTheLauncherPath)
{
    StartService();
    ASSERT_TRUE(m_service->PublishPatch(GameDigest(), kPatchDigest, "1.0.1", {"http://127.0.0.1/patch.exe"}));
    TestFrame* frame = MakeFrame(false, true);
    // Goes through the idle event that begins the start sequence instead of calling
    // StartCheckVersion. Only the kind of dialog matters here, as the Newer case above checks its
    // texts.
    wxTEST_DIALOG(frame->SendIdle(), wxExpectModal<wxMessageDialog>(wxID_OK));
    // Has to be an assertion that ends the test, since the entries are read by index below.
    ASSERT_TRUE(WaitFor([&] { return UpdaterRecord().size() >= 2; }));
    const std::vector<std::string> record = UpdaterRecord();
    ASSERT_EQ(record.size(), 2u) << "one argument, however many spaces the path has";
    EXPECT_EQ(record[0], m_install.ToStdString());
    EXPECT_EQ(record[1], m_programPath.ToStdString());
    // The start sequence closes the launcher so the updater can replace it.
    EXPECT_TRUE(wxPendingDelete.Member(frame) || !wxTopLevelWindows.Find(frame));
}

TEST_F(LauncherTest, NetworkDownLeadsToTheSignedOutStateWithoutSignIn)
{
    // A user from an earlier sign-in is on record, yet after the failed check the title must still
    // be the offline one.
    ASSERT_TRUE(SetRegistryValue("LastSignInUser", "Ann"));
    TestFrame* frame = MakeFrame(false, true);
    wxTEST_DIALOG(frame->SendIdle(), ExpectMessage(wxS("バージョンの確認に失敗しました"), wxS("ERROR : 0x56"),
                                                   wxICON_EXCLAMATION));
    EXPECT_EQ(frame->GetTitle(), kOfflineTitle);
    EXPECT_EQ(SignInButtonOf(frame)->GetLabel(), wxS("サインイン"));
    // IsThisEnabled asks for the button's own state and leaves out that of its parents, so a
    // disabled window would not hide the result.
    EXPECT_TRUE(FindButton(frame, wxS("ゲーム開始"))->IsThisEnabled());
    // Unlike the hand-off to the updater, a failed check leaves the window open.
    EXPECT_FALSE(wxPendingDelete.Member(frame));
}

// An installation that trusts keys acts only on answers signed with a key
// they certify: the service's own goes on to sign-in; where the installation
// trusts another maker, the same answer is a failed check (0x69), the
// message of a failed check shows it, and the launcher goes on signed out.
// The service says current; Ann's credentials are stored.
class StoredCredentialsTest : public LauncherTest {
protected:
    void ArrangeCurrentService()
    {
        StartService();
        ASSERT_TRUE(m_service->SetCurrentDigest(GameDigest()));
        wxString encrypted;
        ASSERT_TRUE(CryptPBKDF1(wxString(kPassword), encrypted, CredentialPassphrase()));
        ASSERT_TRUE(SetRegistryValue("Email", kMail));
        ASSERT_TRUE(SetRegistryValue("Password", encrypted));
    }
    void Trust(const std::string& keys)
    {
        wxFFile file(InstallPath(wxS("Doc/update-keys.pub")), wxS("wb"));
        ASSERT_TRUE(file.IsOpened() && file.Write(keys.data(), keys.size()) == keys.size());
    }
};

TEST_F(StoredCredentialsTest, TheServicesCertifiedKeyGoesOnToSignIn)
{
    ArrangeCurrentService();
    Trust(m_service->MakerKeyText());
    TestFrame* frame = MakeFrame(false, true);
    {
        VeltraDialogHook noDialog(__FILE__, __LINE__, __func__);
        frame->SendIdle();
    }
    EXPECT_EQ(frame->GetTitle(), wxS("Mireholt-Quenwick- Ver.1.0.0 (Annでサインイン)"));
}

TEST_F(StoredCredentialsTest, AKeyAnotherMakerCertifiedIsAFailedCheckAndTheLauncherGoesOnSignedOut)
{
    ArrangeCurrentService();
    ReferenceService other; // another maker's service: its key file is another
    ASSERT_TRUE(other.Prepare()) << other.LastError();
    Trust(other.MakerKeyText());
    TestFrame* frame = MakeFrame(false, true);
    wxTEST_DIALOG(frame->SendIdle(), ExpectMessage(wxS("バージョンの確認に失敗しました"), wxS("ERROR : 0x69"),
                                                   wxICON_EXCLAMATION));
    EXPECT_EQ(frame->GetTitle(), kOfflineTitle);
    EXPECT_EQ(LastErrorCode, 0x69);
    EXPECT_NE(LastErrorMessage.Get().Find(wxS("not trusted")), wxNOT_FOUND) << LastErrorMessage.Get();
}

TEST_F(StoredCredentialsTest, CurrentInstallationGoesOnToSignInWithStoredCredentials)
{
    ArrangeCurrentService();
    TestFrame* frame = MakeFrame(false, true);
    {
        VeltraDialogHook noDialog(__FILE__, __LINE__, __func__);
        frame->SendIdle();
    }
    EXPECT_EQ(frame->GetTitle(), wxS("Mireholt-Quenwick- Ver.1.0.0 (Annでサインイン)"));
    EXPECT_NE(m_service->LogOnceItHolds("GET /products/12/patches/next.mpac").find("GET /products/12/patches/next.mpac"),
              std::string::npos);
}

TEST_F(LauncherTest, SkipUpdateSignsInWithoutAVersionCheck)
{
    // The service is down: a version check would show its failure message.
    TestFrame* frame = MakeFrame(true, true);
    // The login is the one dialog expected. It is cancelled, which is why the title stays offline.
    wxTEST_DIALOG(frame->SendIdle(), ExpectLogin::Cancel());
    EXPECT_EQ(frame->GetTitle(), kOfflineTitle);
}

struct StopCase {
    const char* name;
    // The button id with which the question about cancelling is answered.
    int answer;
    bool signsIn; // the check went on to its answer, a current game
};

class VersionStopTest : public LauncherTest, public ::testing::WithParamInterface<StopCase> {};

// The start sequence with the player pressing the progress display's abort
// button: a stop ends the check and leaves the window signed out; "no" lets
// the check answer, and a current game goes on to the sign-in.
TEST_P(VersionStopTest, StopQuestionDecides)
{
    StartService();
    ASSERT_TRUE(m_service->SetCurrentDigest(GameDigest()));
    TestFrame* frame = MakeFrame(false, true, FastTimings(1500));
    wxTheApp->CallAfter([] {
        for (wxWindow* window : wxTopLevelWindows) {
            if (auto* progress = dynamic_cast<wxGenericProgressDialog*>(window)) {
                wxWindow* button = progress->FindWindow(wxID_CANCEL);
                ASSERT_NE(button, nullptr);
                wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
                click.SetEventObject(button);
                button->ProcessWindowEvent(click);
                return;
            }
        }
        ADD_FAILURE() << "no progress display";
    });
    const ExpectMessage question(wxS("キャンセルの確認"), wxS("現在の処理をキャンセルしますがよろしいですか？"), wxICON_QUESTION,
                                 GetParam().answer);
    const ExpectLogin signIn = ExpectLogin::Cancel();
    // Counted from before the stop: a stopped check's final report reaches
    // the window neither during the wait nor after it; one the player let
    // go on arrives once.
    const std::shared_ptr<int> finalReports = CountFinalReportsReaching(frame, ID_VERSION_CHECK_EVENT);
    {
        VeltraDialogHook hook(__FILE__, __LINE__, __func__);
        hook.AddExpectation(question);
        if (GetParam().signsIn)
            hook.AddExpectation(signIn);
        frame->SendIdle();
        hook.CheckUnmetExpectations();
    }
    EXPECT_EQ(frame->GetTitle(), kOfflineTitle);
    EXPECT_FALSE(wxPendingDelete.Member(frame));
    // A stopped check still ends, but its late report no longer reaches the
    // window.
    EXPECT_TRUE(WaitFor([] { return WorkerThread::LiveCount() == 0; }, std::chrono::seconds(20)));
    WaitFor([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(*finalReports, GetParam().signsIn ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Launcher, VersionStopTest,
                         ::testing::Values(StopCase{"Yes", wxID_YES, false}, StopCase{"No", wxID_NO, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LauncherTest, MissingGameEndsWithoutAMessage)
{
    TestFrame* frame = MakeFrame();
    // Removed only after the window is made, so that the check itself meets the missing game.
    ASSERT_TRUE(wxRemoveFile(InstallPath("game/game.exe")));
    VeltraDialogHook noDialog(__FILE__, __LINE__, __func__);
    EXPECT_FALSE(frame->StartCheckVersion());
}

} // namespace
