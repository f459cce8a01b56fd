// The reference service attacked the way a hostile client would, against the
// real process on loopback: slow and idle sockets, oversized and chunked
// bodies, document bombs, secrets and control bytes aimed at the log, range
// amplification, password guessing, sign-out, weak TLS suites and loose file
// permissions. Every load is bounded in count and time.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "service/returncodes.h"
#include "tests/service/rawclient.h"
#include "tests/service/servicetestclient.h"
#include "tests/service/attacksupport.h"

namespace {

using namespace std::chrono_literals;
using namespace attack_test;

// ---------------------------------------------------------------------------
// One service with two workers per listener and a 4 kB upload limit: slow
// clients, bodies, documents, the log, ranges, sign-out, cookies.

class ServiceUnderAttack : public ::testing::Test {
protected:
    // Runs once for the whole suite, so the tests below share one service, one log and one set of
    // stored saves. The ASSERT macros can only stand in a function returning void, as this one
    // does.
    static void SetUpTestSuite()
    {
        ReferenceServiceOptions options;
        options.threads = 2;
        options.maxBodyBytes = kMaxBody;
        s_service = std::make_unique<ReferenceService>(options);
        ASSERT_TRUE(s_service->AddUser("alice@example.com", "alice", "alice-pass")) << s_service->LastError();
        std::string contents;
        // Byte i is 'a' + i % 26, so the contents tell where a span was cut: byte 900 is 'q' (900
        // % 26 = 16) and byte 998 is 'k'. A range reply shifted by one byte does not compare
        // equal.
        for (int i = 0; i < 1000; ++i)
            contents += static_cast<char>('a' + i % 26);
        s_fileContents = contents;
        ASSERT_TRUE(s_service->AddPatchFile("range.bin", contents));
        // Far larger than what the sockets between us buffer: a reader that
        // does not read keeps the worker sending it busy.
        ASSERT_TRUE(s_service->AddPatchFile("large.bin", std::string(kLargeFileBytes, 'L')));
        ASSERT_TRUE(s_service->Start()) << s_service->LastError();
    }
    static void TearDownTestSuite() { s_service.reset(); }

    // Each call signs in anew, so a test that ends its session takes no key from another test.
    // EXPECT is used because the function returns a value, which rules out ASSERT; after a failed
    // sign-in the caller goes on with whatever key the reply held.
    static std::string Session()
    {
        const SignInReply reply = SignIn(*s_service, "alice@example.com", "alice-pass");
        EXPECT_EQ(0, reply.returnCode);
        return reply.sessionKey;
    }

