// Two instances of the service on one database, as behind a load balancer:
// whatever a client did through one counts on the other.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include <libpq-fe.h>

#include "service/returncodes.h"
#include "tests/service/servicetestclient.h"
#include "tests/service/storeparam.h"

namespace {

// Runs two service instances over one database and checks that what is written through one holds
// on the other: sessions, saves, failed sign-ins and the current version. SetUp adds the user and
// starts the first instance, then hands its database to the second, so the order of those steps
// matters. A changed version may reach the second instance late, so those tests poll it with
// VersionCodeOnSecond, after WaitUntilSecondListens on PostgreSQL. A derived fixture starts the
// same pair with a long retry time, to see that correct answers do not depend on notices arriving.
class ServiceInstances : public OnEachStore {
protected:
    void SetUp() override
    {
        ReferenceServiceOptions options = OnStore();
        options.serveArgs = {"--sign-in-delay-ms", "400"};
        m_first = std::make_unique<ReferenceService>(options);
        ASSERT_TRUE(m_first->AddUser("ann@example.com", "ann", "ann-pass")) << m_first->LastError();
        ASSERT_TRUE(m_first->Start()) << m_first->LastError();
        // Reusing `options` gives the second instance the same arguments, here the 400 ms delay,
        // and points it at the database of the first, which is running by now.
        options.sharedDatabase = m_first->DatabasePath();
        m_second = std::make_unique<ReferenceService>(options);
        ASSERT_TRUE(m_second->Start()) << m_second->LastError();
    }
    void TearDown() override
    {
        m_second.reset(); // before the instance whose database it shares
        m_first.reset();
    }

