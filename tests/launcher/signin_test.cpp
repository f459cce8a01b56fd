// Sign-in against the reference service.
#include "tests/launcher/launcherfixture.h"

#include <chrono>
#include <memory>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/progdlg.h>

#include "common/crypt.h"
#include "common/folders.h"
#include "common/lasterror.h"
#include "common/valuestore.h"
#include "client/worker.h"
#include "gamedata/savedata.h"
#include "launcher/accountcheck.h"
#include "tests/support/progressdisplay.h"
#include "tests/support/waitfor.h"

namespace {

const wxString kFailedCaption = wxS("サインインに失敗しました");
// The newline at the end is part of the text the tests expect in the message.
const wxString kWrongPassword = wxS("存在しないユーザー名か、パスワードが間違っています。\n");
const wxString kSignedInTitle = wxS("Mireholt-Quenwick- Ver.1.0.0 (Annでサインイン)");
// What the save data manager shows for a fresh account, and without a
// session key.
const wxString kNoCloudData = wxS("*クラウドにデータはありません。*");
const wxString kNoSession = wxS("*データの取得に失敗しました*");

// Reads one value for comparison. A value that cannot be read comes back as the marker "<absent>",
// so a removed entry and one stored as empty text give different results in a single EXPECT_EQ.
wxString Stored(const char* key)
{
    wxString text;
    return GetRegistryValue(key, text) ? text : wxS("<absent>");
}

// Puts the store into the state a remembered sign-in leaves behind, so a test can begin with
// SignIn(true). The function returns void because the ASSERT macros leave it with a plain return.
void StoreCredentials(const wxString& mail, const wxString& password, const wxString& userName)
{
    wxString encrypted;
    // The password goes in encrypted under CredentialPassphrase(), the same passphrase the tests
    // decrypt with; mail and user name are handed over as they are.
    ASSERT_TRUE(CryptPBKDF1(password, encrypted, CredentialPassphrase()));
    ASSERT_TRUE(SetRegistryValue("Email", mail));
    ASSERT_TRUE(SetRegistryValue("Password", encrypted));
    ASSERT_TRUE(SetRegistryValue("UserName", userName));
}

// Runs code with no modal dialog allowed.
#define EXPECT_NO_DIALOG(code)                                 \
    do {                                                       \
        VeltraDialogHook hook(__FILE__, __LINE__, __func__);   \
        code;                                                  \
        hook.CheckUnmetExpectations();                         \
    } while (0)

// Adds a running service to the launcher fixture, so that sign-in attempts get real answers. The
// two parameterised suites further down build on it as well.
class SignInTest : public LauncherTest {
protected:
    void SetUp() override
    {
        LauncherTest::SetUp();
        // A fatal failure inside the base SetUp ends only that function, so it has to be checked
        // here before the service is started on a half-made fixture.
        if (HasFatalFailure())
            return;
        StartService();
    }
};

// SignIn(true) tries the remembered credentials first and needs no dialog when they are accepted;
// SignIn(false) opens the dialog even when credentials are stored, as later tests show.
TEST_F(SignInTest, StoredCredentialsSignInWithoutTheDialog)
{
    StoreCredentials(kMail, kPassword, kUserName);
    TestFrame* frame = MakeFrame();
    bool signedIn = false;
    EXPECT_NO_DIALOG(signedIn = frame->SignIn(true));
    EXPECT_TRUE(signedIn);
    EXPECT_EQ(frame->GetTitle(), kSignedInTitle);
    EXPECT_EQ(SignInButtonOf(frame)->GetLabel(), wxS("サインアウト"));
    EXPECT_EQ(Stored("LastSignInUser"), wxS("Ann"));
    EXPECT_EQ(Stored("Email"), wxString(kMail));
    EXPECT_EQ(Stored("UserName"), wxS("Ann"));
    long long lastSignIn = 0;
    EXPECT_TRUE(Stored("LastSignIn").ToLongLong(&lastSignIn));
    // The stored time is in seconds, as std::time gives it. A minute of difference is allowed
    // because the sign-in happened a little earlier than this check.
    EXPECT_NEAR(static_cast<double>(lastSignIn), static_cast<double>(std::time(nullptr)), 60.0);
    wxString decrypted;
    // The store holds the encrypted form, so the value is decrypted again before it is compared
    // with the plain password.
    EXPECT_TRUE(DecryptPBKDF1(Stored("Password"), decrypted, CredentialPassphrase()));
    EXPECT_EQ(decrypted, wxString(kPassword));
    EXPECT_TRUE(FindButton(frame, wxS("ゲーム開始"))->IsThisEnabled());
    EXPECT_TRUE(FindButton(frame, wxS("ゲーム設定"))->IsThisEnabled());
    EXPECT_TRUE(FindButton(frame, wxS("データ管理"))->IsThisEnabled());
    // The window holds the session key the service handed out, exactly:
    // the save data list goes out with it and the service answers.
    OpenDataManagerExpecting(frame, kNoCloudData);
}

// Whether the service still takes a session key: the save data list's
// return code is 0 while it does, 1 (sign-in expired) once it does not.
bool SessionIsOpen(const wxString& sessionKey)
{
    int code = -1;
    std::int64_t updatedAt = 0;
    EXPECT_TRUE(RequestSaveDataList(sessionKey, wxS("Ann"), code, updatedAt)) << FormatLastErrorCode(LastErrorCode);
    EXPECT_TRUE(code == 0 || code == 1) << code;
    return code == 0;
}

// Every session the window lets go of ends on the service at once, over
// HTTPS: a new sign-in's, a cancelled dialog's and, at the window's end, the
// last one; each exactly that session (another of the same user stays open).
TEST_F(SignInTest, EachSessionTheWindowLetsGoOfIsEndedOnTheService)
{
    wxString bystander; // a session of the same user on another machine
    {
        AccountCheckThread elsewhere(nullptr, kMail, kPassword, wxS("other-pc"), wxString(m_service->CaPath()), 0);
        std::int32_t code = -1;
        ASSERT_TRUE(elsewhere.StartAccountCheckHttps(code, bystander, kMail, kPassword, wxS("other-pc")));
    }
    StoreCredentials(kMail, kPassword, kUserName);
    TestFrame* frame = MakeFrame();
    ASSERT_TRUE(frame->SignIn(true));
    const wxString first = frame->SessionKey();

    wxTEST_DIALOG(frame->SignIn(false), ExpectLogin::SignIn(kMail, kPassword));
    const wxString second = frame->SessionKey();
    ASSERT_FALSE(second.empty());
    ASSERT_TRUE(WorkerThread::WaitForAll(std::chrono::seconds(30)));
    EXPECT_FALSE(SessionIsOpen(first)) << "a new sign-in";
    EXPECT_TRUE(SessionIsOpen(second));

    wxTEST_DIALOG(frame->SignIn(false), ExpectLogin::Cancel());
    EXPECT_TRUE(frame->SessionKey().empty());
    ASSERT_TRUE(WorkerThread::WaitForAll(std::chrono::seconds(30)));
    EXPECT_FALSE(SessionIsOpen(second)) << "the dialog cancelled";

    ASSERT_TRUE(frame->SignIn(true));
    const wxString third = frame->SessionKey();
    DestroyFrame();
    ASSERT_TRUE(WorkerThread::WaitForAll(std::chrono::seconds(30)));
    EXPECT_FALSE(SessionIsOpen(third)) << "the window's end";
    EXPECT_TRUE(SessionIsOpen(bystander));
    EXPECT_EQ(m_service->ListenersThatTook("DELETE", "/products/12/session.mpac", 3),
              std::vector<std::string>(3, "https"));
}

// A refused automatic attempt leads to the message first and then to the dialog, which holds the
// credentials that failed so the player can correct them. Cancelling there ends SignIn with false.
TEST_F(SignInTest, FailedStoredAttemptReopensTheDialogPrefilled)
{
    StoreCredentials(kMail, "wrong-password", kUserName);
    TestFrame* frame = MakeFrame();
    // Starts as the opposite of the expected result, so the check below cannot pass unless SignIn
    // really assigned it.
    bool signedIn = true;
    wxTEST_DIALOG(signedIn = frame->SignIn(true),
                  ExpectMessage(kFailedCaption, kWrongPassword, wxICON_EXCLAMATION),
                  ExpectLogin::Cancel().Prefilled(kMail, "wrong-password"));
    EXPECT_FALSE(signedIn);
    EXPECT_EQ(frame->GetTitle(), kOfflineTitle);
    EXPECT_EQ(SignInButtonOf(frame)->GetLabel(), wxS("サインイン"));
    OpenDataManagerExpecting(frame, kNoSession);
}

TEST_F(SignInTest, DialogRetryAfterAWrongPasswordSignsIn)
{
    TestFrame* frame = MakeFrame();
    bool signedIn = false;
    // The dialogs must come in this order. The store is empty, so the first login dialog is blank;
    // the second one shows what was typed into the first, not something from the store.
    wxTEST_DIALOG(signedIn = frame->SignIn(false),
                  ExpectLogin::SignIn(kMail, "wrong").Prefilled("", ""),
                  ExpectMessage(kFailedCaption, kWrongPassword, wxICON_EXCLAMATION),
                  ExpectLogin::SignIn(kMail, kPassword).Prefilled(kMail, "wrong"));
    EXPECT_TRUE(signedIn);
    EXPECT_EQ(frame->GetTitle(), kSignedInTitle);
}

// The credentials typed here are correct, so an attempt that was really sent would have signed in.
// The offline title and the untouched store show that the choice of offline mode decided the
// outcome.
TEST_F(SignInTest, OfflineModeSkipsTheRequestAndKeepsButtonsOffForANewMachine)
{
    TestFrame* frame = MakeFrame();
    bool signedIn = true;
    wxTEST_DIALOG(signedIn = frame->SignIn(false), ExpectLogin::SignIn(kMail, kPassword).Offline());
    EXPECT_FALSE(signedIn);
    EXPECT_EQ(frame->GetTitle(), kOfflineTitle);
    EXPECT_EQ(Stored("LastSignInUser"), wxS("<absent>"));
    EXPECT_EQ(Stored("Email"), wxS("<absent>"));
    EXPECT_FALSE(FindButton(frame, wxS("ゲーム開始"))->IsThisEnabled());
    EXPECT_FALSE(FindButton(frame, wxS("ゲーム設定"))->IsThisEnabled());
    EXPECT_FALSE(FindButton(frame, wxS("データ管理"))->IsThisEnabled());
}

TEST_F(SignInTest, ButtonsStayOnWhenSignedOutOnceSomeoneSignedIn)
{
    // This entry alone makes the difference to the offline test above: no credentials are stored
    // and nobody signs in, yet the buttons stay usable because a last user is known.
    ASSERT_TRUE(SetRegistryValue("LastSignInUser", "Ann"));
    TestFrame* frame = MakeFrame();
    frame->UpdateSignInState(false, wxString());
    EXPECT_EQ(frame->GetTitle(), kOfflineTitle);
    EXPECT_TRUE(FindButton(frame, wxS("ゲーム開始"))->IsThisEnabled());
    EXPECT_TRUE(FindButton(frame, wxS("データ管理"))->IsThisEnabled());
}

TEST_F(SignInTest, UncheckedSaveBoxRemovesCredentialsButRecordsTheUser)
{
    // Credentials are stored beforehand so that the checks below prove a removal, not merely that
    // nothing was written. The false passed to ExpectLogin::SignIn leaves the save box unchecked.
    StoreCredentials(kMail, kPassword, kUserName);
    TestFrame* frame = MakeFrame();
    wxTEST_DIALOG(EXPECT_TRUE(frame->SignIn(false)),
                  ExpectLogin::SignIn(kMail, kPassword, false).Prefilled(kMail, kPassword));
    EXPECT_EQ(Stored("Email"), wxS("<absent>"));
    EXPECT_EQ(Stored("UserName"), wxS("<absent>"));
    EXPECT_EQ(Stored("Password"), wxS("<absent>"));
    EXPECT_EQ(Stored("LastSignInUser"), wxS("Ann"));
}

// The remembered password is kept as its code page 932 bytes, the form it is
// read back in: a Japanese password signs in again by itself.
TEST_F(SignInTest, JapanesePasswordIsRememberedWhole)
{
    const wxString mail = wxS("jun@example.com");
    // Mixes character widths: the first six characters take two bytes each in code page 932 and
    // the half-width last one takes one, so 7 characters become 13 bytes. A length counted in
    // characters would cut the password short.
    const wxString password = wxS("パスワード１ｱ");
    ASSERT_TRUE(m_service->AddUser(mail.utf8_string(), "Jun", password.utf8_string())) << m_service->LastError();
    TestFrame* frame = MakeFrame();
    wxTEST_DIALOG(EXPECT_TRUE(frame->SignIn(false)), ExpectLogin::SignIn(mail, password).Prefilled("", ""));
    wxString decrypted;
    EXPECT_TRUE(DecryptPBKDF1(Stored("Password"), decrypted, CredentialPassphrase()));
    EXPECT_EQ(decrypted, password);

    // The second sign-in can only use what the first one stored, which checks the whole way from
    // typing through storing to reading back.
    bool signedIn = false;
    EXPECT_NO_DIALOG(signedIn = frame->SignIn(true));
    EXPECT_TRUE(signedIn);
}

// A password that code page 932 cannot hold is not remembered (an earlier
// one is removed), the player is told, and the next sign-in asks for it.
TEST_F(SignInTest, PasswordOutsideCodePage932IsNotRememberedAndThePlayerIsTold)
{
    // Ann's credentials are in place first. If only the new mail and name were written, Ann's old
    // password would stay behind next to Eun's mail.
    StoreCredentials(kMail, kPassword, kUserName);
    const wxString mail = wxS("eun@example.com");
    const wxString password = wxString::FromUTF8("\xed\x95\x9c\xea\xb8\x80-\xf0\x9f\x94\x91");
    ASSERT_TRUE(m_service->AddUser(mail.utf8_string(), "Eun", password.utf8_string())) << m_service->LastError();
    TestFrame* frame = MakeFrame();
    wxTEST_DIALOG(EXPECT_TRUE(frame->SignIn(false)),
                  ExpectLogin::SignIn(mail, password).Prefilled(kMail, kPassword),
                  ExpectMessage(wxS("サインイン情報の保存"), wxS("パスワードは記憶されませんでした"),
                                wxICON_EXCLAMATION));
    EXPECT_EQ(Stored("Password"), wxS("<absent>"));
    EXPECT_EQ(Stored("Email"), mail);
    EXPECT_EQ(Stored("UserName"), wxS("Eun"));
    EXPECT_EQ(Stored("LastSignInUser"), wxS("Eun"));

    // A mail without a password is not enough for an automatic attempt: the dialog opens at once,
    // with no failure message before it and the password field empty.
    wxTEST_DIALOG(EXPECT_FALSE(frame->SignIn(true)), ExpectLogin::Cancel().Prefilled(mail, ""));
}

// The code in the message and the one left in LastErrorCode are the same. The dialog that follows
// still offers the stored credentials, since a failed connection says nothing about whether they
// are right.
TEST_F(SignInTest, NetworkFailureShowsTheCodeAndReopensTheDialog)
{
    StoreCredentials(kMail, kPassword, kUserName);
    UseUnreachableService();
    TestFrame* frame = MakeFrame();
    wxTEST_DIALOG(EXPECT_FALSE(frame->SignIn(true)),
                  ExpectMessage(kFailedCaption, wxS("時間をおいて再び試してください\nERROR : 0x57"), wxICON_EXCLAMATION),
                  ExpectLogin::Cancel().Prefilled(kMail, kPassword));
    // The request itself failed: the window recorded the worker's error.
    EXPECT_EQ(LastErrorCode, 0x57);
}

TEST_F(SignInTest, RefusedWithAnotherReturnCodeFailsWithoutAMessage)
{
    // The service refuses a client with the wrong application key (code 5).
    ASSERT_TRUE(SetMachineValue("AppKey", "not-the-app-key"));
    StoreCredentials(kMail, kPassword, kUserName);
    TestFrame* frame = MakeFrame();
    // Clears the recorded error, so that the zero checked at the end cannot be a leftover and a
    // value from an earlier test cannot fail it.
    SetLastErrorInfo(0, wxString());
    wxTEST_DIALOG(EXPECT_FALSE(frame->SignIn(true)), ExpectLogin::Cancel().Prefilled(kMail, kPassword));
    // The service answered (no failed request was recorded) and refused.
    EXPECT_NE(m_service->LogOnceItHolds("POST /products/12/sign_in.mpac 200").find("POST /products/12/sign_in.mpac 200"),
              std::string::npos);
    // The refusal came inside a reply with HTTP status 200, so it does not count as a failed
    // request. No message is expected either; one would be an unexpected dialog and fail the test.
    EXPECT_EQ(LastErrorCode, 0);
    EXPECT_EQ(Stored("LastSignInUser"), wxS("<absent>"));
    EXPECT_EQ(frame->GetTitle(), kOfflineTitle);
}

TEST_F(SignInTest, AbortingTheProgressDisplayReopensTheDialogSilently)
{
    StoreCredentials(kMail, kPassword, kUserName);
    TestFrame* frame = MakeFrame(false, false, FastTimings(1500));
    // Counted from before the stop, so a final report that came during the
    // wait counts as well.
    const std::shared_ptr<int> lateReports = CountFinalReportsReaching(frame, ID_ACCOUNT_CHECK_EVENT);
    AbortProgressDisplaySoon();
    wxTEST_DIALOG(EXPECT_FALSE(frame->SignIn(true)), ExpectLogin::Cancel().Prefilled(kMail, kPassword));
    EXPECT_EQ(Stored("LastSignInUser"), wxS("<absent>"));
    // The worker still finishes, but its late report no longer counts: none
    // reaches the window, which stays signed out and holds no session key.
    EXPECT_TRUE(WaitFor([] { return WorkerThread::LiveCount() == 0; }, std::chrono::seconds(20)));
    WaitFor([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(*lateReports, 0);
    EXPECT_EQ(Stored("LastSignInUser"), wxS("<absent>"));
    EXPECT_EQ(frame->GetTitle(), kOfflineTitle);
    OpenDataManagerExpecting(frame, kNoSession);
}

// The reply lands in the very pass the player presses "キャンセル": the
// attempt was decided before the stop, so it counts as signed in, silently.
TEST_F(SignInTest, AReplyThatLandsAsThePlayerStopsStillSignsIn)
{
    StoreCredentials(kMail, kPassword, kUserName);
    TestFrame* frame = MakeFrame();
    // Runs before the window's own handler, inside the wait's event handling.
    frame->Bind(
        wxEVT_THREAD,
        [](wxThreadEvent& event) {
            // Only the result event triggers the stop; other events with this id pass through
            // untouched.
            if (event.GetInt() == ACCOUNT_CHECK_RESULT)
                AbortProgressDisplayNow();
            // Lets the event go on to the window's own handler. Without it the reply would be
            // swallowed here and the sign-in would not see its result.
            event.Skip();
        },
        ID_ACCOUNT_CHECK_EVENT);
    bool signedIn = false;
    EXPECT_NO_DIALOG(signedIn = frame->SignIn(true));
    EXPECT_TRUE(signedIn);
    EXPECT_EQ(frame->GetTitle(), kSignedInTitle);
    EXPECT_EQ(Stored("LastSignInUser"), wxS("Ann"));
    OpenDataManagerExpecting(frame, kNoCloudData);
}

// The player stops a sign-in with the right password and at once tries a
// wrong one: the new attempt ends on its own answer, not on the report the
// stopped worker sends during the new wait.
TEST_F(SignInTest, ResubmitAfterAStopEndsOnItsOwnAnswer)
{
    // The stored password is right and the one typed on the retry is wrong, so the two attempts
    // have opposite answers. If the stopped worker's success ended the new wait, SignIn would
    // return true and the refusal message would be missing.
    StoreCredentials(kMail, kPassword, kUserName);
    TestFrame* frame = MakeFrame(false, false, FastTimings(1500));
    AbortProgressDisplaySoon();
    // The hook keeps references: the expectations live in this scope.
    const ExpectLogin retry = ExpectLogin::SignIn(kMail, "wrong-password").Prefilled(kMail, kPassword);
    const ExpectMessage refused(kFailedCaption, kWrongPassword, wxICON_EXCLAMATION);
    const ExpectLogin cancel = ExpectLogin::Cancel();
    VeltraDialogHook hook(__FILE__, __LINE__, __func__);
    hook.AddExpectation(retry);
    hook.AddExpectation(refused);
    hook.AddExpectation(cancel);
    EXPECT_FALSE(frame->SignIn(true));
    // Fails the test if one of the three dialogs did not appear; the hook by itself reacts only to
    // dialogs that do.
    hook.CheckUnmetExpectations();
    EXPECT_EQ(Stored("LastSignInUser"), wxS("<absent>"));
    EXPECT_EQ(frame->GetTitle(), kOfflineTitle);
    OpenDataManagerExpecting(frame, kNoSession);
}

TEST_F(SignInTest, LateReportAfterTheWindowIsGoneIsDropped)
{
    StoreCredentials(kMail, kPassword, kUserName);
    TestFrame* frame = MakeFrame(false, false, FastTimings(1000));
    AbortProgressDisplaySoon();
    wxTEST_DIALOG(frame->SignIn(true), ExpectLogin::Cancel());
    // The window goes while the worker may still be busy, so its report has no receiver left.
    DestroyFrame();
    // The worker ends after its DELETE and then reports to a window that is
    // gone; the report must neither crash nor count as a sign-in.
    ASSERT_TRUE(WaitFor([&] { return m_service->ReadLog().find("DELETE") != std::string::npos; },
                        std::chrono::seconds(20)));
    // The DELETE in the log shows only that the service was reached; the worker reports after
    // that, so a fixed time is left for the report to arrive.
    WaitFor([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_EQ(Stored("LastSignInUser"), wxS("<absent>"));
}

// The one test with the product's waits: a fast reply still keeps the
// progress display up for three seconds.
TEST_F(SignInTest, AttemptLastsAtLeastThreeSeconds)
{
    TestFrame* frame = MakeFrame(false, false, LauncherTimings());
    const auto start = std::chrono::steady_clock::now();
    // Calls the check directly instead of SignIn, so no dialog is involved and the measured time
    // is that of the attempt alone.
    EXPECT_TRUE(frame->StartAccountCheck(kMail, kPassword));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
}

// One row of the letter-case table: the user who signed in last, whether that user's folder
// exists, and which of the two warnings must follow when Ann signs in.
struct LetterCaseCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // Written to the store as it is; the empty text stands for a computer where nobody has signed
    // in yet.
    const char* previousUser;
    bool previousFolderExists;
    bool firstWarning;
    bool secondWarning;
};

class LetterCaseTest : public SignInTest, public ::testing::WithParamInterface<LetterCaseCase> {};

// Examples: after "ann" with a folder both warnings appear, after "aNN" without a folder only the
// first. "Bob" is a different name and "Ann" the same one, so neither gives a warning.
TEST_P(LetterCaseTest, WarnsOnlyAboutNamesThatDifferInLetterCase)
{
    const LetterCaseCase& param = GetParam();
    ASSERT_TRUE(SetRegistryValue("LastSignInUser", param.previousUser));
    if (param.previousFolderExists) {
        wxString folder;
        ASSERT_TRUE(GetUserDirectory(folder, param.previousUser));
        ASSERT_TRUE(wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    }
    StoreCredentials(kMail, kPassword, kUserName);
    TestFrame* frame = MakeFrame();

    // The hook is set up by hand because the number of expected dialogs depends on the row. Rows
    // without warnings add nothing, and then any dialog fails the test.
    VeltraDialogHook hook(__FILE__, __LINE__, __func__);
    // Both expectations are built even when a row does not need them: made inside the if blocks,
    // they would be destroyed before SignIn shows the dialog.
    const ExpectMessage first(wxS("前回とは大文字小文字が一致しないユーザ名でのサインインです"),
                              wxString::Format(wxS("現在のサインインユーザー名(Ann) 前回のサインインユーザー名(%s)\n\n現在サインインでは"),
                                               param.previousUser),
                              wxICON_EXCLAMATION);
    const ExpectMessage second(wxS("現在のユーザに割り当てられたセーブデータがありません"),
                               wxS("現在のユーザー名(Ann)のセーブデータが見つかりませんでした。\n\nもし以前"), wxICON_EXCLAMATION);
    if (param.firstWarning)
        hook.AddExpectation(first);
    if (param.secondWarning)
        hook.AddExpectation(second);
    EXPECT_TRUE(frame->SignIn(true));
    hook.CheckUnmetExpectations();
}

const LetterCaseCase kLetterCaseCases[] = {
    {"OtherCaseWithPreviousData", "ann", true, true, true},
    {"OtherCaseWithoutPreviousData", "aNN", false, true, false},
    {"OtherName", "Bob", true, false, false},
    {"SameName", "Ann", true, false, false},
    {"FirstSignIn", "", false, false, false},
};

// The function at the end names each test after its row, so a failure reads as ".../OtherName" and
// not as a bare index.
INSTANTIATE_TEST_SUITE_P(Launcher, LetterCaseTest, ::testing::ValuesIn(kLetterCaseCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct AnonymousCase {
    const char* name;
    // The button id with which the question is closed.
    int answer;
    // Whether the data must have changed its place afterwards, which also decides if the success
    // message is expected.
    bool moved;
};

class AnonymousDataTest : public SignInTest, public ::testing::WithParamInterface<AnonymousCase> {};

TEST_P(AnonymousDataTest, OffersTheUnknownUsersDataToTheNewUser)
{
    const wxString anonymous = GetApplicationDirectory() + wxFILE_SEP_PATH + "Anonymous";
    // The "save" folder inside serves as the marker: where it is found after the sign-in tells
    // whether the data was moved.
    ASSERT_TRUE(wxFileName::Mkdir(anonymous + wxFILE_SEP_PATH + "save", wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    StoreCredentials(kMail, kPassword, kUserName);
    TestFrame* frame = MakeFrame();
    const ExpectMessage question(wxS("不明ユーザーのセーブデータが見つかりました"),
                                 wxS("セーブデータを現在のサインインユーザーに紐付けますか？"), wxICON_EXCLAMATION,
                                 GetParam().answer);
    // The adoption is the data manager's recovery, which reports its success.
    const ExpectMessage adopted(wxS("ユーザの関連付けに成功しました"),
                                wxS("不明ユーザデータを現在のユーザへの関連付けを完了しました。"), wxICON_INFORMATION);
    // With "No" the success message is left out of the list, so its appearance would fail the
    // test. The sign-in itself succeeds with either answer.
    if (GetParam().moved) {
        wxTEST_DIALOG(EXPECT_TRUE(frame->SignIn(true)), question, adopted);
    } else {
        wxTEST_DIALOG(EXPECT_TRUE(frame->SignIn(true)), question);
    }
    wxString userFolder;
    ASSERT_TRUE(GetUserDirectory(userFolder, "Ann"));
    // The two checks are opposites, so the data must be in exactly one place: "Yes" leaves it
    // under Ann with no Anonymous folder remaining, "No" leaves it where it was.
    EXPECT_EQ(wxDirExists(userFolder + wxFILE_SEP_PATH + "save"), GetParam().moved);
    EXPECT_EQ(wxDirExists(anonymous), !GetParam().moved);
}

INSTANTIATE_TEST_SUITE_P(Launcher, AnonymousDataTest,
                         ::testing::Values(AnonymousCase{"Yes", wxID_YES, true}, AnonymousCase{"No", wxID_NO, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
