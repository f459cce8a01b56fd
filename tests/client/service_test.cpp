// The sign-in and version check workers against the real reference service
// (veltra-service as a child process, HTTPS with its own test CA).
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/ffile.h>
#include <wx/socket.h>
#include <wx/utils.h>
#include <wx/tokenzr.h>

#include "common/lasterror.h"
#include "client/serviceclient.h"
#include "common/valuestore.h"
#include "client/versioncheck.h"
#include "launcher/accountcheck.h"
#include "tests/client/clienttestsupport.h"
#include "tests/servicefixture/referenceservice.h"

namespace {

// Digests of the stand-in game files' contents.
const char kCurrentDigest[] = "900150983cd24fb0d6963f7d28e17f72"; // "abc"
const char kOldDigest[] = "0cc175b9c0f1b6a831c399e269772661";     // "a"

std::size_t CountInLog(const std::string& log, const std::string& needle)
{
    // The search resumes one character after each hit, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    std::size_t count = 0;
    for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
        ++count;
    return count;
}

class ReferenceServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_service = new ReferenceService;
        ASSERT_TRUE(s_service->AddUser("ann@example.com", "\xe8\x8a\xb1\xe5\xad\x90", "secret&1"))
            << s_service->LastError();
        ASSERT_TRUE(s_service->SetCurrentDigest(kCurrentDigest)) << s_service->LastError();
        // A client holding the old digest is offered this patch. The target digest, the version
        // and both addresses come back joined by commas, as VersionCheckAnswers expects.
        ASSERT_TRUE(s_service->PublishPatch(kOldDigest, "d41d8cd98f00b204e9800998ecf8427e", "1.0.1",
                                            {"http://127.0.0.1/p1.exe", "http://127.0.0.1/p1b.exe"}))
            << s_service->LastError();
        ASSERT_TRUE(s_service->Start()) << s_service->LastError();
    }
    static void TearDownTestSuite()
    {
        delete s_service;
        s_service = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(s_service, nullptr);
        // Each test starts with a new client, so a session cookie from an earlier one cannot
        // affect its result.
        ServiceClient::Destroy();
        SetLastErrorInfo(0, wxString());
        // The overrides are members, so they last until the fixture object is destroyed, after
        // TearDown has destroyed the client.
        m_host = std::make_unique<ScopedEnv>(wxS("VELTRA_SERVICE_HOST"), wxString(s_service->Host()));
        m_http = std::make_unique<ScopedEnv>(wxS("VELTRA_SERVICE_HTTP_PORT"),
                                             wxString::Format("%d", s_service->HttpPort()));
        m_https = std::make_unique<ScopedEnv>(wxS("VELTRA_SERVICE_HTTPS_PORT"),
                                              wxString::Format("%d", s_service->HttpsPort()));
        ASSERT_TRUE(SetMachineValue(wxS("AppKey"), wxString::FromUTF8(s_service->AppKey())));
    }
    void TearDown() override { ServiceClient::Destroy(); }

    wxString MakeGameFile(const char* contents)
    {
        // The name is the same on each call, so a second call within a test replaces the file. The
        // file object closes as the function returns, so the contents are written out before a
        // worker reads them.
        const wxString path = m_folder.File(wxS("game.exe"));
        wxFFile file(path, wxS("wb"));
        file.Write(contents, strlen(contents));
        return path;
    }

    void RunSignIn(EventRecorder& recorder, const char* name, const char* password, const wxString& caPath)
    {
        auto* worker = new AccountCheckThread(WorkerChannel::Open(&recorder), wxString::FromUTF8(name), wxString::FromUTF8(password),
                                              wxS("PC-01"), caPath, 0);
        ASSERT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
    }

    static ReferenceService* s_service;
    TempFolder m_folder;
    std::unique_ptr<ScopedEnv> m_host, m_http, m_https;
};

ReferenceService* ReferenceServiceTest::s_service = nullptr;

