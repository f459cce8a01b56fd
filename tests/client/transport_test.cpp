// ServiceClient (plain HTTP through wxHTTP) and HttpsClient (libcurl) against
// small loopback servers that record what reaches them.
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/tokenzr.h>

#include "buildsettings.h"
#include "common/lasterror.h"
#include "client/serviceclient.h"
#include "client/versioncheck.h"
#include "tests/client/clienttestsupport.h"

namespace {

// "a=1;b=2;" → {a:1, b:2}; the jar's order is not fixed.
Jar ParseCookieHeader(const std::string& text)
{
    Jar jar;
    // With a non-blank delimiter the tokenizer's default mode yields no empty token after the
    // final ';', so "a=1;b=2;" gives two pairs and no third, nameless entry.
    wxStringTokenizer pairs(wxString::FromUTF8(text), wxS(";"));
    while (pairs.HasMoreTokens()) {
        const wxString pair = pairs.GetNextToken();
        // Splitting at the first '=' keeps any later '=' inside the value. "c=" gives the name c
        // with an empty value. A name that came twice would keep only its last value.
        jar[pair.BeforeFirst('=')] = pair.AfterFirst('=');
    }
    return jar;
}

StubReply Ok(const std::string& body = "ok")
{
    return {200, body, {}};
}

// Gives every cookie a Set-Cookie header of its own. They can't be joined with commas as other
// headers can, because an expires date contains a comma itself.
StubReply WithCookies(int status, std::initializer_list<const char*> setCookies,
                      const std::string& body = "ok")
{
    StubReply reply{status, body, {}};
    for (const char* cookie : setCookies)
        reply.headers.emplace_back("Set-Cookie", cookie);
    return reply;
}

// Fixture for tests that go through the process-wide ServiceClient. Its helpers take only a path,
// so a test must keep a ServiceAddressOverride in scope while it calls them; that object decides
// which host and port the request goes to.
class ExchangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServiceClient::Destroy(); // a fresh, empty jar for every test
        // Clears the recorded error, so a code that a test reads afterwards was set by its own
        // request and not by an earlier test.
        SetLastErrorInfo(0, wxString());
    }
    void TearDown() override { ServiceClient::Destroy(); }

    bool Get(const wxString& path, std::vector<std::uint8_t>& reply)
    {
        // A null body pointer is what makes the exchange a GET. Post() below passes a pointer
        // instead.
        return ServiceClient::Get().Exchange(path, nullptr, reply);
    }
    bool Post(const wxString& path, const std::string& body, std::vector<std::uint8_t>& reply)
    {
        // Copies the text byte by byte, so bodies with zero bytes are posted in full. The vector
        // is a local, which is enough because Exchange() has the outcome, and so is finished with
        // the body, when it returns.
        const std::vector<std::uint8_t> bytes(body.begin(), body.end());
        return ServiceClient::Get().Exchange(path, &bytes, reply);
    }
};

// ---------------------------------------------------------------------------