    // 64 * 2^20 = 67108864 bytes. Shrinking this to something the socket buffers can swallow would
    // let a worker finish sending to a reader that does not read, and the long-worker test would
    // no longer test anything.
    static constexpr std::size_t kLargeFileBytes = 64u << 20;
    // Static because googletest builds a new fixture object for every test, while the service has
    // to outlive them all until TearDownTestSuite.
    static std::unique_ptr<ReferenceService> s_service;
    static std::string s_fileContents;
};
std::unique_ptr<ReferenceService> ServiceUnderAttack::s_service;
std::string ServiceUnderAttack::s_fileContents;

// Opens 40 dripping, 200 idle, 40 stalled and 12 kept-alive connections, then asks for a version
// check and a sign-in while all 292 are open. Both must be answered normally, and the connections
// must still be there afterwards.
TEST_F(ServiceUnderAttack, SlowIdleAndHalfOpenSocketsDoNotHoldTheWorkers)
{
    // Far more slow sockets than workers (two per listener), each address
    // under its connection cap: they must cost sockets, not workers.
    std::vector<std::unique_ptr<RawClient>> dripping;
    std::vector<std::unique_ptr<RawClient>> idle;
    std::vector<std::unique_ptr<RawClient>> stalledHandshakes;
    std::vector<std::unique_ptr<RawClient>> keptAlive;
    // The client goes into its vector before it connects, so back() is the connection just opened
    // and the vector keeps the socket open for the rest of the test.
    auto open = [](std::vector<std::unique_ptr<RawClient>>& into, int port, const std::string& source) {
        into.push_back(std::make_unique<RawClient>());
        return into.back()->Connect(port, source);
    };
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(open(dripping, s_service->HttpPort(), "127.0.1." + std::to_string(1 + i / 10)));
        ASSERT_TRUE(dripping.back()->Send("G"));
    }
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(open(idle, s_service->HttpPort(), "127.0.2." + std::to_string(1 + i / 25)));
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(open(stalledHandshakes, s_service->HttpsPort(), "127.0.3." + std::to_string(1 + i / 10)));
        // The length is passed because the bytes include a zero: built from the bare literal, the
        // string would end there and only four bytes would be sent.
        ASSERT_TRUE(stalledHandshakes.back()->Send(std::string("\x16\x03\x01\x02\x00\x01", 6))); // a hello that never ends
    }
    // Each of these completes a handshake and one request, then stays open. With two workers, a
    // worker that stayed with its connection after replying would leave the third of the twelve
    // without an answer.
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(open(keptAlive, s_service->HttpsPort(), "127.0.4.1"));
        ASSERT_TRUE(keptAlive.back()->StartTls());
        ASSERT_TRUE(keptAlive.back()->Send(RawRequest("GET", kVersionPath)));
        EXPECT_EQ(200, keptAlive.back()->ReadResponse().status);
    }

    std::atomic_bool stop{false};
    // Continues the "G" already sent, one byte per client every 100 ms. The 24 bytes last about
    // 2.4 seconds and leave out the empty line that ends a head, so these requests are never
    // complete.
    std::thread drip([&] {
        const std::string head = "ET / HTTP/1.1\r\nHost: x\r\n";
        for (std::size_t at = 0; !stop && at < head.size(); ++at) {
            for (auto& client : dripping)
                client->Send(head.substr(at, 1));
            std::this_thread::sleep_for(100ms);
        }
    });

    const auto version = HttpGet(*s_service, kVersionPath);
    ASSERT_TRUE(version);
    EXPECT_EQ(version::kUnknown, ReturnCode(version->body));
    const SignInReply signIn = SignIn(*s_service, "alice@example.com", "alice-pass");
    EXPECT_EQ(0, signIn.returnCode);
    // The thread uses the clients in dripping by reference, so it is stopped and joined before the
    // loop below looks at the same clients.
    stop = true;
    drip.join();

    // They were all still open: the answers above did not come from the
    // service dropping the attackers.
    for (auto* group : {&dripping, &idle, &stalledHandshakes, &keptAlive}) {
        for (auto& client : *group)
            EXPECT_FALSE(client->ClosedWithin(0ms));
    }
}