TEST_F(ReferenceServiceTest, SignInOutcomesEachFollowedByDelete)
{
    const struct {
        const char* name;
        const char* email;
        const char* password;
        long returnCode;
    } cases[] = {
        {"signed in", "ann@example.com", "secret&1", 0},
        {"unknown user", "nobody@example.com", "secret&1", 3},
        {"wrong password", "ann@example.com", "secret", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string logBefore = s_service->ReadLog();
        EventRecorder recorder;
        RunSignIn(recorder, c.email, c.password, wxString::FromUTF8(s_service->CaPath()));
        ASSERT_TRUE(recorder.WaitForState(ACCOUNT_CHECK_RESULT)) << "last error " << LastErrorCode;
        const auto* result = recorder.Find(ACCOUNT_CHECK_RESULT);
        EXPECT_EQ(result->value, c.returnCode);
        if (c.returnCode == 0) {
            EXPECT_EQ(recorder.Find(ACCOUNT_CHECK_READ)->text, wxString::FromUTF8("\xe8\x8a\xb1\xe5\xad\x90"));
            EXPECT_FALSE(result->text.empty());
        }

        // The service writes its log line after answering; wait for the DELETE's.
        const std::string post = "https POST /products/12/sign_in.mpac";
        const std::string del = "https DELETE /products/12/sign_in.mpac";
        ASSERT_TRUE(WaitFor([&] { return CountInLog(s_service->ReadLog(), del) > CountInLog(logBefore, del); },
                              std::chrono::seconds(5)));
        const std::string log = s_service->ReadLog();
        EXPECT_EQ(CountInLog(log, post), CountInLog(logBefore, post) + 1);
        EXPECT_EQ(CountInLog(log, del), CountInLog(logBefore, del) + 1);
        EXPECT_LT(log.rfind(post), log.rfind(del));
    }
}

TEST_F(ReferenceServiceTest, SessionCookieOfTheSignInTravelsWithTheNextPlainRequest)
{
    EventRecorder recorder;
    RunSignIn(recorder, "ann@example.com", "secret&1", wxString::FromUTF8(s_service->CaPath()));
    ASSERT_TRUE(recorder.WaitForState(ACCOUNT_CHECK_RESULT));
    const wxStringToStringHashMap afterSignIn = ServiceClient::Get().GetCookies();
    // Exactly one cookie, so begin() below can only be the session.
    ASSERT_EQ(afterSignIn.size(), 1u);
    const wxString cookie = afterSignIn.begin()->second;

    // Only the cookie matters here: "00" is no digest the service was given, and the reply is not
    // looked at. The exchange runs on the test's own thread, so the jar is up to date when it
    // returns.
    std::vector<std::uint8_t> reply;
    ASSERT_TRUE(ServiceClient::Get().Exchange(VersionCheckThread::RequestPath(wxS("00")), nullptr, reply));
    // The service hands back the session it was shown; a new one would differ.
    const wxStringToStringHashMap afterExchange = ServiceClient::Get().GetCookies();
    ASSERT_EQ(afterExchange.size(), 1u);
    EXPECT_EQ(afterExchange.begin()->second, cookie);
}

TEST_F(ReferenceServiceTest, UntrustedCertificateFailsTheHandshake)
{
    // This certificate covers the same names as the service's own, so the missing trust is the
    // only thing left to fail the handshake.
    TlsFiles other;
    ASSERT_TRUE(MakeSelfSignedCertificate(m_folder.Path(), wxS("other"), wxS("IP:127.0.0.1,DNS:localhost"), other));
    const std::string logBefore = s_service->ReadLog();

    EventRecorder recorder;
    RunSignIn(recorder, "ann@example.com", "secret&1", wxString::FromUTF8(other.cert));
    ASSERT_TRUE(recorder.WaitForState(ACCOUNT_CHECK_FAILED));
    EXPECT_EQ(LastErrorCode, 0x57);
    // An unchanged count shows that the failure came before any sign-in request was served.
    EXPECT_EQ(CountInLog(s_service->ReadLog(), "https POST"), CountInLog(logBefore, "https POST"));
}

TEST_F(ReferenceServiceTest, HostNameOutsideTheCertificateFailsTheHandshake)
{
    // The service's certificate names localhost and 127.0.0.1 only. Reach the
    // same listener by the machine's own name, where that resolves to it.
    const wxString machine = wxGetHostName();
    wxIPV4address address;
    if (machine.empty() || machine == wxS("localhost") || !address.Hostname(machine) ||
        address.IPAddress() != wxS("127.0.0.1"))
        GTEST_SKIP() << "the machine's name does not resolve to 127.0.0.1 here";

    // Lies over the fixture's own override and is undone first, at the end of the test. The CA is
    // the right one this time, which leaves the name as the only mismatch.
    ScopedEnv host(wxS("VELTRA_SERVICE_HOST"), machine);
    const std::string logBefore = s_service->ReadLog();
    EventRecorder recorder;
    RunSignIn(recorder, "ann@example.com", "secret&1", wxString::FromUTF8(s_service->CaPath()));
    ASSERT_TRUE(recorder.WaitForState(ACCOUNT_CHECK_FAILED));
    EXPECT_EQ(LastErrorCode, 0x57);
    EXPECT_EQ(CountInLog(s_service->ReadLog(), "https POST"), CountInLog(logBefore, "https POST"));
}

TEST_F(ReferenceServiceTest, VersionCheckAnswers)
{
    const struct {
        const char* name;
        const char* contents;
        long returnCode;
        std::size_t parts;
        const char* versionInfo; // nullptr: only the part count is checked
    } cases[] = {
        {"current", "abc", 0, 3, ",,"},
        {"newer, two addresses", "a", 1, 4,
         "d41d8cd98f00b204e9800998ecf8427e,1.0.1,http://127.0.0.1/p1.exe,http://127.0.0.1/p1b.exe"},
        {"damaged", "hello", 3, 3, ",,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventRecorder recorder;
        auto* worker = new VersionCheckThread(WorkerChannel::Open(&recorder), MakeGameFile(c.contents), 0);
        ASSERT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
        ASSERT_TRUE(recorder.WaitForState(VERSION_CHECK_ANSWERED)) << "last error " << LastErrorCode;
        const auto* answer = recorder.Find(VERSION_CHECK_ANSWERED);
        EXPECT_EQ(answer->value, c.returnCode);
        EXPECT_EQ(answer->text, wxString::FromUTF8(c.versionInfo));
        EXPECT_EQ(wxStringTokenize(answer->text, wxS(","), wxTOKEN_RET_EMPTY_ALL).size(), c.parts);
    }
}

} // namespace
