// The budget of request bytes the service holds in memory, across all
// connections: past it a request is refused with 503 at once, and the
// service takes requests again as soon as room comes free.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "service/returncodes.h"
#include "tests/service/attacksupport.h"
#include "tests/service/rawclient.h"
#include "tests/service/servicetestclient.h"

namespace {

using namespace attack_test;

constexpr std::size_t kUploadLimit = 64 * 1024;
// Two full uploads and their heads fit; a third does not.
constexpr std::size_t kBudget = 150000;

std::string UploadHead(std::size_t length)
{
    return "POST " + std::string(kUploadPath) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           "Content-Type: application/x-msgpack\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

class ServiceBudget : public ::testing::Test {
protected:
    void SetUp() override
    {
        ReferenceServiceOptions options;
        options.https = false;
        options.maxBodyBytes = kUploadLimit;
        options.serveArgs = {"--max-buffered-bytes", std::to_string(kBudget)};
        m_service = std::make_unique<ReferenceService>(options);
        ASSERT_TRUE(m_service->Start()) << m_service->LastError();
    }

    // An upload whose head and first bytes have arrived: it holds its whole
    // announced length of the budget until it is answered.
    std::unique_ptr<RawClient> StartUpload(const std::string& source)
    {
        auto client = std::make_unique<RawClient>();
        EXPECT_TRUE(client->Connect(m_service->HttpPort(), source));
        EXPECT_TRUE(client->Send(UploadHead(kUploadLimit) + std::string(1000, 'x')));
        return client;
    }

    std::unique_ptr<ReferenceService> m_service;
};

TEST_F(ServiceBudget, RequestsPastTheBudgetAre503UntilRoomComesFree)
{
    auto first = StartUpload("127.0.0.2");
    auto second = StartUpload("127.0.0.3");
    ASSERT_FALSE(first->ClosedWithin(std::chrono::milliseconds(200)));

    // A third upload is refused on its head alone, with a document and a
    // hint when to come back.
    const RawResponse refused = Exchange(*m_service, false, UploadHead(kUploadLimit), "127.0.0.4");
    EXPECT_EQ(503, refused.status);
    EXPECT_EQ("1", refused.Header("retry-after"));
    EXPECT_EQ(saveupload::kServiceError, ReturnCode(refused.body));
    // A chunked one too, as soon as its bytes would pass the budget.
    const RawResponse chunked = Exchange(*m_service, false,
                                         ChunkedRequest("POST", kUploadPath, Chunked(std::string(30000, 'x'), 5000)),
                                         "127.0.0.5");
    EXPECT_EQ(503, chunked.status);
    // Small requests still fit beside the two.
    const auto version = HttpGet(*m_service, kVersionPath);
    ASSERT_TRUE(version);
    EXPECT_EQ(200, version->status);

    // The first upload finishes (not a document: refused by the endpoint,
    // but answered), and its share comes back to the budget.
    ASSERT_TRUE(first->Send(std::string(kUploadLimit - 1000, 'x')));
    const RawResponse answered = first->ReadResponse();
    EXPECT_EQ(200, answered.status);
    EXPECT_EQ(saveupload::kNotADocument, ReturnCode(answered.body));
    first.reset();
    // The share returns just after the reply went out: ask until it has.
    RawResponse whole;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        whole = Exchange(*m_service, false, UploadHead(kUploadLimit) + std::string(kUploadLimit, 'y'), "127.0.0.6");
    } while (whole.status == 503 && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(200, whole.status);
    EXPECT_TRUE(m_service->IsRunning());
}

TEST(ServiceBudgetOption, ABudgetThatCannotHoldOneUploadIsRefused)
{
    ReferenceServiceOptions options;
    options.https = false;
    ReferenceService service(options);
    ASSERT_TRUE(service.Prepare()) << service.LastError();
    std::string output;
    EXPECT_EQ(2, service.RunCommand({"serve", "--no-statements", "--db", service.DatabasePath(), "--http", "127.0.0.1:0", "--max-body",
                                     "100000", "--max-buffered-bytes", "50000"},
                                    std::string(), &output));
    EXPECT_NE(std::string::npos, output.find("cannot hold one upload")) << output;
}

} // namespace