    // The version check's code for the digest, asked of the second instance
    // until it gives `wanted` or 10 s pass (an instance learns of a change
    // made elsewhere from the database's notice, a moment after it).
    std::int32_t VersionCodeOnSecond(const std::string& md5, std::int32_t wanted)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::int32_t code = -1;
        for (;;) {
            const auto reply = HttpGet(*m_second, "/products/12/patches/next.mpac?md5=" + md5);
            code = reply ? ReturnCode(reply->body) : -1;
            // Tested after the request, so at least one is made, and on a time-out the last code
            // seen is returned for the caller's assertion to show. A failed request counts as -1
            // and is tried again.
            if (code == wanted || std::chrono::steady_clock::now() > deadline)
                return code;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // On PostgreSQL, until the second instance listens for the database's
    // notices of changed versions: only then does it keep answers.
    void WaitUntilSecondListens()
    {
        if (GetParam() != StoreKind::Postgres)
            return;
        HttpGet(*m_second, "/products/12/patches/next.mpac?md5=" + std::string(32, '0'));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The log is read anew on each pass. A failed ASSERT_LT leaves this helper but not the
        // calling test, which goes on with the failure recorded.
        while (m_second->ReadLog().find("listening for notices of changed versions") == std::string::npos) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << m_second->ReadLog();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::unique_ptr<ReferenceService> m_first;
    std::unique_ptr<ReferenceService> m_second;
};

const std::string kOldGame(32, 'a');
const std::string kNewGame(32, 'b');
const std::string kNewerGame(32, 'c');

TEST_P(ServiceInstances, ASessionMadeOnOneWorksOnTheOther)
{
    const SignInReply reply = SignIn(*m_first, "ann@example.com", "ann-pass");
    ASSERT_EQ(signin::kSignedIn, reply.returnCode);
    const auto list = HttpGet(*m_second, SaveListPath(reply.sessionKey, "ann"));
    ASSERT_TRUE(list);
    EXPECT_EQ(savelist::kOk, ReturnCode(list->body));
}

TEST_P(ServiceInstances, ASaveUploadedThroughOneDownloadsThroughTheOther)
{
    const SignInReply reply = SignIn(*m_second, "ann@example.com", "ann-pass");
    ASSERT_EQ(signin::kSignedIn, reply.returnCode);
    // i * 13 cut to a byte runs through all 256 values before it repeats, zero included (i = 20
    // gives 260, stored as 4), so a body cut short at a zero byte would show.
    std::string package(300000, '\0');
    for (std::size_t i = 0; i < package.size(); ++i)
        package[i] = static_cast<char>(i * 13);
    const auto upload = HttpPostDocument(*m_first, kUploadPath, UploadDocument(reply.sessionKey, package, Md5Of(package)));
    ASSERT_TRUE(upload);
    ASSERT_EQ(saveupload::kStored, ReturnCode(upload->body));
    const auto download = HttpGet(*m_second, SaveDownloadPath(reply.sessionKey, "ann"));
    ASSERT_TRUE(download);
    ReplyDocument document;
    ASSERT_TRUE(ParseReply(download->body, document));
    std::string body;
    ASSERT_TRUE(document.GetBytes("body", body));
    EXPECT_TRUE(body == package);
}

TEST_P(ServiceInstances, FailedSignInsOnOneSlowGuessesOnTheOther)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(signin::kWrongPassword, SignIn(*m_first, "ann@example.com", "guess" + std::to_string(i)).returnCode);
    // The right password is refused because the four failures were counted where both instances
    // see them. This has to run within the 400 ms delay that the fourth failure starts.
    EXPECT_EQ(signin::kTooManyAttempts, SignIn(*m_second, "ann@example.com", "ann-pass").returnCode);
}

TEST_P(ServiceInstances, AVersionSetElsewhereIsAnsweredByEveryInstance)
{
    ASSERT_TRUE(m_first->SetCurrentDigest(kOldGame)) << m_first->LastError();
    WaitUntilSecondListens();
    // Both answers are fetched before the change, so an instance that went on repeating them would
    // be caught below with a stale "current" and a stale "unknown".
    ASSERT_EQ(version::kCurrent, VersionCodeOnSecond(kOldGame, version::kCurrent));
    ASSERT_EQ(version::kUnknown, VersionCodeOnSecond(kNewGame, version::kUnknown));

    ASSERT_TRUE(m_first->SetCurrentDigest(kNewGame)) << m_first->LastError();
    EXPECT_EQ(version::kCurrent, VersionCodeOnSecond(kNewGame, version::kCurrent));
    EXPECT_EQ(version::kUnknown, VersionCodeOnSecond(kOldGame, version::kUnknown));
}

// Ends the database connections that listen for notices of changed versions.
void CutNoticeListeners(const std::string& uri)
{
    PGconn* connection = PQconnectdb(uri.c_str());
    ASSERT_EQ(CONNECTION_OK, PQstatus(connection)) << PQerrorMessage(connection);
    // The view keeps a session's last statement, so an idle listener still shows its LISTEN. Call
    // this once a listener is known to exist: the query succeeds with no rows as well.
    PGresult* result = PQexec(connection, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                          "WHERE query = 'LISTEN veltra_versions' AND pid <> pg_backend_pid()");
    EXPECT_EQ(PGRES_TUPLES_OK, PQresultStatus(result)) << PQerrorMessage(connection);
    PQclear(result);
    PQfinish(connection);
}

// Instances that wait a minute before they listen again after losing the
// database's notices.
class ServiceInstancesSlowToListenAgain : public ServiceInstances {
protected:
    // The variable has to be set before the base SetUp starts the instances. Its 60 s exceed the
    // two polls of at most 10 s that follow the cut, so listening again cannot be what makes the
    // test pass.
    void SetUp() override
    {
        ::setenv("VELTRA_SERVICE_NOTICE_RETRY_MS", "60000", 1);
        ServiceInstances::SetUp();
    }
    void TearDown() override
    {
        ServiceInstances::TearDown();
        ::unsetenv("VELTRA_SERVICE_NOTICE_RETRY_MS");
    }
};

TEST_P(ServiceInstancesSlowToListenAgain, AnInstanceWhoseNoticesWereCutStillAnswersWhatTheDatabaseSays)
{
    if (GetParam() != StoreKind::Postgres)
        GTEST_SKIP() << "only PostgreSQL's instances listen for notices";
    ASSERT_TRUE(m_first->SetCurrentDigest(kOldGame)) << m_first->LastError();
    WaitUntilSecondListens();
    ASSERT_EQ(version::kCurrent, VersionCodeOnSecond(kOldGame, version::kCurrent));

    ASSERT_EQ(version::kUnknown, VersionCodeOnSecond(kNewGame, version::kUnknown));
    CutNoticeListeners(m_first->DatabasePath());
    // The second instance has already answered "unknown" for kNewGame and is no longer listening;
    // the code turns to "current" only if it goes back to the database.
    ASSERT_TRUE(m_first->SetCurrentDigest(kNewGame)) << m_first->LastError();
    EXPECT_EQ(version::kCurrent, VersionCodeOnSecond(kNewGame, version::kCurrent));
    // A second change within the same minute shows that the answers stay right, not just the first
    // one after the cut.
    ASSERT_TRUE(m_first->SetCurrentDigest(kNewerGame)) << m_first->LastError();
    EXPECT_EQ(version::kCurrent, VersionCodeOnSecond(kNewerGame, version::kCurrent));
}

VELTRA_ON_EACH_STORE(ServiceInstances);
VELTRA_ON_EACH_STORE(ServiceInstancesSlowToListenAgain);

} // namespace
