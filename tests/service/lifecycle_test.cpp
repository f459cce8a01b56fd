// The service process over its life: session expiry in real time, the body
// limit, stopping on signals, restarting over the same database.
#include <gtest/gtest.h>

#include <thread>

#include "tests/service/servicetestclient.h"
#include "tests/service/storeparam.h"

namespace {


// Uses EXPECT because gtest's ASSERT macros return without a value and so do not compile in a
// function that returns a string. After a failed sign-in the test goes on with whatever key the
// reply held.
std::string SignedInKey(const ReferenceService& service)
{
    const SignInReply reply = SignIn(service, "ann@example.com", "ann-pass");
    EXPECT_EQ(0, reply.returnCode);
    return reply.sessionKey;
}

// The one test that waits for the real clock: everything else about expiry is
// checked against the store with an injected time.
class ServiceLifecycle : public OnEachStore {};

// Signs in with a lifetime of one second, uses the key once while it is fresh, then tries it on
// listing, download and upload after it has run out.
TEST_P(ServiceLifecycle, SessionExpiresAfterItsLifetime)
{
    ReferenceServiceOptions options = OnStore();
    options.sessionTtlSeconds = 1;
    ReferenceService service(options);
    ASSERT_TRUE(service.AddUser("ann@example.com", "ann", "ann-pass")) << service.LastError();
    ASSERT_TRUE(service.Start()) << service.LastError();
    const std::string key = SignedInKey(service);
    // Taken after the reply, so the session began no later than this moment and the wait below
    // cannot be too short.
    const auto signedInAt = std::chrono::steady_clock::now();
    const auto fresh = HttpGet(service, SaveListPath(key, "ann"));
    ASSERT_TRUE(fresh);
    // On a slow machine the first request may itself come close to the expiry. The code is checked
    // only if the reply was back within 900 ms.
    if (std::chrono::steady_clock::now() - signedInAt < std::chrono::milliseconds(900)) {
        EXPECT_EQ(0, ReturnCode(fresh->body));
    }

    // A session lives through its last whole second: after two it is gone.
    std::this_thread::sleep_until(signedInAt + std::chrono::milliseconds(2100));
    const auto list = HttpGet(service, SaveListPath(key, "ann"));
    const auto download = HttpGet(service, SaveDownloadPath(key, "ann"));
    // The digest matches the contents, so the expired key is what gets refused. Upload answers
    // this with 4, where listing and download answer with 1.
    const auto upload = HttpPostDocument(service, kUploadPath, UploadDocument(key, "late", Md5Of("late")));
    ASSERT_TRUE(list && download && upload);
    EXPECT_EQ(1, ReturnCode(list->body));
    EXPECT_EQ(1, ReturnCode(download->body));
    EXPECT_EQ(4, ReturnCode(upload->body));
}

// The body is 8192 bytes against a limit of 4096. The refusal must be an HTTP 413 that still
// carries a readable document with return code 1, as a game client reads the document.
TEST(ServiceProcess, BodyOverTheLimitIsRefusedWithADocument)
{
    ReferenceServiceOptions options;
    options.maxBodyBytes = 4096;
    options.https = false;
    ReferenceService service(options);
    ASSERT_TRUE(service.Start()) << service.LastError();
    const auto res = HttpPostDocument(service, kUploadPath, std::string(8192, 'x'));
    ASSERT_TRUE(res);
    EXPECT_EQ(413, res->status);
    EXPECT_EQ(1, ReturnCode(res->body));
    // Still serving afterwards.
    const auto after = HttpPostDocument(service, kUploadPath, UploadDocument("nokey", "x", Md5Of("x")));
    ASSERT_TRUE(after);
    EXPECT_EQ(4, ReturnCode(after->body));
}

// Each signal gets a service of its own. Stop has to succeed, and afterwards a connection to the
// old port must fail, which shows that nothing is left listening there.
TEST(ServiceProcess, StopsCleanlyOnTermAndInterrupt)
{
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        ReferenceServiceOptions options;
        ReferenceService service(options);
        ASSERT_TRUE(service.Start()) << service.LastError();
        // Read while the service runs, because the port is needed after the stop.
        const int port = service.HttpPort();
        EXPECT_TRUE(service.Stop(signal)) << service.LastError();
        EXPECT_FALSE(service.IsRunning());
        httplib::Client client(service.Host(), port);
        client.set_connection_timeout(std::chrono::seconds(1));
        EXPECT_FALSE(client.Get("/products/12/notice"));
    }
}

// The user is added after Start and can sign in without a restart. The key issued before the
// restart is used after it, so the session as well as the uploaded bytes must have been kept in
// the database.
TEST_P(ServiceLifecycle, DataSurvivesARestartAndUsersCanBeAddedWhileRunning)
{
    ReferenceService service(OnStore());
    ASSERT_TRUE(service.Start()) << service.LastError();
    ASSERT_TRUE(service.AddUser("ann@example.com", "ann", "ann-pass")) << service.LastError();
    const std::string key = SignedInKey(service);
    const auto upload = HttpPostDocument(service, kUploadPath, UploadDocument(key, "kept", Md5Of("kept")));
    ASSERT_TRUE(upload);
    ASSERT_EQ(0, ReturnCode(upload->body));

    ASSERT_TRUE(service.Stop()) << service.LastError();
    ASSERT_TRUE(service.Start()) << service.LastError();
    const auto download = HttpGet(service, SaveDownloadPath(key, "ann"));
    ASSERT_TRUE(download);
    ReplyDocument reply;
    ASSERT_TRUE(ParseReply(download->body, reply));
    std::string body;
    EXPECT_TRUE(reply.GetBytes("body", body));
    EXPECT_EQ("kept", body);
}

// Two clients ask for the same page and differ in the CA file they are given. The first has no
// usable CA and must fail; the second gets 200, which shows that the failure came from the missing
// trust and not from the service.
TEST(ServiceProcess, HttpsClientsWithoutTheTestCaAreRejected)
{
    ReferenceService service;
    ASSERT_TRUE(service.Start()) << service.LastError();
    httplib::SSLClient client(service.TlsHost(), service.HttpsPort());
    client.enable_server_certificate_verification(true);
    client.set_ca_cert_path("/nonexistent-ca.pem");
    EXPECT_FALSE(client.Get("/products/12/notice"));
    httplib::SSLClient trusting(service.TlsHost(), service.HttpsPort());
    trusting.set_ca_cert_path(service.CaPath().c_str());
    const auto res = trusting.Get("/products/12/notice");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(200, res->status);
}

VELTRA_ON_EACH_STORE(ServiceLifecycle);

} // namespace
