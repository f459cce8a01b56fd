// The two request workers end to end: a detached thread, a loopback stub
// service (HTTP for the version check, HTTPS for the sign-in) and the events
// a window would receive.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/ffile.h>
#include <wx/tokenzr.h>

#include "common/lasterror.h"
#include "client/serviceclient.h"
#include "common/valuestore.h"
#include "client/versioncheck.h"
#include "platform/registry.h"
#include "launcher/accountcheck.h"
#include "tests/client/clienttestsupport.h"

namespace {

// MD5 of "abc".
const char kAbcDigest[] = "900150983cd24fb0d6963f7d28e17f72";

// Reduces the recorded events to their states in order of arrival, so a single comparison with,
// say, {1, 4} shows that nothing is missing, repeated or out of order.
std::vector<int> States(const EventRecorder& recorder)
{
    std::vector<int> states;
    for (const auto& event : recorder.Events())
        states.push_back(event.state);
    return states;
}

class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServiceClient::Destroy();
        SetLastErrorInfo(0, wxString());
        m_gameFile = m_folder.File(wxS("game.exe"));
        // Binary mode keeps the content at exactly three bytes. The file closes when SetUp() ends,
        // before any worker reads it.
        wxFFile file(m_gameFile, wxS("wb"));
        file.Write("abc", 3);
    }
    void TearDown() override { ServiceClient::Destroy(); }

    void RunVersionCheck(EventRecorder& recorder, const wxString& path, long minimumMs = 0)
    {
        auto* worker = new VersionCheckThread(WorkerChannel::Open(&recorder), path, minimumMs);
        ASSERT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
    }

    // Belongs to the fixture object, which the test framework makes anew for each test, so files
    // are never shared between tests.
    TempFolder m_folder;
    wxString m_gameFile;
};

// ---------------------------------------------------------------------------
// Version check.

std::string VersionReply(int returnCode, const std::string& md5, const std::string& version,
                         const std::string& url)
{
    // The worker joins the three texts with commas for the window: "m", "v" and "u" are reported
    // as "m,v,u", and three empty texts as ",,".
    return PackMap({IntField("return_code", returnCode), TextField("md5", md5),
                    TextField("version", version), TextField("url", url)});
}

struct VersionCase {
    const char* name;
    StubReply reply;
    // State 4 means that a well-formed answer came, whatever its return code. State 3 means that
    // there was none that could be used.
    int state;              // final event
    // Compared only in the failing cases. The successful ones carry 0 here as a filler.
    int errorCode;          // LastErrorCode after a failure
    long returnCode;        // for state 4
    // Null in the failing cases, where the event must have an empty text. It is read only for
    // state 4.
    const char* versionInfo; // for state 4, UTF-8
};

