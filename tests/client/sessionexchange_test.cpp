// The requests with a session key over HTTPS (client/sessionexchange.h)
// against loopback stubs that speak TLS with throw-away certificates.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "client/serviceclient.h"
#include "client/sessionexchange.h"
#include "common/lasterror.h"
#include "tests/client/clienttestsupport.h"

namespace {

wxMemoryBuffer BufferOf(const std::string& bytes)
{
    wxMemoryBuffer buffer;
    buffer.AppendData(bytes.data(), bytes.size());
    return buffer;
}

// A loopback port that takes connections into its backlog and never says a
// word: a TLS handshake with it waits for ever.
class SilentListener {
public:
    SilentListener() : m_fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(m_fd, 8) == 0
            && ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(m_fd); }
    int Port() const { return m_port; }

private:
    int m_fd;
    int m_port = 0;
};

class SessionExchangeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_certs = std::make_unique<TempFolder>();
        ASSERT_TRUE(MakeSelfSignedCertificate(s_certs->Path(), wxS("service"), wxS("IP:127.0.0.1"), s_service));
        ASSERT_TRUE(MakeSelfSignedCertificate(s_certs->Path(), wxS("other"), wxS("IP:127.0.0.1"), s_other));
    }
    static void TearDownTestSuite() { s_certs.reset(); }

    void SetUp() override
    {
        ServiceClient::Destroy(); // a fresh, empty jar for every test
        SetLastErrorInfo(0, wxString());
        SetSessionCaBundle(wxString::FromUTF8(s_service.cert));
    }
    void TearDown() override
    {
        SetSessionCaBundle(wxString());
        ServiceClient::Destroy();
    }

    // A stub with the service's certificate.
    static std::unique_ptr<StubServer> Stub(StubServer::ReplyFunction reply)
    {
        return std::make_unique<StubServer>(std::move(reply), s_service.cert, s_service.key);
    }

    static std::unique_ptr<TempFolder> s_certs;
    static TlsFiles s_service, s_other;
};

std::unique_ptr<TempFolder> SessionExchangeTest::s_certs;
TlsFiles SessionExchangeTest::s_service, SessionExchangeTest::s_other;

TEST_F(SessionExchangeTest, GetAndPostKeepTheirPathsBodiesAndCookiesOverTls)
{
    const auto server = Stub([](const RecordedRequest& request) {
        StubReply reply{200, "reply to " + request.method, {}};
        if (request.method == "GET")
            reply.headers.emplace_back("Set-Cookie", "sid=abc; Path=/; Secure");
        return reply;
    });
    ServiceAddressOverride address(server->Port());
    // More than libcurl sends without asking "Expect: 100-continue" first.
    const std::string body = std::string("\x83\xa4" "body\x00\xff", 8) + std::string(3 << 20, 'x');

    std::vector<std::uint8_t> reply;
    ASSERT_TRUE(SessionExchange(wxS("/products/12/save_data.mpac?session_key=a%26b&user_id=u"), wxMemoryBuffer(),
                                reply));
    EXPECT_EQ(AsString(reply), "reply to GET");
    EXPECT_EQ(CurrentJar(), (Jar{{"sid", "abc"}}));
    ASSERT_TRUE(SessionExchange(wxS("/products/12/save_data/upload.mpac"), BufferOf(body), reply));
    EXPECT_EQ(AsString(reply), "reply to POST");
    EXPECT_TRUE(CurrentJar().empty()) << "a reply without cookies empties the jar, as over plain HTTP";
    EXPECT_EQ(LastErrorCode, 0);

    const std::vector<RecordedRequest> requests = server->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/products/12/save_data.mpac?session_key=a%26b&user_id=u");
    EXPECT_TRUE(requests[0].body.empty());
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, "/products/12/save_data/upload.mpac");
    EXPECT_TRUE(requests[1].body == body);
    EXPECT_EQ(requests[1].Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_FALSE(requests[1].HasHeader("Expect"));
    EXPECT_EQ(requests[1].Header("Cookie"), "sid=abc;");
}

