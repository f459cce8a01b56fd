// Two instances of the service on one database, as behind a load balancer:
// whatever a client did through one counts on the other.
#include <gtest/gtest.h>

#include <memory>

#include "service/returncodes.h"
#include "tests/service/servicetestclient.h"
#include "tests/service/storeparam.h"

namespace {

class ServiceInstances : public OnEachStore {
protected:
    void SetUp() override
    {
        ReferenceServiceOptions options = OnStore();
        options.serveArgs = {"--sign-in-delay-ms", "400"};
        m_first = std::make_unique<ReferenceService>(options);
        ASSERT_TRUE(m_first->AddUser("ann@example.com", "ann", "ann-pass")) << m_first->LastError();
        ASSERT_TRUE(m_first->Start()) << m_first->LastError();
        options.sharedDatabase = m_first->DatabasePath();
        m_second = std::make_unique<ReferenceService>(options);
        ASSERT_TRUE(m_second->Start()) << m_second->LastError();
    }
    void TearDown() override
    {
        m_second.reset(); // before the instance whose database it shares
        m_first.reset();
    }

    std::unique_ptr<ReferenceService> m_first;
    std::unique_ptr<ReferenceService> m_second;
};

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
    EXPECT_EQ(signin::kTooManyAttempts, SignIn(*m_second, "ann@example.com", "ann-pass").returnCode);
}

VELTRA_ON_EACH_STORE(ServiceInstances);

} // namespace
