// Sign-in, version check and notice page of the reference service, over real
// loopback HTTP and HTTPS.
#include <gtest/gtest.h>

#include <memory>

#include "tests/service/servicetestclient.h"
#include "tests/service/storeparam.h"

namespace {

// Tests the sign-in, version check and notice page through the replies a client gets, down to the
// numbers of the return codes. One service is shared: SetUp starts it with the suite's first test
// and later tests reuse it, so the accounts and versions it is filled with beforehand serve them
// all. Tables of cases drive the sign-in and version tests. Raw requests or bodies are used where
// a client library would not send what is needed, such as HTTP/1.0 or a broken form.
const std::string kCurrentMd5 = "0123456789abcdef0123456789abcdef";
// Has a patch on record that leads to kPatchMd5. It consists of letters, so its upper-case form is
// a different string, which the version check's table uses.
const std::string kOldMd5 = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kPatchMd5 = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

class ServiceEndpoints : public OnEachStore {
protected:
    // A failed assertion here can return with s_service set but the service not running. The check
    // in SetUp then fails this test and the later ones, with no second start.
    static void StartService()
    {
        // The store comes from the parameter of the running test, so this cannot happen in
        // SetUpTestSuite, where there is none.
        s_service = std::make_unique<ReferenceService>(OnStore());
        ASSERT_TRUE(s_service->AddUser("alice@example.com", "alice", "correct horse")) << s_service->LastError();
        // A Japanese account name travels as UTF-8.
        ASSERT_TRUE(s_service->AddUser("yuki@example.com", "\xE9\x9B\xAA", "secret")) << s_service->LastError();
        ASSERT_TRUE(s_service->SetCurrentDigest(kCurrentMd5)) << s_service->LastError();
        ASSERT_TRUE(s_service->PublishPatch(kOldMd5, kPatchMd5, "1.0.1",
                                            {"http://one.example/p.exe", "http://two.example/p.exe"}))
            << s_service->LastError();
        ASSERT_TRUE(s_service->Start()) << s_service->LastError();
    }
    // Leaves the pointer null, which makes SetUp start a new service for the next suite of this
    // fixture.
    static void TearDownTestSuite() { s_service.reset(); }
    // The suite's service starts with its first test, on that test's store.
    void SetUp() override
    {
        if (!s_service)
            StartService();
        ASSERT_TRUE(s_service && s_service->IsRunning());
    }