TEST_F(SessionExchangeTest, StatusesCountAsOverPlainHttp)
{
    const struct {
        int status;
        bool ok;
    } cases[] = {{200, true}, {302, true}, {404, false}, {500, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        SetLastErrorInfo(0, wxString());
        const auto server = Stub([&](const RecordedRequest&) {
            return StubReply{c.status, "body", {{"Location", "/elsewhere"}, {"Set-Cookie", "sid=new"}}};
        });
        ServiceAddressOverride address(server->Port());
        std::vector<std::uint8_t> reply;
        EXPECT_EQ(SessionExchange(wxS("/x"), wxMemoryBuffer(), reply), c.ok);
        EXPECT_EQ(AsString(reply), c.ok ? "body" : "");
        EXPECT_EQ(LastErrorCode, c.ok ? 0 : 0x57);
        EXPECT_EQ(CurrentJar(), (Jar{{"sid", "new"}})) << "every answer refreshes the jar";
        EXPECT_EQ(server->RequestCount(), 1u) << "a redirect is not followed";
    }
}

// The key never leaves for a service that cannot show the trusted
// certificate, nor in clear to one that answers plain HTTP on the HTTPS port.
TEST_F(SessionExchangeTest, ServiceThatIsNotTheTrustedOneGetsNothing)
{
    const std::string key = "/products/12/save_data.mpac?session_key=secret";
    {
        const auto unknown = std::make_unique<StubServer>([](const RecordedRequest&) { return StubReply{}; },
                                                          s_other.cert, s_other.key);
        const auto plain = std::make_unique<StubServer>([](const RecordedRequest&) { return StubReply{}; });
        for (const StubServer* server : {unknown.get(), plain.get()}) {
            ServiceAddressOverride address(server->Port());
            SetLastErrorInfo(0, wxString());
            std::vector<std::uint8_t> reply;
            EXPECT_FALSE(SessionExchange(wxString::FromUTF8(key), wxMemoryBuffer(), reply));
            EXPECT_EQ(LastErrorCode, 0x57);
            EXPECT_EQ(server->RequestCount(), 0u);
        }
    }
    // Nobody there: 0x56, and the jar is left as it was.
    const auto server = Stub([](const RecordedRequest&) { return StubReply{200, "", {{"Set-Cookie", "sid=kept"}}}; });
    std::vector<std::uint8_t> reply;
    {
        ServiceAddressOverride address(server->Port());
        ASSERT_TRUE(SessionExchange(wxS("/x"), wxMemoryBuffer(), reply));
    }
    ServiceAddressOverride nowhere(ClosedLoopbackPort());
    SetLastErrorInfo(0, wxString());
    EXPECT_FALSE(SessionExchange(wxS("/x"), BufferOf("body"), reply));
    EXPECT_EQ(LastErrorCode, 0x56);
    EXPECT_EQ(CurrentJar(), (Jar{{"sid", "kept"}}));
}

// The end of a session names its key; an older service that does not know
// the request (404) and one that cannot be reached both come back false.
TEST_F(SessionExchangeTest, TheEndOfASessionNamesItsKey)
{
    const struct {
        const char* what;
        int status;
        std::string body;
        bool ended;
    } cases[] = {
        {"ended", 200, std::string("\x81\xab" "return_code\x00", 14), true},
        {"refused", 200, std::string("\x81\xab" "return_code\x07", 14), false},
        {"older service", 404, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto server = Stub([&](const RecordedRequest&) { return StubReply{c.status, c.body, {}}; });
        ServiceAddressOverride address(server->Port());
        EXPECT_EQ(EndServiceSession(wxS("key&=1")), c.ended);
        const std::vector<RecordedRequest> requests = server->Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "DELETE");
        EXPECT_EQ(requests[0].target, "/products/12/session.mpac?session_key=key%26%3D1");
        EXPECT_TRUE(requests[0].body.empty());
    }
    ServiceAddressOverride nowhere(ClosedLoopbackPort());
    EXPECT_FALSE(EndServiceSession(wxS("key")));
    EXPECT_FALSE(EndServiceSession(wxString())) << "no key, no request";
}

// The one real wait: against a service that never answers, the end of a
// session gives up after its own bound, not the much longer time-out of the
// other requests (the launcher's exit waits for it).
TEST_F(SessionExchangeTest, TheEndOfASessionKeepsItsBoundAgainstASilentService)
{
    SilentListener silent;
    ASSERT_NE(silent.Port(), 0);
    ServiceAddressOverride address(silent.Port());
    ServiceClient::Get().SetTimeout(120);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(EndServiceSession(wxS("key"), 500));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

} // namespace