TEST_F(WorkerTest, VersionCheckReportsEachKindOfReply)
{
    const std::string newer = VersionReply(1, "0cc175b9c0f1b6a831c399e269772661", "1.0.2",
                                           "http://a.example/p.exe,http://b.example/p.exe");
    // "版" in code page 932 is 0x94 0xc5.
    const std::string cp932 = VersionReply(1, "m", "\x94\xc5" "2", "u");
    const std::string complete = VersionReply(0, "", "", "");
    const std::vector<VersionCase> cases = {
        {"current", {200, complete, {}}, 4, 0, 0, ",,"},
        {"newer with two addresses", {200, newer, {}}, 4, 0, 1,
         "0cc175b9c0f1b6a831c399e269772661,1.0.2,http://a.example/p.exe,http://b.example/p.exe"},
        {"damaged", {200, VersionReply(3, "", "", ""), {}}, 4, 0, 3, ",,"},
        {"code page 932 texts", {200, cp932, {}}, 4, 0, 1, "m,\xe7\x89\x88" "2,u"},
        {"8-bit string headers",
         {200, PackMap({IntField("return_code", 0), Str8Field("md5", "a"), Str8Field("version", "b"),
                        Str8Field("url", "c")}), {}},
         4, 0, 0, "a,b,c"},
        {"url missing",
         {200, PackMap({IntField("return_code", 1), TextField("md5", "m"), TextField("version", "v")}), {}},
         3, 0x59, 0, nullptr},
        {"truncated", {200, complete.substr(0, complete.size() - 1), {}}, 3, 0x58, 0, nullptr},
        {"trailing byte", {200, complete + std::string(1, '\0'), {}}, 3, 0x58, 0, nullptr},
        {"empty body", {200, "", {}}, 3, 0x58, 0, nullptr},
        {"root is an array", {200, std::string("\x91\x00", 2), {}}, 3, 0x58, 0, nullptr},
        {"return code is a string",
         {200, PackMap({TextField("return_code", "0"), TextField("md5", ""), TextField("version", ""),
                        TextField("url", "")}), {}},
         3, 0x58, 0, nullptr},
        {"return code beyond 32 bits",
         {200, PackMap({IntField("return_code", 1LL << 40), TextField("md5", ""), TextField("version", ""),
                        TextField("url", "")}), {}},
         3, 0x58, 0, nullptr},
        {"md5 is binary",
         {200, PackMap({IntField("return_code", 0), BinField("md5", "x"), TextField("version", ""),
                        TextField("url", "")}), {}},
         3, 0x58, 0, nullptr},
        {"status 404", {404, complete, {}}, 3, 0x57, 0, nullptr},
        {"status 500", {500, complete, {}}, 3, 0x57, 0, nullptr},
        {"redirect", {302, "<html>moved</html>", {{"Location", "/"}}}, 3, 0x58, 0, nullptr},
    };

    std::set<std::string> nonces;
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.name);
        StubServer server([&](const RecordedRequest&) { return c.reply; });
        ServiceAddressOverride address(server.Port());
        SetLastErrorInfo(0, wxString());

        EventRecorder recorder;
        RunVersionCheck(recorder, m_gameFile);
        ASSERT_TRUE(recorder.WaitForState(c.state));
        EXPECT_EQ(States(recorder), (std::vector<int>{1, c.state}));
        for (const auto& event : recorder.Events())
            EXPECT_EQ(event.id, ID_VERSION_CHECK_EVENT);

        const EventRecorder::Event* last = recorder.Find(c.state);
        if (c.state == VERSION_CHECK_ANSWERED) {
            EXPECT_EQ(last->value, c.returnCode);
            EXPECT_EQ(last->text, wxString::FromUTF8(c.versionInfo));
        } else {
            EXPECT_EQ(LastErrorCode, c.errorCode);
            EXPECT_EQ(last->value, 0);
            EXPECT_TRUE(last->text.empty());
        }

        ASSERT_EQ(server.RequestCount(), 1u);
        const RecordedRequest request = server.Requests()[0];
        EXPECT_EQ(request.method, "GET");
        // The digest, then a fresh nonce of 32 hexadecimal digits.
        const std::string prefix = std::string("/products/12/patches/next.mpac?md5=") + kAbcDigest + "&nonce=";
        ASSERT_EQ(request.target.compare(0, prefix.size(), prefix), 0) << request.target;
        const std::string nonce = request.target.substr(prefix.size());
        EXPECT_EQ(nonce.size(), 32u);
        EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos) << nonce;
        EXPECT_TRUE(nonces.insert(nonce).second) << "nonce sent twice: " << nonce;
    }
}

TEST_F(WorkerTest, NewerVersionInfoSplitsIntoFourParts)
{
    StubServer server([](const RecordedRequest&) {
        return StubReply{200, VersionReply(1, "d", "v", "http://a/1,http://b/2"), {}};
    });
    ServiceAddressOverride address(server.Port());
    EventRecorder recorder;
    RunVersionCheck(recorder, m_gameFile);
    ASSERT_TRUE(recorder.WaitForState(VERSION_CHECK_ANSWERED));
    const wxArrayString parts = wxStringTokenize(recorder.Find(4)->text, wxS(","), wxTOKEN_RET_EMPTY_ALL);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[3], wxS("http://b/2"));
}

TEST_F(WorkerTest, UnreachableServiceGivesState3With0x56)
{
    ServiceAddressOverride address(ClosedLoopbackPort());
    EventRecorder recorder;
    RunVersionCheck(recorder, m_gameFile);
    ASSERT_TRUE(recorder.WaitForState(VERSION_CHECK_FAILED));
    // The code is read after the event has arrived, so the worker must have stored it before
    // reporting.
    EXPECT_EQ(LastErrorCode, 0x56);
}