std::string Repeated(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// One request, given as the exact bytes to send, and the HTTP status it must get; tls chooses
// between the HTTPS and the HTTP port.
struct BodyCase {
    const char* label;
    bool tls;
    std::string request;
    int status;
};

// Each listener has two long workers here, so two stalled downloads on the HTTP port take both.
// The version check goes out while they are stuck, and the downloads are read only after it has
// been answered.
TEST_F(ServiceUnderAttack, VersionChecksAreAnsweredWhileEveryLongWorkerIsBusy)
{
    // Both workers of the long lane send a large patch file to a reader that
    // does not read yet.
    std::vector<std::unique_ptr<RawClient>> readers;
    for (int i = 0; i < 2; ++i) {
        readers.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(readers.back()->Connect(s_service->HttpPort()));
        ASSERT_TRUE(readers.back()->Send(RawRequest("GET", "/patches/files/large.bin")));
        // Waits for the first bytes of the reply, which show that a worker has begun to send.
        // Without this wait the version check could run before the workers were busy and would
        // pass without proving anything.
        ASSERT_TRUE(readers.back()->ReadableWithin(10s));
    }
    const auto version = HttpGet(*s_service, kVersionPath);
    ASSERT_TRUE(version);
    EXPECT_EQ(version::kUnknown, ReturnCode(version->body));
    // Had the check waited for a long worker, the stalled replies would have
    // been cut at the write time-out; they arrive whole.
    for (auto& reader : readers) {
        // The first read of this reply. Getting all 67108864 bytes shows that the transfer was
        // only held up, not cut short.
        const RawResponse file = reader->ReadResponse();
        EXPECT_EQ(200, file.status);
        EXPECT_EQ(kLargeFileBytes, file.body.size());
    }
}

TEST_F(ServiceUnderAttack, BodiesOverTheLimitAre413WhateverTheTransferCoding)
{
    // The sizes sit around the limit of 4096: 3000 passes, 4097 is one byte too many and 100000 is
    // far beyond. In chunks of 1000, the 3000 bytes grow to 3026 with their framing, still under
    // the limit although framing counts.
    const std::string under(3000, 'x');
    const std::string over(kMaxBody + 1, 'x');
    const std::string large(100 * 1000, 'x');
    // Some cases carry hardly any data and are over the limit through framing alone. Each one-byte
    // chunk with its extension takes 1007 bytes, so five make 5035 bytes on the wire for 5 bytes
    // of body. The chunk of 2^64-1 bytes is there for the arithmetic: added to even one byte
    // already counted, it would wrap a 64-bit total to zero.
    const BodyCase cases[] = {
        {"upload, length, under the limit", false, RawRequest("POST", kUploadPath, under), 200},
        {"upload, length, over the limit", false, RawRequest("POST", kUploadPath, over), 413},
        {"upload, chunked, under the limit", false, ChunkedRequest("POST", kUploadPath, Chunked(under, 1000)), 200},
        {"upload, chunked, over the limit", false, ChunkedRequest("POST", kUploadPath, Chunked(over, 1000)), 413},
        {"upload, chunked, 100 kB", false, ChunkedRequest("POST", kUploadPath, Chunked(large, 8000)), 413},
        // No final chunk: the refusal must come while the body still flows.
        {"upload, chunked, never finished", false,
         ChunkedRequest("POST", kUploadPath, Chunked(std::string(kMaxBody + 500, 'x'), 500, false)), 413},
        {"upload, one chunk announcing 2^64-1 bytes", false,
         ChunkedRequest("POST", kUploadPath, "ffffffffffffffff\r\nxx"), 413},
        {"upload, over the limit over TLS", true, ChunkedRequest("POST", kUploadPath, Chunked(over, 1000)), 413},
        // The framing counts too: zeros, extensions and trailers are bytes.
        {"version check, 70 kB of zeros as a chunk size", false,
         ChunkedRequest("GET", kVersionPath, std::string(70000, '0')), 413},
        {"version check, 70 kB of trailer lines", false,
         ChunkedRequest("GET", kVersionPath, "0\r\n" + Repeated("X-Trailer: yes\r\n", 5000)), 413},
        {"upload, one-byte chunks with long extensions", false,
         ChunkedRequest("POST", kUploadPath, Repeated("1;" + std::string(1000, 'e') + "\r\nx\r\n", 5)), 413},
        // Everything but the upload takes a sign-in's worth at most.
        {"version check, chunked, 100 kB", false, ChunkedRequest("GET", kVersionPath, Chunked(large, 8000)), 413},
        {"sign-in, chunked, 100 kB", true, ChunkedRequest("POST", kSignInPath, Chunked(large, 8000)), 413},
        {"sign-in, length, 100 kB", true, RawRequest("POST", kSignInPath, large), 413},
        {"length and chunked together", false,
         "POST /products/12/save_data/upload.mpac HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         400},
        {"unknown transfer coding", false,
         "POST /products/12/save_data/upload.mpac HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 400},
        {"head over 16 kB", false, "GET / HTTP/1.1\r\nX-Filler: " + std::string(20000, 'a') + "\r\n\r\n", 431},
    };
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own connection, so one that the service closes after a refusal cannot
        // spoil the next. If connecting or sending fails, Exchange returns a default RawResponse
        // and the status comparison reports it.
        const RawResponse response = Exchange(*s_service, c.tls, c.request);
        EXPECT_EQ(c.status, response.status);
        if (c.status == 413) {
            // INT32_MIN stands for a body without a readable return code. Only the 413 replies are
            // held to this; for 400 and 431 the status alone counts.
            EXPECT_NE(INT32_MIN, ReturnCode(response.body)); // still a document
        }
    }
    EXPECT_TRUE(s_service->IsRunning());
}

// Sends small bodies whose contents claim or build far more than their size suggests. The valid
// upload goes first, to show that the same path accepts a proper document, so the refusals after
// it come from the documents themselves.
TEST_F(ServiceUnderAttack, DocumentsAnnouncingMillionsOfElementsAreRefusedAtOnce)
{
    const std::string session = Session();
    const std::string valid = UploadDocument(session, "save", Md5Of("save"));
    // Takes ints because values such as 0xdf do not fit a signed char in a braced list. Appending
    // one at a time also keeps zero bytes, which a C string would end at.
    auto bytes = [](std::initializer_list<int> values) {
        std::string out;
        for (int value : values)
            out += static_cast<char>(value);
        return out;
    };
    // A map said to hold 2^32-1 entries, with one present.
    const std::string hugeMap = bytes({0xdf, 0xff, 0xff, 0xff, 0xff, 0xa1, 'a', 0xc0});
    // "body": an array of 3000 nils, then the other two fields.
    std::string nils = bytes({0x83, 0xa4, 'b', 'o', 'd', 'y', 0xdd, 0x00, 0x00, 0x0b, 0xb8});
    // The count must match the array length just written, 0x0bb8 = 11 * 256 + 184 = 3000, or the
    // fields after it would be read as elements. The whole document is 3029 bytes, under the 4096
    // limit, so it is the document check that answers and not the body limit.
    nils += std::string(3000, '\xc0');
    nils += bytes({0xa3, 'm', 'd', '5', 0xa0, 0xab}) + "session_key" + bytes({0xa0});
    // "body": arrays nested 100 deep.
    std::string deep = bytes({0x81, 0xa4, 'b', 'o', 'd', 'y'});
    // Each 0x91 opens an array of one element, and the nil after the loop is the innermost
    // element. The result is complete at 107 bytes, so it cannot be turned away as cut short.
    for (int i = 0; i < 100; ++i)
        deep += '\x91';
    deep += '\xc0';
    const struct {
        const char* label;
        std::string body;
        int returnCode;
    } cases[] = {
        {"a valid upload", valid, saveupload::kStored},
        {"a map announcing 4 billion entries", hugeMap, saveupload::kNotADocument},
        {"an array of 3000 nils as a field", nils, saveupload::kNotADocument},
        {"a field of arrays nested 100 deep", deep, saveupload::kNotADocument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto res = HttpPostDocument(*s_service, kUploadPath, c.body);
        ASSERT_TRUE(res);
        EXPECT_EQ(c.returnCode, ReturnCode(res->body));
    }
}

// Puts the secrets where a request logger could pick them up: form bodies, query strings and a
// parameter with an unexpected name. Then it searches the whole log for each of them.
TEST_F(ServiceUnderAttack, NoPasswordAppKeyOrSessionKeyReachesTheLog)
{
    const std::string session = Session();
    // Not alice's real password, so these sign-ins are not meant to succeed. What counts is that
    // the text is distinctive enough to search for.
    const std::string password = "pw-never-logged";
    const std::string document = SignInDocument(s_service->AppKey(), "alice@example.com", password);
    const struct {
        const char* label;
        bool tls;
        std::string request;
    } cases[] = {
        {"sign-in as a URL-encoded form", true,
         RawRequest("POST", kSignInPath, "data=" + QueryValue(document), "application/x-www-form-urlencoded")},
        {"sign-in as a multipart form", true,
         RawRequest("POST", kSignInPath, MultipartSignIn(document), "multipart/form-data; boundary=XyZ")},
        {"sign-in fields in the query", true,
         RawRequest("POST", std::string(kSignInPath) + "?password=" + password + "&access_token=" + s_service->AppKey())},
        {"raw upload sent as a URL-encoded form", false,
         RawRequest("POST", kUploadPath, "session_key=" + session + "&body=x", "application/x-www-form-urlencoded")},
        {"save list with the key in the query", false, RawRequest("GET", SaveListPath(session, "alice"))},
        {"sign-out naming the key", true, RawRequest("DELETE", std::string(kSignInPath) + "?x=" + session)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Only asks that a reply came back; whether the request was accepted does not matter here.
        EXPECT_NE(0, Exchange(*s_service, c.tls, c.request).status);
    }
    // Waits for the line of the last request before searching, since a log read too early would
    // lack the secrets simply because nothing had been written yet. The *** is the session key
    // given as x, masked even under a name the service does not expect.
    const std::string log = s_service->LogOnceItHolds("DELETE /products/12/sign_in.mpac?x=*** 200");
    EXPECT_EQ(std::string::npos, log.find(password));
    EXPECT_EQ(std::string::npos, log.find(s_service->AppKey()));
    EXPECT_EQ(std::string::npos, log.find(session));
    // Shows that requests are logged at all, so the searches above did not pass on an empty log.
    EXPECT_NE(std::string::npos, log.find("POST /products/12/save_data/upload.mpac 200"));
}

TEST_F(ServiceUnderAttack, ControlBytesInAPathCannotForgeOrCutALogLine)
{
    const std::vector<std::string> paths = {
        "/x%0Aveltra-service:%20http%20GET%20/forged%20200%200ms",
        "/x%0D%0Aforged",
        "/x%00cut",
        "/x%1B%5B31mred",
        "/x\\%5Cback",
        "/x%E2%80%AEreversed",
    };
    const std::string before = s_service->ReadLog();
    for (const std::string& path : paths)
        EXPECT_EQ(404, Exchange(*s_service, false, RawRequest("GET", path)).status) << path;
    for (const char* end : {"200 0ms 404", "forged 404", "cut 404", "red 404", "back 404", "reversed 404"})
        s_service->LogOnceItHolds(end, before.size());
    const std::string added = s_service->ReadLog().substr(before.size());
    // The log line of a request that ended before this test began (the
    // fixture's own readiness check of the service) may still arrive late.
    const std::string earlier = "request=\"http GET /products/";
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < added.size();) {
        const std::size_t end = added.find('\n', at);
        const std::string line = added.substr(at, end - at);
        if (line.find(earlier) == std::string::npos)
            lines.push_back(line);
        at = end == std::string::npos ? added.size() : end + 1;
    }
    ASSERT_EQ(paths.size(), lines.size()) << added;
    for (const std::string& line : lines) {
        EXPECT_EQ(0u, line.rfind("<6>veltra-service: time=", 0)) << line;
        EXPECT_NE(std::string::npos, line.find(" request=\"http GET /x")) << line;
        EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7f; }))
            << line;
    }
    EXPECT_NE(std::string::npos, added.find("GET /x\\x0aveltra-service: http GET /forged 200 0ms 404"));
    EXPECT_NE(std::string::npos, added.find("GET /x\\x00cut 404"));
    EXPECT_NE(std::string::npos, added.find("GET /x\\\\\\\\back 404"));
}

