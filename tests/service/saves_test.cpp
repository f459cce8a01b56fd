// Save data upload, list and download per user, over real loopback HTTP.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>

#include "common/savelimits.h"
#include "service/handlers.h"
#include "service/server.h"
#include "service/store.h"
#include "tests/service/servicetestclient.h"
#include "tests/service/storeparam.h"

namespace {

// Runs save data requests through a ReferenceService over HTTP and checks the codes and bytes that
// come back. The ServiceSaves tests share one service in s_service, started by the first SetUp, so
// what one test stores is still there for the next; tests that need a known save upload it first.
// SessionOf signs in and gives the key that Upload, List and Fetch send, and these turn replies
// into plain values to compare. The last test starts no service and only compares size limits.
const char* const kJapaneseName = "\xE9\x9B\xAA\xE5\xA5\xB3 \xE3\x82\xA6&=";

class ServiceSaves : public OnEachStore {
protected:
    // Users are added before Start. An ASSERT_* that fails here returns from this function only,
    // not from the SetUp that called it, so SetUp must check the result itself.
    static void StartService()
    {
        s_service = std::make_unique<ReferenceService>(OnStore());
        ASSERT_TRUE(s_service->AddUser("alice@example.com", "alice", "alice-pass")) << s_service->LastError();
        ASSERT_TRUE(s_service->AddUser("bob@example.com", "bob", "bob-pass")) << s_service->LastError();
        ASSERT_TRUE(s_service->AddUser("yuki@example.com", kJapaneseName, "yuki-pass")) << s_service->LastError();
        ASSERT_TRUE(s_service->AddUser("carol@example.com", "carol", "carol-pass")) << s_service->LastError();
        ASSERT_TRUE(s_service->Start()) << s_service->LastError();
    }
    // Ends the shared service after the suite's last test. The null pointer left behind is also
    // what makes SetUp start a new service if the suite runs again in the same process.
    static void TearDownTestSuite() { s_service.reset(); }
    // The suite's service starts with its first test, on that test's store.
    void SetUp() override
    {
        if (!s_service)
            StartService();
        // Stops the test when StartService gave up halfway: s_service is then set but not running,
        // and later tests don't try to start it again but fail here too.
        ASSERT_TRUE(s_service && s_service->IsRunning());
    }

    // Uses EXPECT_EQ because the fatal ASSERT_* macros can't be used in a function that returns a
    // value; a refused sign-in is reported and the test goes on with whatever key the reply held.
    static std::string SessionOf(const std::string& email, const std::string& password)
    {
        const SignInReply reply = SignIn(*s_service, email, password);
        EXPECT_EQ(0, reply.returnCode);
        return reply.sessionKey;
    }

    // Sends the package with its correct MD5, so a refusal comes from something other than the
    // digest. INT32_MIN means that no HTTP reply came, which keeps it apart from the codes these
    // tests expect.
    static std::int32_t Upload(const std::string& sessionKey, const std::string& package)
    {
        const auto res = HttpPostDocument(*s_service, kUploadPath, UploadDocument(sessionKey, package, Md5Of(package)));
        EXPECT_TRUE(res);
        return res ? ReturnCode(res->body) : INT32_MIN;
    }

    // The defaults mark what was never read: INT32_MIN for no readable reply, -1 for no timestamp.
    // hasSaveData is kept apart from entries so that a reply with an empty list differs from one
    // without the field.
    struct Listing {
        std::int32_t returnCode = INT32_MIN;
        bool hasSaveData = false;
        std::size_t entries = 0;
        std::int64_t updatedAt = -1;
    };
    static Listing List(const std::string& sessionKey, const std::string& userId)
    {
        Listing listing;
        const auto res = HttpGet(*s_service, SaveListPath(sessionKey, userId));
        ReplyDocument reply;
        if (!res || !ParseReply(res->body, reply))
            return listing;
        reply.GetInt("return_code", listing.returnCode);
        std::vector<ReplyDocument> items;
        listing.hasSaveData = reply.Has("save_data");
        if (listing.hasSaveData && reply.GetArray("save_data", items)) {
            listing.entries = items.size();
            // Only the first entry's time is kept, and an empty list leaves updatedAt at -1.
            if (!items.empty())
                items[0].GetInt64("updated_at", listing.updatedAt);
        }
        return listing;
    }