TEST_F(WorkerTest, MissingGameFileGivesState2AtOnceWithoutARequest)
{
    // The server would answer properly, so the count of zero below is due to the worker not asking
    // and not to a failed connection.
    StubServer server([](const RecordedRequest&) { return StubReply{200, VersionReply(0, "", "", ""), {}}; });
    ServiceAddressOverride address(server.Port());
    EventRecorder recorder;
    // A minimum far beyond the wait below: state 2 must not be paced.
    RunVersionCheck(recorder, m_folder.File(wxS("missing.exe")), 60000);
    // Ten seconds against a minimum of sixty: if this state were held back, the wait would run out
    // and the test fail.
    ASSERT_TRUE(recorder.WaitForState(VERSION_CHECK_NO_FILE, std::chrono::seconds(10)));
    EXPECT_EQ(States(recorder), (std::vector<int>{1, 2}));
    EXPECT_EQ(server.RequestCount(), 0u);
    // A missing file is reported through its state alone and leaves the error code at 0, so the
    // code can't be used to recognise it.
    EXPECT_EQ(LastErrorCode, 0);
}

TEST_F(WorkerTest, FastFailureIsReportedOnlyAfterTheRealThreeSecondMinimum)
{
    // The one test of the real minimum: the default constructor argument.
    ServiceAddressOverride address(ClosedLoopbackPort());
    EventRecorder recorder;
    auto* worker = new VersionCheckThread(WorkerChannel::Open(&recorder), m_gameFile);
    ASSERT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
    ASSERT_TRUE(recorder.WaitForState(VERSION_CHECK_FAILED, std::chrono::seconds(20)));
    const long started = recorder.Find(VERSION_CHECK_STARTED)->elapsedMs;
    EXPECT_GE(recorder.Find(VERSION_CHECK_FAILED)->elapsedMs - started, 3000 - 50);
}

// A loaded machine may start the thread well after the window made the
// worker: the minimum still counts from the worker's start (its first
// report), so the window's progress display stays up as long.
TEST_F(WorkerTest, MinimumCountsFromTheWorkersStartNotFromItsConstruction)
{
    ServiceAddressOverride address(ClosedLoopbackPort());
    EventRecorder recorder;
    auto* worker = new VersionCheckThread(WorkerChannel::Open(&recorder), m_gameFile, 600);
    std::this_thread::sleep_for(std::chrono::milliseconds(400)); // the thread starts late
    ASSERT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
    ASSERT_TRUE(recorder.WaitForState(VERSION_CHECK_FAILED, std::chrono::seconds(20)));
    EXPECT_GE(recorder.Find(VERSION_CHECK_FAILED)->elapsedMs - recorder.Find(VERSION_CHECK_STARTED)->elapsedMs,
              600 - 50);
}

TEST_F(WorkerTest, TwoWorkersStartedTogetherAreServedOneAfterTheOther)
{
    StubServer server([](const RecordedRequest&) {
        // Keeps each request open long enough for the second worker to arrive meanwhile. If it did
        // not wait its turn, both would be counted at the same time.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return StubReply{200, VersionReply(0, "", "", ""), {}};
    });
    ServiceAddressOverride address(server.Port());
    ServiceClient::Get(); // both workers find the client made
    EventRecorder first, second;
    RunVersionCheck(first, m_gameFile);
    RunVersionCheck(second, m_gameFile);
    ASSERT_TRUE(first.WaitForState(VERSION_CHECK_ANSWERED));
    ASSERT_TRUE(second.WaitForState(VERSION_CHECK_ANSWERED));
    EXPECT_EQ(server.RequestCount(), 2u);
    EXPECT_EQ(server.MaxConcurrent(), 1);
}

// ---------------------------------------------------------------------------
// Sign-in over HTTPS, against a stub with a throw-away certificate.