// The file bytes expected back are length bytes from offset first; both are zero and unused for a
// 416.
struct RangeCase {
    const char* label;
    std::string range;
    int status;
    std::size_t first;  // of the bytes sent
    std::size_t length;
};

TEST_F(ServiceUnderAttack, RangesAreOneSpanAtMostAnd416WhenNoneFits)
{
    // Builds 0-999,1-999 and so on up to 199-999. Answered one by one, these would add up to
    // 180100 bytes from a 1000-byte file; the expected reply is the plain file with status 200.
    std::string many = "bytes=";
    for (int i = 0; i < 200; ++i)
        many += (i ? "," : "") + std::to_string(i) + "-" + std::to_string(999);
    const RangeCase cases[] = {
        {"no range", "", 200, 0, 1000},
        {"a plain range", "bytes=0-99", 206, 0, 100},
        {"open end", "bytes=900-", 206, 900, 100},
        {"suffix", "bytes=-100", 206, 900, 100},
        {"end past the file", "bytes=990-5000", 206, 990, 10},
        {"overlapping ranges merge", "bytes=0-99,50-149", 206, 0, 150},
        {"far-apart ranges merge into one span", "bytes=0-0,998-999", 206, 0, 1000},
        {"one unsatisfiable among good ones", "bytes=2000-3000,10-19", 206, 10, 10},
        {"past the end", "bytes=1000-", 416, 0, 0},
        {"far past the end", "bytes=5000-6000", 416, 0, 0},
        {"empty suffix", "bytes=-0", 416, 0, 0},
        {"200 overlapping ranges", many, 200, 0, 1000},
        {"a unit other than bytes, refused by the HTTP layer", "items=0-5", 416, 0, 0},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The header line brings its own line end, and an empty range sends no Range header at all
        // instead of an empty one.
        const std::string extra = c.range.empty() ? std::string() : "Range: " + c.range + "\r\n";
        const RawResponse response =
            Exchange(*s_service, false, RawRequest("GET", "/patches/files/range.bin", "", "", extra));
        EXPECT_EQ(c.status, response.status);
        if (c.status == 416) {
            // Like every refusal, it carries a document, not file bytes.
            EXPECT_NE(INT32_MIN, ReturnCode(response.body));
            // The items case is left out because the HTTP layer refuses it, so no file size is
            // expected in that reply.
            if (c.range.rfind("bytes=", 0) == 0) {
                EXPECT_EQ("bytes */1000", response.Header("content-range"));
            }
            continue;
        }
        EXPECT_EQ(c.length, response.body.size());
        EXPECT_EQ(s_fileContents.substr(c.first, c.length), response.body);
        EXPECT_EQ("application/octet-stream", response.Header("content-type"));
        if (c.status == 206) {
            // The last position is inclusive, hence the - 1: first 900 and length 100 give "bytes
            // 900-999/1000".
            EXPECT_EQ("bytes " + std::to_string(c.first) + "-" + std::to_string(c.first + c.length - 1) + "/1000",
                      response.Header("content-range"));
        }
    }
}