    static std::unique_ptr<ReferenceService> s_service;
};
std::unique_ptr<ReferenceService> ServiceEndpoints::s_service;

// A null appKey and an empty one are different cases: null takes the service's own key, "" is sent
// as it stands.
struct SignInCase {
    const char* label;
    const char* appKey; // nullptr: the configured one
    const char* email;
    const char* password;
    std::int32_t returnCode;
    const char* userName;
};

TEST_P(ServiceEndpoints, SignInAnswersEveryOutcomeWithAllThreeFields)
{
    // The two wrong passwords for alice stay below the four failures that start the sign-in delay;
    // more such rows could turn the expected 4 into the refusal for too many attempts.
    const SignInCase cases[] = {
        {"signed in", nullptr, "alice@example.com", "correct horse", 0, "alice"},
        {"japanese user name", nullptr, "yuki@example.com", "secret", 0, "\xE9\x9B\xAA"},
        {"unknown mail address", nullptr, "nobody@example.com", "correct horse", 3, ""},
        {"the user name is not the sign-in name", nullptr, "alice", "correct horse", 3, ""},
        {"wrong password", nullptr, "alice@example.com", "wrong", 4, ""},
        {"password differs in case", nullptr, "alice@example.com", "Correct horse", 4, ""},
        {"wrong application key", "other-key", "alice@example.com", "correct horse", 5, ""},
        {"empty application key", "", "alice@example.com", "correct horse", 5, ""},
    };
    for (const SignInCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string appKey = c.appKey ? c.appKey : s_service->AppKey();
        const SignInReply reply = PostSignIn(*s_service, SignInDocument(appKey, c.email, c.password));
        ASSERT_TRUE(reply.parsed);
        // Refusals are also sent with status 200; the outcome is in the document alone.
        EXPECT_EQ(200, reply.status);
        EXPECT_TRUE(reply.hasAllFields);
        EXPECT_EQ(c.returnCode, reply.returnCode);
        EXPECT_EQ(c.userName, reply.userName);
        if (c.returnCode == 0) {
            EXPECT_EQ(32u, reply.sessionKey.size());
            EXPECT_EQ(std::string::npos, reply.sessionKey.find_first_not_of("0123456789abcdef"));
        } else {
            // Present but empty: hasAllFields above has already required the field.
            EXPECT_EQ("", reply.sessionKey);
        }
    }
}

TEST_P(ServiceEndpoints, EachSignInGetsItsOwnSessionKeyAndACookie)
{
    const SignInReply first = SignIn(*s_service, "alice@example.com", "correct horse");
    const SignInReply second = SignIn(*s_service, "alice@example.com", "correct horse");
    ASSERT_EQ(0, first.returnCode);
    ASSERT_EQ(0, second.returnCode);
    EXPECT_NE(first.sessionKey, second.sessionKey);
    EXPECT_NE(std::string::npos, first.cookies.find("\tveltra_session\t")) << first.cookies;
    // The cookie is not the session key: the key travels only in the document.
    EXPECT_EQ(std::string::npos, first.cookies.find(first.sessionKey));
}

TEST_P(ServiceEndpoints, SignInDeleteIsAccepted)
{
    // Starts at -1, so the 0 expected below has to come from the reply.
    std::int32_t returnCode = -1;
    EXPECT_EQ(200, DeleteSignIn(*s_service, returnCode));
    EXPECT_EQ(0, returnCode);
}

TEST_P(ServiceEndpoints, MalformedSignInsGetADocumentWithTheBadRequestCode)
{
    // Lacks the password altogether. It serves as it is for one case and as the base for the one
    // whose password has the wrong type.
    RequestDocument wrongType;
    wrongType.AddText("access_token", wxString::FromUTF8(s_service->AppKey()));
    wrongType.AddText("machine_name", wxS("M"));
    wrongType.AddText("name", wxS("alice@example.com"));
    const std::vector<std::uint8_t> withoutPassword = wrongType.Pack();
    // The same map with the password as an integer: 0x84 header, then an int.
    std::string integerPassword(withoutPassword.begin(), withoutPassword.end());
    // 0x84 is the MessagePack header of a map with four entries, in place of the 0x83 for three.
    // The added entry is 10 bytes: 0xa8 announces a string of 8, then come the letters of
    // "password", then 0x2a, the integer 42.
    integerPassword[0] = static_cast<char>(0x84);
    integerPassword += std::string("\xa8password\x2a", 10);

    const struct {
        const char* label;
        std::string data;
    } cases[] = {
        {"empty field", ""},
        {"not messagepack", "hello"},
        {"trailing byte", SignInDocument(s_service->AppKey(), "alice@example.com", "correct horse") + "x"},
        {"password missing", std::string(withoutPassword.begin(), withoutPassword.end())},
        {"password is an integer", integerPassword},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const SignInReply reply = PostSignIn(*s_service, c.data);
        ASSERT_TRUE(reply.parsed);
        EXPECT_TRUE(reply.hasAllFields);
        EXPECT_EQ(6, reply.returnCode);
    }
}

TEST_P(ServiceEndpoints, BrokenMultipartGetsADocumentNotACrash)
{
    httplib::SSLClient secure(s_service->TlsHost(), s_service->HttpsPort());
    secure.set_ca_cert_path(s_service->CaPath().c_str());
    // Sent as a raw body because a form built by the library would be well formed. The part's
    // header block has no blank line after it and the closing boundary is missing.
    const auto res = secure.Post("/products/12/sign_in.mpac", "--b\r\nContent-Disposition: form-data; name=\"data\"\r\n",
                                 "multipart/form-data; boundary=b");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(400, res->status);
    EXPECT_EQ(6, ReturnCode(res->body));
    EXPECT_TRUE(s_service->IsRunning());
}

TEST_P(ServiceEndpoints, SignInIsNotOfferedOverPlainHttp)
{
    httplib::Client client(s_service->Host(), s_service->HttpPort());
    // Key, address and password are all right, so the refusal comes from the plain listener and
    // not from the credentials. The 404 and -1 are what an unknown path gets too.
    httplib::MultipartFormDataItems form{
        {"data", SignInDocument(s_service->AppKey(), "alice@example.com", "correct horse"), "", ""}};
    const auto res = client.Post("/products/12/sign_in.mpac", form);
    ASSERT_TRUE(res);
    EXPECT_EQ(404, res->status);
    EXPECT_EQ(-1, ReturnCode(res->body));
}

struct VersionCase {
    const char* label;
    std::string query;
    std::int32_t returnCode;
    std::string md5, version, url;
};

TEST_P(ServiceEndpoints, VersionCheckAnswersCurrentNextAndUnknown)
{
    // Rows without a patch expect empty strings. The upper-case digest is kOldMd5 in capitals and
    // gives 3, not 1, so letter case counts when digests are compared.
    const VersionCase cases[] = {
        {"current", "?md5=" + kCurrentMd5, 0, "", "", ""},
        {"next patch with two addresses", "?md5=" + kOldMd5, 1, kPatchMd5, "1.0.1",
         "http://one.example/p.exe,http://two.example/p.exe"},
        {"unknown digest", "?md5=ffffffffffffffffffffffffffffffff", 3, "", "", ""},
        {"upper-case form of a known digest", "?md5=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 3, "", "", ""},
        {"digest missing", "", 4, "", "", ""},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.label);
        const auto res = HttpGet(*s_service, "/products/12/patches/next.mpac" + c.query);
        ASSERT_TRUE(res);
        EXPECT_EQ(200, res->status);
        ReplyDocument reply;
        ASSERT_TRUE(ParseReply(res->body, reply));
        std::int32_t code = -1;
        std::string md5, version, url;
        // The getters must succeed in every row, so md5, version and url have to be present even
        // where they are empty.
        EXPECT_TRUE(reply.GetInt("return_code", code));
        EXPECT_TRUE(reply.GetBytes("md5", md5));
        EXPECT_TRUE(reply.GetBytes("version", version));
        EXPECT_TRUE(reply.GetBytes("url", url));
        EXPECT_EQ(c.returnCode, code);
        EXPECT_EQ(c.md5, md5);
        EXPECT_EQ(c.version, version);
        EXPECT_EQ(c.url, url);
    }
}

TEST_P(ServiceEndpoints, VersionCheckAlsoAnswersOverHttps)
{
    httplib::SSLClient client(s_service->TlsHost(), s_service->HttpsPort());
    client.set_ca_cert_path(s_service->CaPath().c_str());
    const auto res = client.Get(("/products/12/patches/next.mpac?md5=" + kOldMd5).c_str());
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(1, ReturnCode(res->body));
}

// The launcher's plain-HTTP client speaks HTTP/1.0 and reads until the
// server closes the connection.
TEST_P(ServiceEndpoints, Http10RequestIsAnsweredAndTheConnectionClosed)
{
    const std::string request = "GET /products/12/patches/next.mpac?md5=" + kOldMd5 +
                                " HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: wxWidgets 3.x\r\n\r\n";
    bool closedByServer = false;
    const std::string reply = RawHttpExchange(*s_service, request, &closedByServer);
    EXPECT_TRUE(closedByServer) << "the server kept the connection open";
    // A find result of 0 means the reply begins with this line; the server names HTTP/1.1 even to
    // a 1.0 client.
    ASSERT_EQ(0u, reply.find("HTTP/1.1 200 OK\r\n")) << reply;
    EXPECT_NE(std::string::npos, reply.find("\r\nConnection: close\r\n"));
    const std::size_t bodyStart = reply.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, bodyStart);
    EXPECT_EQ(1, ReturnCode(reply.substr(bodyStart + 4)));
}

