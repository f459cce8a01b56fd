// Two instances behind the real HAProxy, which tells them each client's
// address in a PROXY header: every client is counted as itself.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

#include "service/returncodes.h"
#include "tests/service/attacksupport.h"
#include "tests/service/storeparam.h"
#include "tests/servicefixture/testbalancer.h"

namespace {

using namespace std::chrono_literals;
using namespace attack_test;

// HAProxy speaks to the instances from this address, the one they trust.
constexpr const char* kBalancerSource = "127.0.0.9";

class ServiceBehindBalancer : public OnEachStore {
protected:
    void SetUp() override
    {
        ReferenceServiceOptions options = OnStore();
        options.serveArgs = {"--proxy-protocol-from", std::string(kBalancerSource) + "/32", "--sign-in-delay-ms",
                             "5000", "--admin", "127.0.0.1:0", "--drain-seconds", "2"};
        m_first = std::make_unique<ReferenceService>(options);
        ASSERT_TRUE(m_first->AddUser("ann@example.com", "ann", "ann-pass")) << m_first->LastError();
        ASSERT_TRUE(m_first->Start()) << m_first->LastError();
        options.sharedDatabase = m_first->DatabasePath();
        m_second = std::make_unique<ReferenceService>(options);
        ASSERT_TRUE(m_second->Start()) << m_second->LastError();
        m_httpPort = TestBalancer::FreePort();
        m_httpsPort = TestBalancer::FreePort();
        m_balancer = std::make_unique<TestBalancer>(m_first->Folder());
        ASSERT_TRUE(m_balancer->Start(Sections(), {m_httpPort, m_httpsPort})) << m_balancer->LastError();
    }
    void TearDown() override
    {
        m_balancer.reset();
        m_second.reset();
        m_first.reset();
    }

    std::string Backend(const std::string& name, bool tls) const
    {
        // Checks often enough that the drain (2 s) outlasts two failed ones.
        std::string text = "backend " + name + "\n  balance roundrobin\n  option httpchk GET /readyz\n"
                           "  option redispatch\n  retries 3\n  default-server inter 200ms fall 2 rise 1\n";
        int index = 0;
        for (const ReferenceService* instance : {m_first.get(), m_second.get()}) {
            text += "  server i" + std::to_string(++index) + " 127.0.0.1:" +
                    std::to_string(tls ? instance->HttpsPort() : instance->HttpPort()) + " source " +
                    kBalancerSource + " send-proxy-v2 check port " + std::to_string(instance->AdminPort()) + "\n";
        }
        return text;
    }
    std::string Sections() const
    {
        return "frontend plain\n  bind 127.0.0.1:" + std::to_string(m_httpPort) + "\n  default_backend plain\n" +
               "frontend secure\n  bind 127.0.0.1:" + std::to_string(m_httpsPort) + "\n  default_backend secure\n" +
               Backend("plain", false) + Backend("secure", true);
    }

    // A sign-in through the balancer from a client address of its own.
    std::int32_t SignInFrom(const std::string& source, const std::string& email, const std::string& password)
    {
        RawClient client;
        if (!client.Connect(m_httpsPort, source) || !client.StartTls())
            return -100;
        const std::string body = MultipartSignIn(SignInDocument(m_first->AppKey(), email, password));
        if (!client.Send(RawRequest("POST", kSignInPath, body, "multipart/form-data; boundary=XyZ")))
            return -101;
        return ReturnCode(client.ReadResponse().body);
    }

    std::unique_ptr<ReferenceService> m_first;
    std::unique_ptr<ReferenceService> m_second;
    std::unique_ptr<TestBalancer> m_balancer;
    int m_httpPort = -1;
    int m_httpsPort = -1;
};

TEST_P(ServiceBehindBalancer, StrangersFailingToSignInLeaveTheRealPlayerAlone)
{
    // More failures than one address is allowed for free, each by another
    // player from another address: none of them is the real player's.
    for (int i = 2; i <= 12; ++i) {
        const std::string source = "127.0.0." + std::to_string(i);
        EXPECT_EQ(signin::kUnknownUser, SignInFrom(source, "nobody" + std::to_string(i) + "@example.com", "x"))
            << source;
    }
    EXPECT_EQ(signin::kSignedIn, SignInFrom("127.0.0.1", "ann@example.com", "ann-pass"));
    // One address failing again and again is still slowed down.
    for (int i = 0; i < 11; ++i)
        SignInFrom("127.0.0.13", "stranger" + std::to_string(i) + "@example.com", "x");
    EXPECT_EQ(signin::kTooManyAttempts, SignInFrom("127.0.0.13", "ann@example.com", "ann-pass"));
}

TEST_P(ServiceBehindBalancer, ServesMoreConnectionsThanOneAddressMayHold)
{
    // 200 players on one machine behind the balancer: past the 64 each
    // instance allows one address, yet every one is a client of its own.
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 200; ++i) {
        clients.push_back(std::make_unique<RawClient>());
        const std::string source = "127.0.1." + std::to_string(i % 250 + 1);
        ASSERT_TRUE(clients.back()->Connect(m_httpPort, source)) << i;
    }
    int answered = 0;
    for (auto& client : clients) {
        ASSERT_TRUE(client->Send(RawRequest("GET", kVersionPath)));
    }
    for (auto& client : clients)
        answered += client->ReadResponse(10s).status == 200 ? 1 : 0;
    EXPECT_EQ(200, answered);
}

TEST_P(ServiceBehindBalancer, AnInstanceStoppedUnderLoadFailsNoRequest)
{
    std::atomic_bool stop{false};
    std::atomic<int> answered{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) {
        clients.emplace_back([&] {
            httplib::Client client("127.0.0.1", m_httpPort);
            client.set_keep_alive(true);
            client.set_read_timeout(10s);
            while (!stop) {
                const auto reply = client.Get(kVersionPath);
                (reply && reply->status == 200 ? answered : failed)++;
            }
        });
    }
    auto waitForAnswers = [&](int more) {
        const int target = answered + more;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (answered < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
    };
    waitForAnswers(200);
    const int before = answered;
    const bool stoppedCleanly = m_first->Stop(SIGTERM);
    waitForAnswers(200);
    stop = true;
    for (std::thread& client : clients)
        client.join();
    EXPECT_TRUE(stoppedCleanly) << m_first->LastError();
    EXPECT_EQ(0, failed.load()) << "of " << answered.load();
    EXPECT_GT(answered.load(), before + 100) << "the other instance took over";
    // It went on answering while the balancer noticed it was going.
    const std::string log = m_first->ReadLog();
    const std::size_t stopping = log.find("stopping (signal 15)");
    ASSERT_NE(std::string::npos, stopping) << log;
    EXPECT_NE(std::string::npos, log.find("route=version_check", stopping)) << log.substr(stopping);
}

VELTRA_ON_EACH_STORE(ServiceBehindBalancer);

} // namespace