TEST_F(ServiceUnderAttack, SignOutEndsTheSessionItNames)
{
    const struct {
        const char* label;
        // Whether the session must be gone after the request. The cookie set by the sign-in reply
        // does not count as naming it; the session key sent as that cookie does.
        bool namesTheSession;
        // Builds the DELETE for the session key and the sign-in's cookie.
        std::string (*request)(const std::string& key, const std::string& cookie);
    } cases[] = {
        {"key as a parameter", true,
         [](const std::string& key, const std::string&) {
             return RawRequest("DELETE", std::string(kSignInPath) + "?session_key=" + key);
         }},
        {"key as the cookie", true,
         [](const std::string& key, const std::string&) {
             return RawRequest("DELETE", kSignInPath, "", "", "Cookie: veltra_session=" + key + "\r\n");
         }},
        {"the launcher's DELETE: the sign-in reply's cookie only", false,
         [](const std::string&, const std::string& cookie) {
             return RawRequest("DELETE", kSignInPath, "", "", "Cookie: veltra_session=" + cookie + "\r\n");
         }},
        {"no session named", false, [](const std::string&, const std::string&) { return RawRequest("DELETE", kSignInPath); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const SignInReply reply = SignIn(*s_service, "alice@example.com", "alice-pass");
        ASSERT_EQ(0, reply.returnCode);
        const std::size_t cookieAt = reply.cookies.find("veltra_session\t");
        ASSERT_NE(std::string::npos, cookieAt);
        // "veltra_session" and the tab are 15 characters, so the value starts at cookieAt + 15,
        // and 32 characters of it are taken. A change to the cookie's name or length has to be
        // made here too.
        const std::string cookie = reply.cookies.substr(cookieAt + 15, 32);
        const RawResponse signOut = Exchange(*s_service, true, c.request(reply.sessionKey, cookie));
        // Sign-out reports success in every case, even when no session is named, so the reply
        // cannot show whether one ended. The download below does.
        EXPECT_EQ(200, signOut.status);
        EXPECT_EQ(0, ReturnCode(signOut.body));
        const auto download = HttpGet(*s_service, SaveDownloadPath(reply.sessionKey, "alice"));
        ASSERT_TRUE(download);
        const std::int32_t code = ReturnCode(download->body);
        if (c.namesTheSession) {
            EXPECT_EQ(savedownload::kSessionExpired, code);
        } else {
            // Any other code will do, because this test does not depend on alice having a stored
            // save.
            EXPECT_NE(savedownload::kSessionExpired, code);
        }
    }
}

// Uploads, lists and downloads with one session, in that order, and compares the package that
// comes back with the one sent, so a reply that merely looks successful is not enough.
TEST_F(ServiceUnderAttack, SaveDataCallsAlsoWorkOverHttps)
{
    const std::string session = Session();
    const std::string package = "saved over TLS";
    const RawResponse upload =
        Exchange(*s_service, true, RawRequest("POST", kUploadPath, UploadDocument(session, package, Md5Of(package))));
    EXPECT_EQ(saveupload::kStored, ReturnCode(upload.body));
    const RawResponse list = Exchange(*s_service, true, RawRequest("GET", SaveListPath(session, "alice")));
    EXPECT_EQ(savelist::kOk, ReturnCode(list.body));
    const RawResponse download = Exchange(*s_service, true, RawRequest("GET", SaveDownloadPath(session, "alice")));
    ReplyDocument document;
    ASSERT_TRUE(ParseReply(download.body, document));
    std::string body;
    EXPECT_TRUE(document.GetBytes("body", body));
    EXPECT_EQ(package, body);
}

// Makes the same request on both ports, since a client would not send a Secure cookie back over
// plain HTTP. The plain side is searched for the bare word, so the attribute is caught however it
// is separated.
TEST_F(ServiceUnderAttack, TheCookieIsSecureOnHttpsOnly)
{
    const RawResponse overTls = Exchange(*s_service, true, RawRequest("GET", kVersionPath));
    const RawResponse plain = Exchange(*s_service, false, RawRequest("GET", kVersionPath));
    EXPECT_NE(std::string::npos, overTls.Header("set-cookie").find("; Secure"));
    EXPECT_NE(std::string::npos, overTls.Header("set-cookie").find("HttpOnly"));
    EXPECT_EQ(std::string::npos, plain.Header("set-cookie").find("Secure"));
}

} // namespace
