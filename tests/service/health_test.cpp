// The admin listener an operator and a balancer read: liveness, readiness,
// metrics; and what the service answers while its database fails.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "service/returncodes.h"
#include "tests/service/attacksupport.h"
#include "tests/service/databaseaccess.h"
#include "tests/service/storeparam.h"

namespace {

using namespace std::chrono_literals;
using namespace attack_test;

httplib::Result AdminGet(const ReferenceService& service, const std::string& path)
{
    httplib::Client client(service.Host(), service.AdminPort());
    client.set_read_timeout(5s);
    return client.Get(path);
}

// The value of one sample line of the metrics page ("name{labels}"), or -1.
double Sample(const std::string& page, const std::string& series)
{
    const std::size_t at = page.find("\n" + series + " ");
    return at == std::string::npos ? -1 : std::stod(page.substr(at + series.size() + 2));
}

// The readiness answer once it is `wanted`, or the last one after 10 s.
int ReadyzOnceItIs(const ReferenceService& service, int wanted)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int status = 0;
    do {
        const auto reply = AdminGet(service, "/readyz");
        status = reply ? reply->status : 0;
        if (status == wanted)
            break;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return status;
}

class ServiceHealth : public OnEachStore {
protected:
    void SetUp() override
    {
        ReferenceServiceOptions options = OnStore();
        options.serveArgs = {"--admin", "127.0.0.1:0", "--max-connections-per-address", "3",
                             "--sign-in-delay-ms", "60000"};
        m_service = std::make_unique<ReferenceService>(options);
        ASSERT_TRUE(m_service->AddUser("ann@example.com", "ann", "ann-pass")) << m_service->LastError();
        ASSERT_TRUE(m_service->Start()) << m_service->LastError();
        ASSERT_GT(m_service->AdminPort(), 0);
    }
    std::unique_ptr<ReferenceService> m_service;
};

TEST_P(ServiceHealth, TellsLivenessAndReadinessOnItsOwnPortOnly)
{
    const auto live = AdminGet(*m_service, "/healthz");
    ASSERT_TRUE(live);
    EXPECT_EQ(200, live->status);
    EXPECT_EQ(200, ReadyzOnceItIs(*m_service, 200));
    const auto players = HttpGet(*m_service, "/healthz");
    ASSERT_TRUE(players);
    EXPECT_EQ(404, players->status) << "the players' port has no admin pages";
    EXPECT_EQ(404, HttpGet(*m_service, "/metrics")->status);
}

TEST_P(ServiceHealth, CountsRequestsRefusalsAndCertificates)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(HttpGet(*m_service, std::string("/products/12/patches/next.mpac?md5=") + std::string(32, 'a')));
    ASSERT_TRUE(HttpGet(*m_service, "/products/12/patches/next.mpac"));
    for (int i = 0; i < 4; ++i)
        SignIn(*m_service, "ann@example.com", "wrong");
    EXPECT_EQ(signin::kTooManyAttempts, SignIn(*m_service, "ann@example.com", "ann-pass").returnCode);
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(held.back()->Connect(m_service->HttpPort(), "127.0.0.44"));
    }
    EXPECT_TRUE(held.back()->ClosedWithin(5s));

    const auto reply = AdminGet(*m_service, "/metrics");
    ASSERT_TRUE(reply);
    EXPECT_EQ(200, reply->status);
    EXPECT_NE(std::string::npos, reply->get_header_value("Content-Type").find("text/plain; version=0.0.4"));
    const std::string& page = reply->body;
    EXPECT_EQ(3, Sample(page, "veltra_requests_total{route=\"version_check\",status=\"200\",code=\"3\"}")) << page;
    EXPECT_EQ(1, Sample(page, "veltra_requests_total{route=\"version_check\",status=\"200\",code=\"4\"}")) << page;
    EXPECT_EQ(4, Sample(page, "veltra_request_duration_seconds_count{route=\"version_check\"}")) << page;
    EXPECT_EQ(4, Sample(page, "veltra_request_duration_seconds_bucket{route=\"version_check\",le=\"+Inf\"}"));
    EXPECT_EQ(1, Sample(page, "veltra_sign_in_throttle_refusals_total")) << page;
    EXPECT_EQ(1, Sample(page, "veltra_connection_cap_refusals_total")) << page;
    EXPECT_EQ(0, Sample(page, "veltra_storage_failures_total")) << page;
    EXPECT_EQ(0, Sample(page, "veltra_draining")) << page;
    EXPECT_EQ(1, Sample(page, "veltra_ready")) << page;
    // The fixture's certificate is valid for days, not years.
    const std::size_t days = page.find("veltra_certificate_days_left{file=");
    ASSERT_NE(std::string::npos, days) << page;
    const double left = std::stod(page.substr(page.find("} ", days) + 2));
    EXPECT_GT(left, 0.5);
    EXPECT_LT(left, 3700);
}

TEST_P(ServiceHealth, AStorageFailureAnswersTheVersionCheckWith503AndTurnsReadinessOff)
{
    ASSERT_EQ(200, ReadyzOnceItIs(*m_service, 200));
    ExecuteOnDatabase(m_service->DatabasePath(), "ALTER TABLE settings RENAME TO settings_away");
    // A digest never asked before: no instance has its answer in memory.
    const auto check = HttpGet(*m_service, "/products/12/patches/next.mpac?md5=" + std::string(32, 'e'));
    ASSERT_TRUE(check);
    EXPECT_EQ(503, check->status);
    ReplyDocument document;
    ASSERT_TRUE(ParseReply(check->body, document));
    std::int32_t code = 0;
    EXPECT_TRUE(document.GetInt("return_code", code));
    EXPECT_EQ(version::kServiceError, code);
    EXPECT_TRUE(document.Has("md5") && document.Has("version") && document.Has("url"));
    // Other requests keep their codes.
    const SignInReply signIn = SignIn(*m_service, "ann@example.com", "ann-pass");
    EXPECT_EQ(200, signIn.status);
    EXPECT_EQ(503, ReadyzOnceItIs(*m_service, 503));
    const auto metrics = AdminGet(*m_service, "/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_GE(Sample(metrics->body, "veltra_storage_failures_total"), 1);
    EXPECT_EQ(1, Sample(metrics->body, "veltra_requests_total{route=\"version_check\",status=\"503\",code=\"7\"}"));
    EXPECT_NE(std::string::npos, m_service->LogOnceItHolds("<3>veltra-service: the database failed").find("<3>"));

    ExecuteOnDatabase(m_service->DatabasePath(), "ALTER TABLE settings_away RENAME TO settings");
    EXPECT_EQ(200, ReadyzOnceItIs(*m_service, 200));
    EXPECT_EQ(200, HttpGet(*m_service, "/products/12/patches/next.mpac?md5=" + std::string(32, 'f'))->status);
    EXPECT_NE(std::string::npos, m_service->LogOnceItHolds("the database answers again").find("answers again"));
}

VELTRA_ON_EACH_STORE(ServiceHealth);

TEST(ServiceAdminOptions, RefusesTheAdminListenerOnAPlayersPort)
{
    ReferenceService service;
    std::string output;
    EXPECT_EQ(2, service.RunCommand({"serve", "--db", "x.db", "--http", "127.0.0.1:8080", "--admin", "127.0.0.1:8080"},
                                    "", &output));
    EXPECT_NE(std::string::npos, output.find("--admin")) << output;
}

} // namespace