    struct Download {
        std::int32_t returnCode = INT32_MIN;
        std::string md5;
        std::string body;
        bool hasPackage = false;
    };
    static Download Fetch(const std::string& sessionKey, const std::string& userId)
    {
        Download download;
        const auto res = HttpGet(*s_service, SaveDownloadPath(sessionKey, userId));
        ReplyDocument reply;
        if (!res || !ParseReply(res->body, reply))
            return download;
        reply.GetInt("return_code", download.returnCode);
        // Either field alone counts as handing out a package, so the refusal tests also catch a
        // reply that leaks just the digest.
        download.hasPackage = reply.Has("md5") || reply.Has("body");
        reply.GetBytes("md5", download.md5);
        reply.GetBytes("body", download.body);
        return download;
    }

    static std::unique_ptr<ReferenceService> s_service;
};
std::unique_ptr<ReferenceService> ServiceSaves::s_service;

TEST_P(ServiceSaves, UploadThenListAndDownloadGiveThePackageBack)
{
    const std::string alice = SessionOf("alice@example.com", "alice-pass");
    // Binary bytes of every value, as a ZIP-carrying package has.
    std::string package;
    // 7 shares no factor with 256, so each run of 256 steps yields every byte value once: 0, 7, 14
    // and so on, with i = 37 giving 259, stored as 3. At 70000 bytes the length no longer fits in
    // 16 bits.
    for (int i = 0; i < 70000; ++i)
        package += static_cast<char>(i * 7);
    // The clock is read on both sides of the upload in whole seconds, so the stored time may equal
    // either bound; the checks below are therefore inclusive.
    const std::int64_t before = std::time(nullptr);
    ASSERT_EQ(0, Upload(alice, package));
    const std::int64_t after = std::time(nullptr);

    const Listing listing = List(alice, "alice");
    EXPECT_EQ(0, listing.returnCode);
    ASSERT_EQ(1u, listing.entries);
    EXPECT_GE(listing.updatedAt, before);
    EXPECT_LE(listing.updatedAt, after);

    const Download download = Fetch(alice, "alice");
    EXPECT_EQ(0, download.returnCode);
    EXPECT_EQ(Md5Of(package), download.md5);
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print two 70000-byte strings, as
    // EXPECT_EQ would.
    EXPECT_TRUE(download.body == package);

    // A second upload replaces the first.
    ASSERT_EQ(0, Upload(alice, "second"));
    EXPECT_EQ("second", Fetch(alice, "alice").body);
}

// The download reply is laid out around the package read from the store:
// each width of its length header, and a package of several pieces.
TEST_P(ServiceSaves, PackagesOfEverySizeComeBackWhole)
{
    const std::string alice = SessionOf("alice@example.com", "alice-pass");
    // The sizes sit on both sides of the steps where a MessagePack length header may grow: 31 and
    // 32, then 65535 and 65536. The last, 3145735 bytes, is the package of several pieces.
    for (const std::size_t size : {1u, 31u, 32u, 65535u, 65536u, (3u << 20) + 7u}) {
        SCOPED_TRACE(size);
        std::string package(size, '\0');
        // Takes bits 13 to 20 of the product, so i = 1 gives 2654435761 >> 13 = 324027, stored as
        // byte 187. The pattern repeats only after 2^21 positions, so a piece swapped, lost or
        // sent twice shows up, which a pattern repeating every 256 bytes could hide.
        for (std::size_t i = 0; i < size; ++i)
            package[i] = static_cast<char>((i * 2654435761u) >> 13);
        ASSERT_EQ(0, Upload(alice, package));
        const Download download = Fetch(alice, "alice");
        EXPECT_EQ(0, download.returnCode);
        EXPECT_EQ(Md5Of(package), download.md5);
        EXPECT_EQ(package.size(), download.body.size());
        EXPECT_TRUE(download.body == package);
    }
}

// A package damaged in storage is answered "broken", never handed out.
TEST_P(ServiceSaves, APackageThatNoLongerMatchesItsDigestIsAnsweredBroken)
{
    const std::string carol = SessionOf("carol@example.com", "carol-pass");
    ASSERT_EQ(0, Upload(carol, "carol's package"));
    {
        ServiceStore store; // the admin commands' way in: the same file, beside the server
        ASSERT_TRUE(store.Open(s_service->DatabasePath())) << store.LastError();
        UserRecord user;
        ASSERT_EQ(Lookup::Found, store.FindUserByEmail("carol@example.com", user));
        // Keeps the digest of the intact text but stores a body whose last letter is changed,
        // which Upload could not do since the service refuses a digest that doesn't match. The
        // store closes at the end of this block, before the download.
        ASSERT_TRUE(store.PutSave(user.id, {Md5Of("carol's package"), "carol's packagE", 1})) << store.LastError();
    }
    const Download download = Fetch(carol, "carol");
    EXPECT_EQ(4, download.returnCode);
    EXPECT_FALSE(download.hasPackage);
}

// Bob must not have uploaded yet. The service is shared, so this test has to run before
// ASessionCannotReachAnotherUsersData, which stores a save for him. The list answers 0 with an
// empty save_data, while the download has its own code, 3, for no data.
TEST_P(ServiceSaves, AUserWithoutSaveDataGetsAnEmptyListAndNoData)
{
    const std::string bob = SessionOf("bob@example.com", "bob-pass");
    const Listing listing = List(bob, "bob");
    EXPECT_EQ(0, listing.returnCode);
    EXPECT_TRUE(listing.hasSaveData);
    EXPECT_EQ(0u, listing.entries);
    const Download download = Fetch(bob, "bob");
    EXPECT_EQ(3, download.returnCode);
    EXPECT_FALSE(download.hasPackage);
}

// The clients percent-encode the UTF-8 user name; reserved characters of a
// query must survive too.
TEST_P(ServiceSaves, JapaneseUserNameInTheQueryIsMatched)
{
    const std::string yuki = SessionOf("yuki@example.com", "yuki-pass");
    ASSERT_EQ(0, Upload(yuki, "yuki's package"));
    EXPECT_EQ(1u, List(yuki, kJapaneseName).entries);
    EXPECT_EQ("yuki's package", Fetch(yuki, kJapaneseName).body);
    // This is the part of the name before its space. Code 2 shows that the whole name is compared,
    // so a name cut short at the space or the & would not pass as hers.
    EXPECT_EQ(2, List(yuki, "\xE9\x9B\xAA\xE5\xA5\xB3").returnCode);
}

TEST_P(ServiceSaves, ASessionCannotReachAnotherUsersData)
{
    const std::string alice = SessionOf("alice@example.com", "alice-pass");
    const std::string bob = SessionOf("bob@example.com", "bob-pass");
    ASSERT_EQ(0, Upload(alice, "alice's package"));

    // Bob's session is valid, so the answer is 2, for a user name that isn't the session's, and
    // not the 1 that an unknown session gets.
    EXPECT_EQ(2, List(bob, "alice").returnCode);
    const Download stolen = Fetch(bob, "alice");
    EXPECT_EQ(2, stolen.returnCode);
    EXPECT_FALSE(stolen.hasPackage);

    // An upload with Bob's key lands in Bob's slot, whatever it claims.
    ASSERT_EQ(0, Upload(bob, "bob's package"));
    EXPECT_EQ("alice's package", Fetch(alice, "alice").body);
    EXPECT_EQ("bob's package", Fetch(bob, "bob").body);
}

TEST_P(ServiceSaves, UnknownOrMissingSessionsAreRefused)
{
    // The last key is SQL text that would change a query if it were pasted into one; it must be
    // treated as just another unknown key.
    const char* keys[] = {"", "00000000000000000000000000000000", "' OR 1=1 --"};
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        EXPECT_EQ(1, List(key, "alice").returnCode);
        EXPECT_EQ(1, Fetch(key, "alice").returnCode);
        // Upload numbers its codes differently: 1 there means an unreadable document, so an
        // unknown session gets 4. The digest is right, which leaves the key as the only thing to
        // refuse.
        EXPECT_EQ(4, Upload(key, "package"));
    }
    const auto noQuery = HttpGet(*s_service, "/products/12/save_data.mpac");
    ASSERT_TRUE(noQuery);
    EXPECT_EQ(1, ReturnCode(noQuery->body));
}

