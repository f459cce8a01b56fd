// The end of one session, and the save calls that older launchers still send
// over plain HTTP with their session keys: answered and counted by default,
// refused under --refuse-plain-sessions.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/service/servicetestclient.h"
#include "tests/service/storeparam.h"

namespace {

const char* const kSessionPath = "/products/12/session.mpac";
const char* const kListPath = "/products/12/save_data.mpac";
const char* const kDownloadPath = "/products/12/save_data/1/download.mpac";

std::unique_ptr<ReferenceService> StartWithUsers(ReferenceServiceOptions options)
{
    auto service = std::make_unique<ReferenceService>(options);
    EXPECT_TRUE(service->AddUser("alice@example.com", "alice", "alice-pass")) << service->LastError();
    EXPECT_TRUE(service->AddUser("bob@example.com", "bob", "bob-pass")) << service->LastError();
    EXPECT_TRUE(service->Start()) << service->LastError();
    return service;
}

std::string SessionOf(const ReferenceService& service, const std::string& user)
{
    const SignInReply reply = SignIn(service, user + "@example.com", user + "-pass");
    EXPECT_EQ(0, reply.returnCode);
    return reply.sessionKey;
}

// The list's return code for a session, asked over HTTPS: 0 while it is
// open, 1 once it is not.
std::int32_t ListCode(const ReferenceService& service, const std::string& key, const std::string& user)
{
    return ReturnCode(HttpsRequest(service, "GET", SaveListPath(key, user)).body);
}

std::string SessionEndPath(const std::string& key)
{
    return std::string(kSessionPath) + "?session_key=" + QueryValue(key);
}

class ServiceSessionEnd : public OnEachStore {};

TEST_P(ServiceSessionEnd, EndsThatSessionAndNoOther)
{
    const auto service = StartWithUsers(OnStore());
    const std::string first = SessionOf(*service, "alice");
    const std::string second = SessionOf(*service, "alice");
    const std::string bobs = SessionOf(*service, "bob");

    const HttpsReply ended = HttpsRequest(*service, "DELETE", SessionEndPath(first));
    EXPECT_EQ(200, ended.status);
    EXPECT_EQ(0, ReturnCode(ended.body));
    EXPECT_EQ(1, ListCode(*service, first, "alice"));
    EXPECT_EQ(0, ListCode(*service, second, "alice")) << "the same user's other session stays";
    EXPECT_EQ(0, ListCode(*service, bobs, "bob"));

    // Once more, and for a key nobody has: nothing left to end, nothing else touched.
    for (const std::string& key : {first, std::string("00112233445566778899aabbccddeeff")}) {
        const HttpsReply again = HttpsRequest(*service, "DELETE", SessionEndPath(key));
        EXPECT_EQ(200, again.status);
        EXPECT_EQ(0, ReturnCode(again.body));
    }
    EXPECT_EQ(0, ListCode(*service, second, "alice"));
    EXPECT_EQ(0, ListCode(*service, bobs, "bob"));
}

VELTRA_ON_EACH_STORE(ServiceSessionEnd);

// The requests that must not end a session: over plain HTTP (the key would
// cross the wire in clear, so the plain listener does not know the path), or
// naming none.
TEST(ServiceSessionEndRefusals, OnlyAnHttpsRequestNamingTheKeyEndsIt)
{
    const auto service = StartWithUsers(ReferenceServiceOptions());
    const std::string key = SessionOf(*service, "alice");

    httplib::Client plain(service->Host(), service->HttpPort());
    const auto overPlainHttp = plain.Delete(SessionEndPath(key).c_str());
    ASSERT_TRUE(overPlainHttp);
    EXPECT_EQ(404, overPlainHttp->status);

    const HttpsReply unnamed = HttpsRequest(*service, "DELETE", kSessionPath);
    EXPECT_EQ(200, unnamed.status);
    EXPECT_EQ(6, ReturnCode(unnamed.body));
    EXPECT_EQ(0, ListCode(*service, key, "alice"));
}

// What each save call sends over plain HTTP, the way an older launcher does.
struct PlainCall {
    const char* label;
    const char* method;
    const char* path;
    int expiredCode; // the call's "sign-in expired" return code
};

const PlainCall kPlainCalls[] = {
    {"list", "GET", kListPath, 1},
    {"upload", "POST", kUploadPath, 4},
    {"download", "GET", kDownloadPath, 1},
};

httplib::Result SendPlain(const ReferenceService& service, const PlainCall& call, const std::string& key)
{
    if (std::string(call.method) == "POST")
        return HttpPostDocument(service, call.path, UploadDocument(key, "package", Md5Of("package")));
    const std::string query = std::string(call.path) == kListPath ? SaveListPath(key, "alice")
                                                                   : SaveDownloadPath(key, "alice");
    return HttpGet(service, query);
}

std::string CountLine(int count, const PlainCall& call, const char* outcome)
{
    return "session key over plain HTTP (" + std::to_string(count) + " so far): " + call.method + " " + call.path +
           " " + outcome;
}

TEST(ServicePlainSaveCalls, AreAnsweredAndCountedByDefault)
{
    const auto service = StartWithUsers(ReferenceServiceOptions());
    const std::string key = SessionOf(*service, "alice");
    const std::string startLine = "save calls over plain HTTP (older launchers) are answered";
    EXPECT_NE(std::string::npos, service->LogOnceItHolds(startLine).find(startLine));

    // Over HTTPS nothing is counted.
    ASSERT_EQ(0, ListCode(*service, key, "alice"));
    int count = 0;
    for (const PlainCall& call : kPlainCalls) {
        SCOPED_TRACE(call.label);
        const auto reply = SendPlain(*service, call, key);
        ASSERT_TRUE(reply);
        EXPECT_EQ(200, reply->status);
        EXPECT_EQ(0, ReturnCode(reply->body)) << "answered as always (the upload came before the download)";
        const std::string line = CountLine(++count, call, "answered");
        EXPECT_NE(std::string::npos, service->LogOnceItHolds(line).find(line));
    }
    EXPECT_EQ(0, ListCode(*service, key, "alice")) << "the session stays";
    ASSERT_TRUE(service->Stop());
    EXPECT_NE(std::string::npos, service->ReadLog().find("3 save call(s) came over plain HTTP"));
}

// Refused, each call with a session of its own: the key came in clear, so its
// session ends too, while the same calls over HTTPS go on working.
TEST(ServicePlainSaveCalls, AreRefusedUnderRefusePlainSessions)
{
    ReferenceServiceOptions options;
    options.serveArgs = {"--refuse-plain-sessions"};
    const auto service = StartWithUsers(options);
    const std::string startLine = "save calls over plain HTTP (older launchers) are refused";
    EXPECT_NE(std::string::npos, service->LogOnceItHolds(startLine).find(startLine));
    const std::string other = SessionOf(*service, "alice");
    int count = 0;
    for (const PlainCall& call : kPlainCalls) {
        SCOPED_TRACE(call.label);
        const std::string key = SessionOf(*service, "alice");
        const auto reply = SendPlain(*service, call, key);
        ASSERT_TRUE(reply);
        EXPECT_EQ(403, reply->status);
        EXPECT_EQ(call.expiredCode, ReturnCode(reply->body));
        EXPECT_EQ(1, ListCode(*service, key, "alice")) << "the exposed session is ended";
        const std::string line = CountLine(++count, call, "refused");
        EXPECT_NE(std::string::npos, service->LogOnceItHolds(line).find(line));
    }
    const HttpsReply upload =
        HttpsRequest(*service, "POST", kUploadPath, UploadDocument(other, "package", Md5Of("package")));
    EXPECT_EQ(0, ReturnCode(upload.body));
    EXPECT_EQ(0, ListCode(*service, other, "alice"));
    EXPECT_EQ(0, ReturnCode(HttpsRequest(*service, "GET", SaveDownloadPath(other, "alice")).body));
}

} // namespace