class AccountWorkerTest : public WorkerTest {
protected:
    // The certificates are made once and shared by all tests of this class. Tests only read them,
    // so they don't depend on their order.
    static void SetUpTestSuite()
    {
        s_certs = new TempFolder;
        ASSERT_TRUE(MakeSelfSignedCertificate(s_certs->Path(), wxS("good"), wxS("IP:127.0.0.1,DNS:localhost"), s_good));
        // Valid for the same address but with a key of its own, so trusting this one in place of
        // "good" fails on the issuer and not on the host.
        ASSERT_TRUE(MakeSelfSignedCertificate(s_certs->Path(), wxS("other"), wxS("IP:127.0.0.1"), s_other));
        // The reverse case: it can be trusted, but does not name the address that the client
        // connects to.
        ASSERT_TRUE(MakeSelfSignedCertificate(s_certs->Path(), wxS("wronghost"), wxS("DNS:wrong.example"), s_wrongHost));
    }
    static void TearDownTestSuite()
    {
        // The certificates were written under this folder's path, so the TlsFiles members are of
        // no use after this point.
        delete s_certs;
        s_certs = nullptr;
    }

    void RunSignIn(EventRecorder& recorder, const wxString& caPath, const wxString& password = wxS("pass"),
                   long minimumMs = 0)
    {
        auto* worker = new AccountCheckThread(WorkerChannel::Open(&recorder), wxS("ann@example.com"), password,
                                              wxS("PC-01"), caPath, minimumMs);
        ASSERT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
    }

    static TempFolder* s_certs;
    static TlsFiles s_good, s_other, s_wrongHost;
};

TempFolder* AccountWorkerTest::s_certs = nullptr;
// Static members need this definition outside the class. They stay empty until SetUpTestSuite()
// fills them, so no static initialiser may copy them.
TlsFiles AccountWorkerTest::s_good, AccountWorkerTest::s_other, AccountWorkerTest::s_wrongHost;

std::string SignInReply(int returnCode, const std::string& key, const std::string& user)
{
    return PackMap({IntField("return_code", returnCode), TextField("session_key", key),
                    TextField("user_name", user)});
}

// One reply to the sign-in post and what the worker must make of it. The error code counts only
// for the failed state, the return code only for the result state.
struct SignInCase {
    const char* name;
    StubReply reply;
    int finalState;
    int errorCode;
    long returnCode;
};