TEST_P(ServiceSaves, BadUploadsAreRefusedWithTheirCodes)
{
    const std::string alice = SessionOf("alice@example.com", "alice-pass");
    // Puts a known package in the slot first, so that the last check can tell whether a refused
    // upload replaced it.
    ASSERT_EQ(0, Upload(alice, "kept"));

    RequestDocument noMd5;
    noMd5.AddText("session_key", wxString::FromUTF8(alice));
    noMd5.AddBytes("body", "x", 1);
    const std::vector<std::uint8_t> noMd5Packed = noMd5.Pack();
    // {"body": 1, "md5": "", "session_key": key}: a body of the wrong type.
    std::string integerBody("\x83");
    // The literal is split because a hex escape takes in every hex digit that follows: written
    // together, the b of body would become part of the escape.
    integerBody += "\xa4" "body";
    integerBody += '\x01';
    integerBody += "\xa3" "md5";
    integerBody += '\xa0';
    integerBody += "\xab" "session_key";
    integerBody += "\xd9";
    // The length goes into a single byte, so this holds for session keys of up to 255 characters.
    integerBody += static_cast<char>(alice.size());
    integerBody += alice;

    // Codes follow how far a document gets: 1 when it can't be read as a whole, 2 when a field is
    // missing or has the wrong type, 3 when the digest isn't that of the body. The digest is
    // matched as lower-case text, so the right MD5 of "x" in capitals also gets 3.
    const struct {
        const char* label;
        std::string document;
        std::int32_t returnCode;
    } cases[] = {
        {"empty body", "", 1},
        {"not a document", "garbage", 1},
        {"document with a trailing byte", UploadDocument(alice, "x", Md5Of("x")) + "!", 1},
        {"md5 missing", std::string(noMd5Packed.begin(), noMd5Packed.end()), 2},
        {"body is an integer", integerBody, 2},
        {"md5 of another body", UploadDocument(alice, "x", Md5Of("y")), 3},
        {"md5 in upper case", UploadDocument(alice, "x", "9DD4E461268C8034F5C8564E155C67A6"), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto res = HttpPostDocument(*s_service, kUploadPath, c.document);
        ASSERT_TRUE(res);
        // A refusal is still HTTP 200; only return_code in the body tells it from success.
        EXPECT_EQ(200, res->status);
        EXPECT_EQ(c.returnCode, ReturnCode(res->body));
    }
    EXPECT_EQ("kept", Fetch(alice, "alice").body);
}

TEST_P(ServiceSaves, SessionKeysAndPasswordsStayOutOfTheLog)
{
    const std::string alice = SessionOf("alice@example.com", "alice-pass");
    ASSERT_EQ(0, List(alice, "alice").returnCode);
    Upload(alice, "logged?");
    // Waits for the sign-in line before the log is taken below, because a search for secrets
    // proves nothing about a line not yet written.
    s_service->LogOnceItHolds("POST /products/12/sign_in.mpac 200");
    const std::string log =
        s_service->LogOnceItHolds("GET /products/12/save_data.mpac?session_key=***&user_id=alice 200");
    EXPECT_NE(std::string::npos, log.find("GET /products/12/save_data.mpac?session_key=***&user_id=alice 200"));
    EXPECT_NE(std::string::npos, log.find("POST /products/12/sign_in.mpac 200"));
    EXPECT_EQ(std::string::npos, log.find(alice));
    EXPECT_EQ(std::string::npos, log.find("alice-pass"));
}

VELTRA_ON_EACH_STORE(ServiceSaves);

} // namespace

// Whatever the launcher uploads it can download again, and the service takes
// such an upload whole: its default body limit leaves room for the largest
// package the launcher sends, with the request around it.
TEST(ServiceSaveLimit, TheDefaultBodyLimitTakesTheLargestPackageTheLauncherSends)
{
    // The store is never opened: the handlers are built only to be asked for their body limit.
    ServiceStore store;
    const ServiceHandlers handlers(store, ServiceConfig{});
    // Measured against the download limit, not the package limit, since an upload body also
    // carries the digest, the session key and the packing. The last check keeps the download limit
    // strictly above the package limit, which leaves that room.
    EXPECT_GE(handlers.BodyLimit("POST", "/products/12/save_data/upload.mpac"), kSaveDownloadLimit);
    EXPECT_GE(ServeOptions{}.maxBody, kSaveDownloadLimit) << "veltra-service serve without --max-body";
    EXPECT_GT(kSaveDownloadLimit, kSavePackageLimit);
}