TEST_P(ServiceEndpoints, NoticePageIsTheConfiguredHtml)
{
    const auto res = HttpGet(*s_service, "/products/12/notice");
    ASSERT_TRUE(res);
    EXPECT_EQ(200, res->status);
    // Default options supply the expected page, as StartService does not set a notice of its own.
    EXPECT_EQ(ReferenceServiceOptions().noticeHtml, res->body);
    EXPECT_EQ(0u, res->get_header_value("Content-Type").find("text/html"));
}

TEST_P(ServiceEndpoints, EveryReplySetsTheCookieAndKeepsAKnownOne)
{
    // One page, one document and one 404, so the cookie is seen on different kinds of reply. The
    // two adjacent literals join to "md5=x".
    const char* paths[] = {"/products/12/notice", "/products/12/patches/next.mpac?md5=" "x", "/no/such/path"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        const auto res = HttpGet(*s_service, path);
        ASSERT_TRUE(res);
        const std::string cookie = res->get_header_value("Set-Cookie");
        EXPECT_EQ(0u, cookie.find("veltra_session=")) << cookie;
        EXPECT_NE(std::string::npos, cookie.find("; Path=/; HttpOnly"));
    }
    httplib::Client client(s_service->Host(), s_service->HttpPort());
    // The known cookie comes second in the header, so it has to be found by name and not by
    // position.
    const httplib::Headers known{{"Cookie", "other=1; veltra_session=00112233445566778899aabbccddeeff"}};
    const auto res = client.Get("/products/12/notice", known);
    ASSERT_TRUE(res);
    EXPECT_EQ("veltra_session=00112233445566778899aabbccddeeff; Path=/; HttpOnly", res->get_header_value("Set-Cookie"));
}

TEST_P(ServiceEndpoints, UnknownPathGetsADocumentWithStatus404)
{
    const auto res = HttpGet(*s_service, "/products/12/nothing.mpac");
    ASSERT_TRUE(res);
    EXPECT_EQ(404, res->status);
    EXPECT_EQ(-1, ReturnCode(res->body));
}

VELTRA_ON_EACH_STORE(ServiceEndpoints);

} // namespace