TEST_F(AccountWorkerTest, SignInReportsEachKindOfReplyAndAlwaysDeletes)
{
    // The key contains an '&' and must reach the window unchanged, since encoding belongs to the
    // later use in a query. The user name has two characters of three UTF-8 bytes each.
    const std::string good = SignInReply(0, "key&1", "\xe5\x8b\x87\xe8\x80\x85");
    // A refused password is still a proper result, state 4 with return code 4. The 302 carries a
    // valid document and fails all the same, with 0x57, because the HTTPS client accepts only a
    // 2xx status; the version check gets 0x58 for a redirect.
    const std::vector<SignInCase> cases = {
        {"signed in", {200, good, {{"Set-Cookie", "sid=s1; Path=/; Secure"}}}, 4, 0, 0},
        {"wrong password", {200, SignInReply(4, "", ""), {}}, 4, 0, 4},
        {"session key missing",
         {200, PackMap({IntField("return_code", 0), TextField("user_name", "u")}), {}}, 2, 0x59, 0},
        {"one extra byte", {200, good + "x", {}}, 2, 0x58, 0},
        {"return code is a string",
         {200, PackMap({TextField("return_code", "0"), TextField("session_key", "k"), TextField("user_name", "u")}), {}},
         2, 0x58, 0},
        {"status 500", {500, good, {}}, 2, 0x57, 0},
        {"status 302", {302, good, {{"Location", "/"}}}, 2, 0x57, 0},
    };

    for (const SignInCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the jar, so the cookie of the first case is not sent or found in the later ones.
        ServiceClient::Destroy();
        StubServer server([&](const RecordedRequest& request) {
            // The closing DELETE is answered with 200 in every case, so only the reply to the post
            // decides the outcome.
            return request.method == "DELETE" ? StubReply{200, "", {}} : c.reply;
        }, s_good.cert, s_good.key);
        ServiceAddressOverride address(server.Port());
        SetLastErrorInfo(0, wxString());

        EventRecorder recorder;
        RunSignIn(recorder, wxString::FromUTF8(s_good.cert));
        ASSERT_TRUE(recorder.WaitForState(c.finalState));
        for (const auto& event : recorder.Events())
            EXPECT_EQ(event.id, ID_ACCOUNT_CHECK_EVENT);

        if (c.finalState == ACCOUNT_CHECK_RESULT) {
            // The read state comes before the result and is sent only when the reply could be
            // parsed. A failure goes straight from 1 to 2.
            EXPECT_EQ(States(recorder), (std::vector<int>{1, 3, 4}));
            const auto* read = recorder.Find(ACCOUNT_CHECK_READ);
            const auto* result = recorder.Find(ACCOUNT_CHECK_RESULT);
            // The worker leaves about 100 ms between the two reports. 20 ms are allowed for
            // imprecise timers.
            EXPECT_GE(result->elapsedMs - read->elapsedMs, 100 - 20);
            EXPECT_EQ(result->value, c.returnCode);
            if (c.returnCode == 0) {
                // The two texts travel separately: the user name with the read event, the session
                // key with the result.
                EXPECT_EQ(read->text, wxString::FromUTF8("\xe5\x8b\x87\xe8\x80\x85"));
                EXPECT_EQ(result->text, wxS("key&1"));
                // The jar took the sign-in's cookie from libcurl's list.
                EXPECT_EQ(ServiceClient::Get().GetCookieHeaderText(), wxS("sid=s1;"));
            }
        } else {
            EXPECT_EQ(States(recorder), (std::vector<int>{1, 2}));
            EXPECT_EQ(LastErrorCode, c.errorCode);
        }

        // Two requests in the failing cases as well, so the DELETE does not depend on the post's
        // outcome. The count is read right after the final event, which means the DELETE must be
        // over before the worker reports.
        ASSERT_EQ(server.RequestCount(), 2u);
        const auto requests = server.Requests();
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].target, "/products/12/sign_in.mpac");
        EXPECT_EQ(requests[1].method, "DELETE");
        EXPECT_EQ(requests[1].target, "/products/12/sign_in.mpac");
    }
}