TEST_F(ExchangeTest, GetSendsHttp10RequestWithTextContentTypeAndReturnsBody)
{
    // The explicit length 3 is needed because the literal read as a C string would end after "a".
    // The zero byte shows that the client takes the reply by length and not up to a terminator.
    StubServer server([](const RecordedRequest&) { return Ok(std::string("a\0b", 3)); });
    ServiceAddressOverride address(server.Port());

    std::vector<std::uint8_t> reply;
    ASSERT_TRUE(Get(wxS("/products/12/notice?x=1"), reply));
    EXPECT_EQ(AsString(reply), std::string("a\0b", 3));

    // An assertion and not an expectation, because the next statement indexes the first request
    // and would read past the end if none had arrived.
    ASSERT_EQ(server.RequestCount(), 1u);
    const RecordedRequest request = server.Requests()[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.version, "HTTP/1.0");
    EXPECT_EQ(request.target, "/products/12/notice?x=1");
    // The client sends this content type on a GET too, although there is no body to describe.
    EXPECT_EQ(request.Header("Content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(request.Header("Host"), wxString::Format("127.0.0.1:%d", server.Port()).utf8_string());
    EXPECT_FALSE(request.Header("User-Agent").empty());
    // A length header on a GET would announce a body, so it must be absent altogether and not
    // merely zero.
    EXPECT_FALSE(request.HasHeader("Content-Length"));
}

TEST_F(ExchangeTest, PostSendsWholeBodyWithLengthAndTheExplicitContentType)
{
    StubServer server([](const RecordedRequest&) { return Ok(); });
    ServiceAddressOverride address(server.Port());
    // The literal is split after \xa4 because the following "b" is a hex digit and would be read
    // as part of the escape. The length is 2 + 4 + 2 = 8 bytes, and it has to be given because the
    // seventh byte is zero.
    std::string body("\x83\xa4" "body\x00\xff", 8);
    body += std::string(20000, 'x'); // more than one socket write

    std::vector<std::uint8_t> reply;
    ASSERT_TRUE(Post(wxS("/products/12/save_data/upload.mpac"), body, reply));

    const RecordedRequest request = server.Requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, body);
    // 8 + 20000 bytes, so the header must read 20008. A length taken with a C string function
    // would stop at the zero byte and give 6.
    EXPECT_EQ(request.Header("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(request.Header("Content-type"), "text/html; charset=utf-8");
}

TEST_F(ExchangeTest, NothingOfAPostLingersIntoTheNextGet)
{
    // All three calls below use the same ServiceClient, which is what gives a body from an earlier
    // call the chance to turn up in a later request.
    StubServer server([](const RecordedRequest&) { return Ok(); });
    std::vector<std::uint8_t> reply;
    {
        // A post whose connection fails never sends its body ...
        ServiceAddressOverride nowhere(ClosedLoopbackPort());
        // The override in this block sends the post to a port where nothing listens. It ends with
        // the block, before the override for the stub server is made.
        EXPECT_FALSE(Post(wxS("/upload"), "lost body", reply));
    }
    ServiceAddressOverride address(server.Port());
    ASSERT_TRUE(Post(wxS("/upload"), "sent body", reply));
    // ... and neither it nor a sent one turns the next request into a post.
    ASSERT_TRUE(Get(wxS("/list"), reply));

    const auto requests = server.Requests();
    // Two and not three: the failed post never reached this server, so the first recorded request
    // is the one with "sent body".
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, "sent body");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_TRUE(requests[1].body.empty());
    EXPECT_FALSE(requests[1].HasHeader("Content-Length"));
}

// ---------------------------------------------------------------------------
// The jar across a scripted run of exchanges.

struct CookieStep {
    // Shown by SCOPED_TRACE when a step fails. The steps form one run and depend on their order:
    // the cookies a step sends are the jar that the step before it left behind.
    const char* name;
    std::vector<const char*> setCookies; // headers of this step's response
    bool expectCookieHeader;             // does this step's request carry COOKIE?
    Jar sentCookies;                     // its content, when it does
    Jar jarAfter;
};

TEST_F(ExchangeTest, JarHoldsExactlyTheCookiesOfTheLastResponse)
{
    // Each response replaces the jar and does not add to it. In "all cookies go back" the request
    // carries a=1 and b=2, the response sets only a=9, and the jar then holds just a=9: b is gone
    // although nothing expired it.
    const std::vector<CookieStep> steps = {
        {"first request sends no cookie", {"sid=abc; path=/"}, false, {}, {{"sid", "abc"}}},
        {"attributes are dropped", {}, true, {{"sid", "abc"}}, {}},
        {"no Set-Cookie empties the jar", {}, false, {}, {}},
        {"two cookies", {"a=1; Path=/; HttpOnly", "b=2; expires=Wed, 01 Jan 2031 00:00:00 GMT"},
         false, {}, {{"a", "1"}, {"b", "2"}}},
        {"all cookies go back", {"a=9"}, true, {{"a", "1"}, {"b", "2"}}, {{"a", "9"}}},
        {"empty value", {"c="}, true, {{"a", "9"}}, {{"c", ""}}},
    };

    std::size_t index = 0;
    // The reply depends on the step; the server reads it through this pointer.
    const CookieStep* current = nullptr;
    // Captures by reference, so the handler sees whichever step is current when a request arrives.
    // The pointer changes only between exchanges, while no request is under way, and that order is
    // what makes it usable without a lock.
    StubServer scripted([&](const RecordedRequest&) {
        StubReply reply{200, "ok", {}};
        for (const char* cookie : current->setCookies)
            reply.headers.emplace_back("Set-Cookie", cookie);
        return reply;
    });
    ServiceAddressOverride address(scripted.Port());

    for (const CookieStep& step : steps) {
        SCOPED_TRACE(step.name);
        // Must be set before Get(), because the handler dereferences it while Get() is still
        // waiting for the reply.
        current = &step;
        std::vector<std::uint8_t> reply;
        ASSERT_TRUE(Get(wxS("/step"), reply));

        // The server's list grows over the whole run, and each step makes exactly one request, so
        // the running index picks this step's own.
        const RecordedRequest request = scripted.Requests().at(index++);
        EXPECT_EQ(request.HasHeader("COOKIE"), step.expectCookieHeader);
        if (step.expectCookieHeader) {
            const std::string text = request.Header("COOKIE");
            EXPECT_EQ(ParseCookieHeader(text), step.sentCookies);
            // The client ends every pair with ';', the last one included, and the text must keep
            // that form.
            EXPECT_EQ(text.back(), ';') << text;
        }
        EXPECT_EQ(CurrentJar(), step.jarAfter);
    }
}

TEST_F(ExchangeTest, CookieHeaderTextJoinsEveryEntry)
{
    StubServer server([](const RecordedRequest&) { return WithCookies(200, {"a=1", "b=2"}); });
    ServiceAddressOverride address(server.Port());
    std::vector<std::uint8_t> reply;

    // An empty jar gives empty text and not a lone ';'.
    EXPECT_EQ(ServiceClient::Get().GetCookieHeaderText(), wxString());
    ASSERT_TRUE(Get(wxS("/"), reply));
    const wxString text = ServiceClient::Get().GetCookieHeaderText();
    // Both orders are accepted because the jar's order is not fixed. The comparison is made on the
    // raw text, so it also shows that there are no blanks between pairs and that each pair has its
    // own ';'.
    EXPECT_TRUE(text == wxS("a=1;b=2;") || text == wxS("b=2;a=1;")) << text;
}

// ---------------------------------------------------------------------------
// Failures.

TEST_F(ExchangeTest, UnreachableHostLeavesTheJarAndSets0x56)
{
    // The first exchange only fills the jar. Its address override ends with the inner block, so
    // the failing targets below each install their own.
    StubServer server([](const RecordedRequest&) { return WithCookies(200, {"sid=abc"}); });
    std::vector<std::uint8_t> reply;
    {
        ServiceAddressOverride address(server.Port());
        ASSERT_TRUE(Get(wxS("/"), reply));
    }
    // Two failures that come before any response: the port refuses the connection, or the name
    // can't be resolved. The top-level domain "invalid" is reserved and never resolves. Both must
    // end in the same code, 0x56.
    const struct {
        const char* name;
        wxString host;
        int port;
    } unreachable[] = {
        {"connection refused", wxS("127.0.0.1"), ClosedLoopbackPort()},
        {"unknown host name", wxS("no-such-host.invalid"), 80},
    };
    for (const auto& target : unreachable) {
        SCOPED_TRACE(target.name);
        ServiceAddressOverride address(target.port, target.host);
        // Reset for each target, otherwise the second one could pass on the 0x56 left by the
        // first.
        SetLastErrorInfo(0, wxString());
        EXPECT_FALSE(Get(wxS("/"), reply));
        EXPECT_EQ(LastErrorCode, 0x56);
        EXPECT_TRUE(LastErrorMessage.empty());
        // No response arrived, so there is nothing to replace the jar with, and the session cookie
        // is still there for a later attempt.
        EXPECT_EQ(CurrentJar(), (Jar{{"sid", "abc"}}));
    }
}

TEST_F(ExchangeTest, ErrorStatusSets0x57AndRefreshesTheJarFromThatResponse)
{
    // An error page is still a response and so replaces the jar like any other. The 503 case has
    // no Set-Cookie, so it must leave the jar empty and not keep old=1.
    const struct {
        int status;
        std::vector<const char*> setCookies;
        Jar jarAfter;
    } cases[] = {
        {404, {"e=404; path=/"}, {{"e", "404"}}},
        {500, {"e=500"}, {{"e", "500"}}},
        {503, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Each status starts with a client of its own, so a cookie from the previous case can't
        // take part in this one.
        ServiceClient::Destroy();
        // Atomic because the handler reads and sets it while serving a request, and the test
        // clears it from its own thread. False means that the next request is answered with 200
        // and old=1, true that it gets the status under test.
        std::atomic<bool> primed{false};
        StubServer server([&](const RecordedRequest&) {
            if (!primed) {
                primed = true;
                return WithCookies(200, {"old=1"});
            }
            StubReply reply{c.status, "error page", {}};
            for (const char* cookie : c.setCookies)
                reply.headers.emplace_back("Set-Cookie", cookie);
            return reply;
        });
        ServiceAddressOverride address(server.Port());
        std::vector<std::uint8_t> reply;
        // Puts old=1 into the jar. Without it the comparison after the failure could not tell a
        // refreshed jar from one that was never touched.
        ASSERT_TRUE(Get(wxS("/prime"), reply));

        SetLastErrorInfo(0, wxString());
        // The exchange reports false for these statuses although the transfer itself worked. 0x57
        // sets this apart from 0x56, where no connection was made.
        EXPECT_FALSE(Get(wxS("/fail"), reply));
        EXPECT_EQ(LastErrorCode, 0x57);
        EXPECT_EQ(CurrentJar(), c.jarAfter);

        // Makes the handler answer the next request with 200 again, on the same client that has
        // just received an error page.
        primed = false;
        // The client is usable again: nothing of the error page is left over.
        EXPECT_TRUE(Get(wxS("/again"), reply)) << "last error " << LastErrorCode;
    }
}

TEST_F(ExchangeTest, RedirectIsNotFollowedAndItsBodyFailsTheDecoder)
{
    StubServer server([](const RecordedRequest& request) {
        if (request.path == "/elsewhere")
            return Ok(PackMap({IntField("return_code", 0)}));
        return StubReply{302, "<html>moved</html>", {{"Location", "/elsewhere"}}};
    });
    ServiceAddressOverride address(server.Port());

    std::vector<std::uint8_t> reply;
    ASSERT_TRUE(Get(wxS("/products/12/patches/next.mpac?md5=0"), reply));
    EXPECT_EQ(AsString(reply), "<html>moved</html>");

    std::int32_t returnCode = -1;
    wxString info;
    VersionCheckThread worker(WorkerChannel::Open(nullptr), wxString());
    SetLastErrorInfo(0, wxString());
    EXPECT_FALSE(worker.StartVersionCheck(returnCode, info, wxS("00")));
    EXPECT_EQ(LastErrorCode, 0x58);
    EXPECT_EQ(server.RequestCount(), 2u);
    for (const RecordedRequest& request : server.Requests())
        EXPECT_NE(request.path, "/elsewhere");
}

TEST_F(ExchangeTest, SilentServerTimesOutWith0x57)
{
    // The one real wait of the plain-HTTP client: a server that answers
    // after the time-out must not be waited for.
    StubServer server([](const RecordedRequest&) {
        // 2.5 seconds against a time-out of one leaves 1.5 seconds of margin, so a slow machine
        // does not let the late answer through.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        return Ok();
    });
    ServiceAddressOverride address(server.Port());
    // The time-out is in seconds and stays with the client object. TearDown() destroys that
    // object, so later tests are not affected.
    ServiceClient::Get().SetTimeout(1);

    std::vector<std::uint8_t> reply;
    SetLastErrorInfo(0, wxString());
    EXPECT_FALSE(Get(wxS("/slow"), reply));
    // The connection was made and only the answer is missing, so the code is 0x57, as for an error
    // status, and not 0x56.
    EXPECT_EQ(LastErrorCode, 0x57);
}

// ---------------------------------------------------------------------------
// Query values and the service address.

TEST(PercentEncodeTest, KeepsUnreservedAndEncodesEveryOtherUtf8Byte)
{
    // Encoding works on UTF-8 bytes and not on characters: U+00E9 is the two bytes C3 A9 and
    // becomes "%C3%A9". A space becomes %20 and a plus sign %2B, since many query decoders read a
    // bare '+' as a space. '%' is encoded as well, so encoding a value twice changes it: "%26"
    // would become "%2526".
    const struct {
        wxString in;
        const char* out;
    } cases[] = {
        {wxS(""), ""},
        {wxS("AZaz09-._~"), "AZaz09-._~"},
        {wxS("a&b"), "a%26b"},
        {wxS("a b/c?d=e+f"), "a%20b%2Fc%3Fd%3De%2Bf"},
        {wxS("100%"), "100%25"},
        {wxS("\u65e5\u672c"), "%E6%97%A5%E6%9C%AC"},
        {wxS("\u00e9"), "%C3%A9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PercentEncode(c.in), wxString::FromAscii(c.out)) << c.in.utf8_string();
}

TEST_F(ExchangeTest, SessionKeyWithAmpersandReachesTheServiceEncoded)
{
    StubServer server([](const RecordedRequest&) { return Ok(); });
    ServiceAddressOverride address(server.Port());
    // Left as it is, the '&' would end the value after "k" and start a second parameter named
    // "ey".
    const wxString key = wxS("k&ey=1 2");

    std::vector<std::uint8_t> reply;
    // Only the values are encoded. The '?', '=' and '&' that give the query its structure have to
    // stay literal, so the encoder can't be applied to the finished path.
    ASSERT_TRUE(Get(wxS("/products/12/save_data.mpac?session_key=") + PercentEncode(key) +
                        wxS("&user_id=") + PercentEncode(wxS("u")),
                    reply));

    const RecordedRequest request = server.Requests().at(0);
    EXPECT_NE(request.target.find("session_key=k%26ey%3D1%202&user_id=u"), std::string::npos)
        << request.target;
    // The parameters hold decoded values, so this compares the full round trip with the original
    // key, while the check on the target above fixes the exact encoded form.
    EXPECT_EQ(request.params.at("session_key"), key.utf8_string());
    EXPECT_EQ(request.params.at("user_id"), "u");
}

TEST(ServiceAddressTest, EnvironmentOverridesTheBuildSettings)
{
    // Expected results are worked out from the build settings, so the test holds for whatever host
    // and ports a build is configured with.
    const wxString builtInHost = wxString::FromUTF8(VELTRA_SERVICE_HOST);
    const struct {
        const char* host;      // nullptr: unset
        // Port texts outside 1 to 65535, or not numeric, leave the built-in port in force. "70000"
        // is the telling case: cut down to 16 bits it would become 4464 and look valid.
        const char* httpPort;
        const char* httpsPort;
        // The HTTPS port shows up only in the URL, and port 443 is left out of it because it is
        // the default of https. That is why the expectations built from the settings test for 443.
        wxString expectedUrl;
        unsigned short expectedHttpPort;
    } cases[] = {
        {nullptr, nullptr, nullptr,
         VELTRA_SERVICE_HTTPS_PORT == 443
             ? wxS("https://") + builtInHost + wxS("/p")
             : wxString::Format("https://%s:%d/p", builtInHost, VELTRA_SERVICE_HTTPS_PORT),
         VELTRA_SERVICE_HTTP_PORT},
        {"svc.test", "8080", "443", wxS("https://svc.test/p"), 8080},
        {"svc.test", "80", "8443", wxS("https://svc.test:8443/p"), 80},
        {"", "0", "x1", wxString::Format("https://%s%s/p", builtInHost,
                                         VELTRA_SERVICE_HTTPS_PORT == 443 ? wxString()
                                             : wxString::Format(":%d", VELTRA_SERVICE_HTTPS_PORT)),
         VELTRA_SERVICE_HTTP_PORT},
        {"svc.test", "70000", "-1", wxString::Format("https://svc.test%s/p",
                                         VELTRA_SERVICE_HTTPS_PORT == 443 ? wxString()
                                             : wxString::Format(":%d", VELTRA_SERVICE_HTTPS_PORT)),
         VELTRA_SERVICE_HTTP_PORT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expectedUrl.utf8_string());
        // Setting and unsetting use different constructors, so the lambda returns a pointer to
        // cover both. The objects also have to live on after the lambda returns, through the
        // checks below.
        auto set = [](const char* name, const char* value) {
            return value ? std::make_unique<ScopedEnv>(name, wxString::FromUTF8(value))
                         : std::make_unique<ScopedEnv>(name);
        };
        const auto host = set("VELTRA_SERVICE_HOST", c.host);
        const auto http = set("VELTRA_SERVICE_HTTP_PORT", c.httpPort);
        const auto https = set("VELTRA_SERVICE_HTTPS_PORT", c.httpsPort);
        // The environment changes from case to case within one process, so these functions have to
        // look it up again on each call and can't keep the first result.
        EXPECT_EQ(MakeServiceHttpsUrl(wxS("/p")), c.expectedUrl);
        EXPECT_EQ(GetServiceHttpPort(), c.expectedHttpPort);
    }
}

// ---------------------------------------------------------------------------
// Two requests at one time take turns through the request lock.

TEST_F(ExchangeTest, ConcurrentExchangesAreServedOneAfterTheOther)
{
    StubServer server([](const RecordedRequest& request) {
        // The pause holds each request open for 150 ms. Were the client to let two through
        // together, they would overlap here and the server would count more than one at a time.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return WithCookies(200, {("from=" + request.path.substr(1)).c_str()});
    });
    ServiceAddressOverride address(server.Port());
    // Creates the client before the threads start, so they compete only for the exchange and not
    // for making the object.
    ServiceClient::Get();

    std::vector<std::thread> threads;
    // Ints and not bools: threads may write different elements of this vector at the same time,
    // whereas vector<bool> packs several into one word. It has its full size from the start, so
    // nothing moves while threads write, and -1 marks a result that was never stored.
    std::vector<int> results(4, -1);
    for (int i = 0; i < 4; ++i) {
        // The index is captured by value because the loop changes it while the threads run. The
        // results are shared by reference.
        threads.emplace_back([i, &results] {
            std::vector<std::uint8_t> reply;
            results[i] = ServiceClient::Get().Exchange(wxString::Format("/%d", i), nullptr, reply);
        });
    }
    // Joining comes before any check, so all results and the jar are final when they are read.
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(results, (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(server.RequestCount(), 4u);
    EXPECT_EQ(server.MaxConcurrent(), 1);
    // Which thread is served last is not fixed, so the test can check the number of cookies but
    // not the value.
    EXPECT_EQ(CurrentJar().size(), 1u); // only the last response's cookie
}

// ---------------------------------------------------------------------------
// HttpsClient's request shapes, over plain HTTP (libcurl speaks both).

class HttpsClientShapeTest : public ExchangeTest {};

TEST_F(HttpsClientShapeTest, PostSendsOneBareFormFieldThenDeleteWithoutBody)
{
    StubServer server([](const RecordedRequest&) { return WithCookies(200, {"sid=xyz; Path=/"}, "reply"); });
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/products/12/sign_in.mpac";
    // Split after \xac because the "a" that follows is a hex digit. The length is 2 + 12 + 1 = 15,
    // with a zero byte at the end that must arrive like the rest.
    const std::string data("\x84\xac" "access_token\x00", 15);

    // The braces matter: with wxString() in their place this line would declare a function. The
    // empty certificate path does no harm here because the URL is plain http.
    HttpsClient client(wxString{});
    client.AddFormField("data", data.data(), data.size());
    std::vector<std::uint8_t> reply;
    // HttpsClient takes a complete URL, so this needs no address override, unlike the exchanges of
    // ServiceClient.
    ASSERT_TRUE(client.Post(wxString::FromUTF8(url), reply));
    EXPECT_EQ(AsString(reply), "reply");
    EXPECT_EQ(client.GetResponseCode(), 200);
    EXPECT_EQ(client.GetErrorString(), wxS("No error"));
    // Delete() takes no URL. It goes to the address of the preceding post, which the comparison of
    // the two targets below confirms, so it makes sense only after Post().
    EXPECT_TRUE(client.Delete());

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    ASSERT_EQ(requests[0].files.size(), 1u);
    const httplib::MultipartFormData& field = requests[0].files.begin()->second;
    EXPECT_EQ(field.name, "data");
    EXPECT_EQ(field.content, data);
    // A file name would turn the field into a file upload for the receiving side. It has to arrive
    // as a plain form field.
    EXPECT_TRUE(field.filename.empty());
    EXPECT_TRUE(field.content_type.empty());
    // Searches the raw multipart text, where a content type of the single part would appear as a
    // header line.
    EXPECT_EQ(requests[0].body.find("Content-Type"), std::string::npos);

    EXPECT_EQ(requests[1].method, "DELETE");
    EXPECT_EQ(requests[1].target, requests[0].target);
    EXPECT_TRUE(requests[1].body.empty());
    // The handle's cookie engine carries the post's cookie to the DELETE.
    EXPECT_EQ(requests[1].Header("Cookie"), "sid=xyz");
}

TEST_F(HttpsClientShapeTest, JarGoesOutAsAsciiAndComesBackFromTheCookieList)
{
    StubServer server([](const RecordedRequest&) {
        return WithCookies(200, {"sid=new; Path=/", "lang=ja"});
    });
    {
        // A server of its own fills the jar over plain HTTP. The value ends in the UTF-8 bytes of
        // one accented letter, which gives the conversion to ASCII something to replace.
        StubServer first([](const RecordedRequest&) { return WithCookies(200, {"old=v\xc3\xa9"}); });
        ServiceAddressOverride address(first.Port());
        std::vector<std::uint8_t> reply;
        ASSERT_TRUE(Get(wxS("/"), reply));
    }
    ASSERT_EQ(CurrentJar().size(), 1u);

    ServiceClient& service = ServiceClient::Get();
    HttpsClient client(wxString{});
    // Has to come before Post(), since the jar's cookies must be on the handle when the request
    // goes out.
    service.SetCurlCookies(client);
    std::vector<std::uint8_t> reply;
    ASSERT_TRUE(client.Post(wxString::Format("http://127.0.0.1:%d/x", server.Port()), reply));
    // wxHTTP reads header bytes as Latin-1 or UTF-8; either way the one
    // non-ASCII character leaves as "_" (or "__" for two bytes).
    const std::string sent = server.Requests().at(0).Header("Cookie");
    // rfind() with position 0 tests for a prefix, so both the one- and the two-underscore form
    // pass.
    EXPECT_EQ(sent.rfind("old=v_", 0), 0u) << sent;
    for (const char c : sent)
        EXPECT_LT(static_cast<unsigned char>(c), 0x80u);

    const wxArrayString lines = client.GetCookieList();
    // Only the two cookies of the response are listed. The old one, which this request sent, is
    // not among them.
    ASSERT_EQ(lines.size(), 2u);
    // libcurl lists cookies in the Netscape file format, whose seven fields are divided by six
    // tabs. Name and value are the last two.
    for (const wxString& line : lines)
        EXPECT_EQ(line.Freq('\t'), 6u) << line.utf8_string();

    // The jar held old=... until now. It must contain only the two new cookies afterwards, so this
    // call replaces the content and does not merge.
    service.TakeCurlCookies(client, true);
    EXPECT_EQ(CurrentJar(), (Jar{{"sid", "new"}, {"lang", "ja"}}));
    // Taking the same list again with false leaves two entries, so known names are not stored
    // twice.
    service.TakeCurlCookies(client, false);
    EXPECT_EQ(CurrentJar().size(), 2u);
}

TEST_F(HttpsClientShapeTest, EmptyJarSetsNoCookie)
{
    StubServer server([](const RecordedRequest&) { return Ok(); });
    HttpsClient client(wxString{});
    // An empty jar must leave the handle without a cookie, since an empty text set as the cookie
    // could still produce a header.
    ServiceClient::Get().SetCurlCookies(client);
    std::vector<std::uint8_t> reply;
    ASSERT_TRUE(client.Post(wxString::Format("http://127.0.0.1:%d/x", server.Port()), reply));
    EXPECT_FALSE(server.Requests().at(0).HasHeader("Cookie"));
}

TEST_F(HttpsClientShapeTest, OnlyA2xxStatusCountsAsSuccess)
{
    const struct {
        int status;
        bool ok;
    } cases[] = {{200, true}, {204, true}, {302, false}, {404, false}, {500, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        StubServer server([&](const RecordedRequest&) {
            // Every case carries a Location header, but it means something only with the 302,
            // where libcurl must stay on the first URL.
            return StubReply{c.status, "body", {{"Location", "/elsewhere"}}};
        });
        HttpsClient client(wxString{});
        std::vector<std::uint8_t> reply;
        EXPECT_EQ(client.Post(wxString::Format("http://127.0.0.1:%d/x", server.Port()), reply), c.ok);
        EXPECT_EQ(client.GetResponseCode(), c.status);
        // The transfer itself went well even when Post() returns false, so the error text says
        // nothing about a bad status. A caller has to look at the response code to tell the two
        // kinds of failure apart.
        EXPECT_EQ(client.GetErrorString(), wxS("No error"));
        EXPECT_EQ(server.RequestCount(), 1u); // a redirect is not followed
    }
}

TEST_F(HttpsClientShapeTest, RefusedConnectionReportsTheTransferError)
{
    HttpsClient client(wxString{});
    std::vector<std::uint8_t> reply;
    EXPECT_FALSE(client.Post(wxString::Format("http://127.0.0.1:%d/x", ClosedLoopbackPort()), reply));
    // Zero means that no response was received at all, so here the error text is the only source
    // of detail.
    EXPECT_EQ(client.GetResponseCode(), 0);
    EXPECT_NE(client.GetErrorString(), wxS("No error"));
    EXPECT_FALSE(client.Delete());
}

// ---------------------------------------------------------------------------
// libcurl's functions as the programs call them (on Linux through the library
// loaded by the first transfer): each kind of option argument and of
// information reaches the library and comes back.

size_t CollectBody(char* data, size_t size, size_t count, void* body)
{
    // libcurl passes a block of size * count bytes without a terminator, so the length has to be
    // given. A body may arrive in several blocks, hence append.
    static_cast<std::string*>(body)->append(data, size * count);
    // Any other return value makes libcurl stop the transfer with a write error.
    return size * count;
}

TEST(CurlCallsTest, EachKindOfOptionAndInformationReachesTheLibrary)
{
    StubServer server([](const RecordedRequest&) { return Ok("0123456789"); });
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/file";
    // Must succeed before the first curl_ call below. This test may run on its own, with no
    // earlier transfer that has loaded the library.
    ASSERT_TRUE(PrepareCurl());
    CURL* curl = curl_easy_init();
    ASSERT_NE(curl, nullptr);
    // libcurl keeps the pointer to this list and does not copy it, so the list must live until the
    // last transfer on the handle is over.
    curl_slist* headers = curl_slist_append(nullptr, "X-Veltra: slist");
    std::string body;
    EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_URL, url.c_str()), CURLE_OK);
    // The option arguments are variadic and not converted, so a number must be written as a long.
    // The calls around it pass the other kinds: strings, a list, a function and a data pointer.
    EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_USERAGENT, "veltra-test"), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody), CURLE_OK);
    EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body), CURLE_OK);
    ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);

    // libcurl writes through the pointer it is given, so the type has to match the item: long for
    // the response code, curl_off_t for the download size.
    long status = 0;
    curl_off_t received = 0;
    EXPECT_EQ(curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status), CURLE_OK);
    EXPECT_EQ(curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &received), CURLE_OK);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(received, 10);
    EXPECT_EQ(body, "0123456789");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].Header("User-Agent"), "veltra-test");
    EXPECT_EQ(server.Requests()[0].Header("X-Veltra"), "slist");

    // A 64-bit size option: a body over the limit fails the transfer.
    body.clear();
    // The cast is needed because a plain 4 would be passed as an int where 64 bits are read. The
    // other options stay set on the handle, so the same URL is fetched again.
    EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(4)), CURLE_OK);
    EXPECT_EQ(curl_easy_perform(curl), CURLE_FILESIZE_EXCEEDED);
    EXPECT_STRNE(curl_easy_strerror(CURLE_FILESIZE_EXCEEDED), curl_easy_strerror(CURLE_OK));
    // The stub announces 10 bytes against a limit of 4, so the transfer fails before the write
    // function receives anything.
    EXPECT_EQ(body, "");

    // The handle goes first because it still refers to the header list.
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
}

} // namespace