TEST_F(AccountWorkerTest, RequestDocumentCarriesTheAppKeyAndTheTypedValues)
{
    const struct {
        const char* name;
        // Null makes the test remove the value from the registry, so the worker finds no key at
        // all.
        const wchar_t* appKey; // nullptr: not installed
        // 40 characters exceed the 31 bytes that the shortest MessagePack string form can hold,
        // which forces a longer header for the password.
        wxString password;
    } cases[] = {
        {"no key", nullptr, std::wstring(40, L'p')},
        {"installed key", L"app-key-1", wxS("pass")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::RegistryKey machine(kMachineKeyPath);
        if (c.appKey) {
            ASSERT_TRUE(SetMachineValue(wxS("AppKey"), c.appKey));
        } else if (machine.HasValue(L"AppKey")) {
            // Removes a value that an earlier test or run may have left, since the registry
            // outlives the single case.
            ASSERT_TRUE(machine.DeleteValue(L"AppKey"));
        }
        StubServer server([](const RecordedRequest&) { return StubReply{200, SignInReply(0, "k", "u"), {}}; },
                          s_good.cert, s_good.key);
        ServiceAddressOverride address(server.Port());
        ServiceClient::Destroy();

        EventRecorder recorder;
        RunSignIn(recorder, wxString::FromUTF8(s_good.cert), c.password);
        ASSERT_TRUE(recorder.WaitForState(ACCOUNT_CHECK_RESULT));

        const RecordedRequest post = server.Requests().at(0);
        ASSERT_EQ(post.files.count("data"), 1u);
        const std::string data = post.files.find("data")->second.content;
        ASSERT_GE(data.size(), 14u);
        // 0x84 opens a map of four entries and 0xac a string of 12 bytes, so with the 12 letters
        // the prefix is 14 bytes long. This fixes access_token as the first field, which a
        // comparison of the unpacked map could not show.
        EXPECT_EQ(data.substr(0, 14), std::string("\x84\xac" "access_token"));
        std::map<std::string, std::string> fields;
        ASSERT_TRUE(UnpackStringMap(data, fields));
        // Without an installed key the field is still sent, with an empty value. The prefix check
        // above has already shown that its name is there.
        EXPECT_EQ(fields["access_token"], c.appKey ? wxString(c.appKey).utf8_string() : std::string());
        EXPECT_EQ(fields["machine_name"], "PC-01");
        EXPECT_EQ(fields["name"], "ann@example.com");
        EXPECT_EQ(fields["password"], c.password.utf8_string());
        if (c.password.length() >= 32) {
            // Looks for the 16-bit string header: 0xda, then the length in two bytes, high byte
            // first. For 40 characters that is da 00 28. The 8-bit form starting with 0xd9 would
            // be shorter but must not be used.
            EXPECT_NE(data.find(std::string("\xda\x00", 2) + static_cast<char>(c.password.length()) +
                                c.password.utf8_string()),
                      std::string::npos);
        }
    }
}

TEST_F(AccountWorkerTest, CertificateProblemsFailTheHandshakeWith0x57)
{
    // Each failing case has one reason: the issuer is not known, or the certificate is trusted but
    // names another host, or no file is given and the system's store does not know the self-signed
    // certificate.
    const struct {
        const char* name;
        const TlsFiles* served;
        const TlsFiles* trusted;
        bool ok;
    } cases[] = {
        {"trusted certificate", &s_good, &s_good, true},
        {"unknown authority", &s_good, &s_other, false},
        {"certificate for another host", &s_wrongHost, &s_wrongHost, false},
        {"no bundle: the system's trust store", &s_good, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StubServer server([](const RecordedRequest&) { return StubReply{200, SignInReply(0, "k", "u"), {}}; },
                          c.served->cert, c.served->key);
        ServiceAddressOverride address(server.Port());
        SetLastErrorInfo(0, wxString());

        EventRecorder recorder;
        // A null entry becomes an empty path, which selects the system's trust store and does not
        // switch the check off.
        RunSignIn(recorder, c.trusted ? wxString::FromUTF8(c.trusted->cert) : wxString());
        const int expected = c.ok ? ACCOUNT_CHECK_RESULT : ACCOUNT_CHECK_FAILED;
        ASSERT_TRUE(recorder.WaitForState(expected));
        if (!c.ok) {
            EXPECT_EQ(LastErrorCode, 0x57);
            // The handshake fails before any HTTP is sent, so neither the post with the password
            // nor the DELETE reaches the server.
            EXPECT_EQ(server.RequestCount(), 0u);
        }
    }
}

TEST_F(AccountWorkerTest, FastFailureWaitsForTheMinimumDuration)
{
    ServiceAddressOverride address(ClosedLoopbackPort());
    EventRecorder recorder;
    RunSignIn(recorder, wxString::FromUTF8(s_good.cert), wxS("pass"), 600);
    ASSERT_TRUE(recorder.WaitForState(ACCOUNT_CHECK_FAILED));
    // A refused connection gives 0x57 in the sign-in, where the version check reports 0x56. The
    // code alone does not tell which kind of failure the sign-in had.
    EXPECT_EQ(LastErrorCode, 0x57);
    EXPECT_GE(recorder.Find(ACCOUNT_CHECK_FAILED)->elapsedMs - recorder.Find(ACCOUNT_CHECK_STARTED)->elapsedMs,
              600 - 50);
}

TEST_F(AccountWorkerTest, ParseAccountReplyReadsEveryFieldAndNamesTheLastMissing)
{
    AccountCheckThread worker(WorkerChannel::Open(nullptr), wxString(), wxString(), wxString(), wxString());
    const std::string reply = PackMap({IntField("return_code", 1), TextField("user_name", "u")});
    std::int32_t returnCode = -1;
    wxString key = wxS("unchanged");
    SetLastErrorInfo(0, wxString());
    EXPECT_FALSE(worker.ParseAccountReply(returnCode, key, reply.data(), reply.size()));
    EXPECT_EQ(LastErrorCode, 0x59);
    EXPECT_EQ(returnCode, 1);
    EXPECT_EQ(key, wxS("unchanged"));
    EXPECT_EQ(worker.GetUserName(), wxS("u"));
}

} // namespace
