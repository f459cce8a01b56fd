// The store, the password hashing and the small parsers of the service,
// without a process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <sqlite3.h>
#include <unistd.h>

#include "common/servicedocument.h"
#include "service/commandline.h"
#include "service/documentwriter.h"
#include "service/passwords.h"
#include "service/store.h"
#include "tests/service/storeparam.h"
#include "tests/support/tempfolder.h"

namespace {

// Few iterations: the tests check the scheme, not its cost.
constexpr int kTestIterations = 1000;

// A temporary folder (tests/support/tempfolder.h) with its files' paths as
// the store takes them.
class TempFolder : public test_support::TempFolder {
public:
    TempFolder() : test_support::TempFolder("veltra-store") {}
    std::string File(const std::string& name) const { return Utf8(name); }
};

void SetUserVersion(const std::string& path, int version)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, ("PRAGMA user_version=" + std::to_string(version)).c_str(), nullptr, nullptr, nullptr));
    sqlite3_close(db);
}

// Store tests that hold on both backends.
class ServiceStoreOnEach : public OnEachStore {
protected:
    std::string Fresh(const std::string& name) { return m_databases.Make(name); }
    // A fixture member, so it outlives the ServiceStore objects that are local to a test body.
    FreshDatabases m_databases{GetParam()};
};

// The iteration count travels inside the PasswordHash, so VerifyPassword can check these cheap
// hashes without being told the count.
PasswordHash TestHash(const std::string& password)
{
    PasswordHash hash;
    EXPECT_TRUE(HashPassword(password, kTestIterations, hash));
    return hash;
}

// Fills a version 1 database, closes it, and opens it again without a version, which brings it to
// the current schema. The account, its password and the patch must survive, and save data must
// work afterwards for the migrated user.
TEST_P(ServiceStoreOnEach, MigratesAnOlderDatabaseAndKeepsItsData)
{
    const std::string path = Fresh("old.db");
    {
        ServiceStore old;
        // The second argument stops the schema at version 1.
        ASSERT_TRUE(old.Open(path, 1)) << old.LastError();
        EXPECT_EQ(1, old.SchemaVersion());
        ASSERT_TRUE(old.AddUser("ann@example.com", "ann", TestHash("pw"))) << old.LastError();
        ASSERT_TRUE(old.PublishPatch("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", {"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "2", "u"}));
        UserRecord user;
        ASSERT_EQ(Lookup::Found, old.FindUserByEmail("ann@example.com", user));
        // Version 1 had no save data yet.
        EXPECT_FALSE(old.PutSave(user.id, {"m", "b", 1}));
    }
    ServiceStore store;
    ASSERT_TRUE(store.Open(path)) << store.LastError();
    EXPECT_EQ(ServiceStore::kSchemaVersion, store.SchemaVersion());
    UserRecord user;
    ASSERT_EQ(Lookup::Found, store.FindUserByEmail("ann@example.com", user));
    EXPECT_TRUE(VerifyPassword("pw", user.password));
    PatchRecord patch;
    EXPECT_EQ(Lookup::Found, store.FindPatch("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", patch));
    // Writes for a user row from before the migration, into storage that the migration created.
    ASSERT_TRUE(store.PutSave(user.id, {Md5Hex("b"), "b", 7})) << store.LastError();
    SaveRecord save;
    ASSERT_EQ(Lookup::Found, store.GetSave(user.id, save));
    EXPECT_EQ(7, save.updatedAt);
}

TEST(ServiceStore, NewFileIsReadableByItsOwnerOnly)
{
    TempFolder folder;
    const std::string path = folder.File("private.db");
    ServiceStore store;
    ASSERT_TRUE(store.Open(path)) << store.LastError();
    // The store must still be open here, since SQLite removes the -wal file when the last
    // connection closes. A missing file would fail the check too: its status reports
    // perms::unknown, which has the group and other bits set.
    for (const std::string& file : {path, path + "-wal"}) {
        SCOPED_TRACE(file);
        const auto permissions = std::filesystem::status(file).permissions();
        EXPECT_EQ(std::filesystem::perms::none,
                  permissions & (std::filesystem::perms::group_all | std::filesystem::perms::others_all));
    }
}

TEST(ServiceStore, RefusesAFileFromANewerService)
{
    TempFolder folder;
    const std::string path = folder.File("new.db");
    // One version above what the service knows. The file has no tables, so the refusal has to come
    // from the number alone.
    SetUserVersion(path, ServiceStore::kSchemaVersion + 1);
    ServiceStore store;
    EXPECT_FALSE(store.Open(path));
    // The message is checked as well, because Open could fail for other reasons.
    EXPECT_NE(std::string::npos, store.LastError().find("newer")) << store.LastError();
}

TEST_P(ServiceStoreOnEach, ReopeningACurrentDatabaseChangesNothing)
{
    const std::string path = Fresh("s.db");
    {
        ServiceStore store;
        ASSERT_TRUE(store.Open(path)) << store.LastError();
        ASSERT_TRUE(store.AddUser("x@example.com", "x", TestHash("pw")));
    }
    ServiceStore again;
    ASSERT_TRUE(again.Open(path)) << again.LastError();
    EXPECT_EQ(ServiceStore::kSchemaVersion, again.SchemaVersion());
    UserRecord user;
    EXPECT_EQ(Lookup::Found, again.FindUserByEmail("x@example.com", user));
    // The user name differs from the first one, so only the repeated mail address can cause the
    // refusal.
    EXPECT_FALSE(again.AddUser("x@example.com", "y", TestHash("pw"))) << "mail addresses are unique";
}

TEST_P(ServiceStoreOnEach, SessionsExpireAtTheirTimeAndBelongToTheirUser)
{
    ServiceStore store;
    ASSERT_TRUE(store.Open(Fresh("s.db"))) << store.LastError();
    ASSERT_TRUE(store.AddUser("ann@example.com", "ann", TestHash("pw")));
    UserRecord ann;
    ASSERT_EQ(Lookup::Found, store.FindUserByEmail("ann@example.com", ann));
    std::string key;
    // Created at time 1000 with a lifetime of 60, so it ends at 1060. The tests pass the time in,
    // so none has to wait.
    ASSERT_TRUE(store.CreateSession(ann.id, 1000, 60, key));
    EXPECT_EQ(32u, key.size());
    EXPECT_TRUE(IsMd5Hex(key)) << "128 random bits as lower-case hex";

    // The last second is inclusive: 1060 is still valid, 1061 is the first expired one.
    const struct {
        std::int64_t now;
        SessionState state;
    } cases[] = {{1000, SessionState::Valid}, {1060, SessionState::Valid}, {1061, SessionState::Expired}, {5000, SessionState::Expired}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now);
        UserRecord user;
        EXPECT_EQ(c.state, store.FindSession(key, c.now, user));
        if (c.state == SessionState::Valid) {
            EXPECT_EQ("ann", user.name);
        }
    }
    UserRecord nobody;
    // A key that was never issued is Unknown, which is a different answer from Expired.
    EXPECT_EQ(SessionState::Unknown, store.FindSession("ffffffffffffffffffffffffffffffff", 1000, nobody));
    // A new sign-in sweeps expired sessions away.
    std::string later;
    ASSERT_TRUE(store.CreateSession(ann.id, 2000, 60, later));
    EXPECT_NE(key, later);
    // The first key ended at 1060. Before the second sign-in the same lookup gave Expired; Unknown
    // now shows that the row itself is gone.
    EXPECT_EQ(SessionState::Unknown, store.FindSession(key, 2000, nobody));
}

TEST(ServicePasswords, VerifyAcceptsOnlyTheSamePassword)
{
    const PasswordHash stored = TestHash("s3cret \xE3\x83\x91\xE3\x82\xB9");
    EXPECT_EQ(16u, stored.salt.size());
    EXPECT_EQ(32u, stored.hash.size());
    EXPECT_TRUE(VerifyPassword("s3cret \xE3\x83\x91\xE3\x82\xB9", stored));
    // The near misses rule out trimming, case folding and comparing only a beginning: the password
    // without its second word, with a capital S, and with a space added.
    for (const char* wrong : {"", "s3cret", "S3cret \xE3\x83\x91\xE3\x82\xB9", "s3cret \xE3\x83\x91\xE3\x82\xB9 "})
        EXPECT_FALSE(VerifyPassword(wrong, stored)) << wrong;
    PasswordHash damaged = stored;
    // A stored hash of 31 bytes must be refused even for the right password, not compared over the
    // part that is left.
    damaged.hash.pop_back();
    EXPECT_FALSE(VerifyPassword("s3cret \xE3\x83\x91\xE3\x82\xB9", damaged));
    PasswordHash noIterations = stored;
    // A record without iterations is invalid and matches nothing, the right password included.
    noIterations.iterations = 0;
    EXPECT_FALSE(VerifyPassword("s3cret \xE3\x83\x91\xE3\x82\xB9", noIterations));
    // The floor for the service's real cost, which the low count used in these tests would
    // otherwise leave unchecked.
    EXPECT_GE(kPasswordIterations, 100000);
}

TEST(ServiceCommandLine, EndpointsAreHostAndPort)
{
    // A port is digits only, from 0 to 65535, and 0 is allowed; 65536, -1 and 8x are refused. Both
    // sides of the colon must be present.
    const struct {
        const char* text;
        bool ok;
        const char* host;
        int port;
    } cases[] = {
        {"127.0.0.1:8080", true, "127.0.0.1", 8080}, {"localhost:0", true, "localhost", 0},
        {"127.0.0.1:65535", true, "127.0.0.1", 65535}, {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1", false, "", 0}, {":80", false, "", 0}, {"host:", false, "", 0}, {"host:8x", false, "", 0},
        {"host:-1", false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string host;
        int port = -1;
        EXPECT_EQ(c.ok, ParseEndpoint(c.text, host, port));
        // Host and port are compared only after success; what a refused text leaves in them is not
        // part of the contract.
        if (c.ok) {
            EXPECT_EQ(c.host, host);
            EXPECT_EQ(c.port, port);
        }
    }
}

// Every string header width msgpack has (fixstr, str8, str16, str32): the
// head followed by the value is the very document packed with the value.
TEST(ServiceDocumentWriter, TheHeadBeforeALastValueAndTheValueMakeTheDocument)
{
    // Pairs around each change of header: 31 and 32, 255 and 256, 65535 and 65536.
    for (const std::size_t size : {0u, 1u, 31u, 32u, 255u, 256u, 65535u, 65536u, 70001u}) {
        SCOPED_TRACE(size);
        std::string value(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            value[i] = static_cast<char>(i * 13 + 5);
        const DocumentWriter head = DocumentWriter().Int("return_code", 0).Text("md5", "0123");
        // PackHead is given only the length of the value, so the head must already count "body"
        // among the fields and announce its size. The full document is built on a copy, since
        // adding the field to head itself would change it.
        EXPECT_TRUE(head.PackHead("body", size) + value == DocumentWriter(head).Text("body", value).Pack());
    }
}

// ReadSave hands the digest, time and size to a callback, which answers with the address where the
// package is to be written. The test goes through a missing save, a normal one, a callback without
// room, and an empty package.
TEST_P(ServiceStoreOnEach, ReadSavePutsThePackageWhereTheCallerAsks)
{
    ServiceStore store;
    ASSERT_TRUE(store.Open(Fresh("read.db"))) << store.LastError();
    ASSERT_TRUE(store.AddUser("r@example.com", "r", TestHash("pw")));
    UserRecord user;
    ASSERT_EQ(Lookup::Found, store.FindUserByEmail("r@example.com", user));
    // Must not be called at all: with no save there is nothing to make room for.
    const auto placeNowhere = [](const std::string&, std::int64_t, std::size_t) -> char* {
        ADD_FAILURE() << "asked for room without a package";
        return nullptr;
    };
    EXPECT_EQ(Lookup::Missing, store.ReadSave(user.id, placeNowhere));

    std::string body(100000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 31);
    ASSERT_TRUE(store.PutSave(user.id, {Md5Hex(body), body, 42})) << store.LastError();

    // The package lands at the given place and nowhere else.
    std::string buffer(body.size() + 20, '#');
    std::string md5;
    std::int64_t updatedAt = 0;
    // The address returned must have room for size bytes; the buffer does, with ten left over.
    ASSERT_EQ(Lookup::Found, store.ReadSave(user.id, [&](const std::string& digest, std::int64_t time, std::size_t size) {
        md5 = digest;
        updatedAt = time;
        EXPECT_EQ(body.size(), size);
        return buffer.data() + 10;
    })) << store.LastError();
    EXPECT_EQ(Md5Hex(body), md5);
    EXPECT_EQ(42, updatedAt);
    EXPECT_EQ(std::string(10, '#'), buffer.substr(0, 10));
    EXPECT_TRUE(buffer.substr(10, body.size()) == body);
    EXPECT_EQ(std::string(10, '#'), buffer.substr(10 + body.size()));

    // A caller that has no room gets a failure, and the store stays usable.
    EXPECT_EQ(Lookup::Failed, store.ReadSave(user.id, [](const std::string&, std::int64_t, std::size_t) -> char* {
        return nullptr;
    }));
    SaveRecord save;
    ASSERT_EQ(Lookup::Found, store.GetSave(user.id, save)) << store.LastError();
    EXPECT_TRUE(save.body == body);

    // An empty package is found without a read.
    ASSERT_TRUE(store.PutSave(user.id, {Md5Hex(""), "", 43}));
    ASSERT_EQ(Lookup::Found, store.GetSave(user.id, save)) << store.LastError();
    EXPECT_EQ("", save.body);
    // 43 shows that the new row was found: the package before it carried 42.
    EXPECT_EQ(43, save.updatedAt);
}

TEST_P(ServiceStoreOnEach, NamesAndDigestsFromClientsAreBytesNotText)
{
    ServiceStore store;
    ASSERT_TRUE(store.Open(Fresh("bytes.db"))) << store.LastError();
    // Not UTF-8, with a NUL: a client may send anything; the answer is
    // "not found", never a failure of the store.
    const std::string odd("\xff\xfe\0x", 4);
    UserRecord user;
    EXPECT_EQ(Lookup::Missing, store.FindUserByEmail(odd, user)) << store.LastError();
    PatchRecord patch;
    EXPECT_EQ(Lookup::Missing, store.FindPatch(odd, patch)) << store.LastError();
    EXPECT_EQ(SessionState::Unknown, store.FindSession(odd, 1000, user)) << store.LastError();
    ASSERT_TRUE(store.AddUser("\xe9\x9b\xaa@example.com", "\xe9\x9b\xaa", TestHash("pw"))) << store.LastError();
    ASSERT_EQ(Lookup::Found, store.FindUserByEmail("\xe9\x9b\xaa@example.com", user));
    EXPECT_EQ("\xe9\x9b\xaa", user.name);
}

TEST_P(ServiceStoreOnEach, ThrottleRecordsAreWrittenReadAndForgotten)
{
    ServiceStore store;
    ASSERT_TRUE(store.Open(Fresh("throttle.db"))) << store.LastError();
    // The first key ends in a byte that is not valid UTF-8, so keys have to be kept as bytes here
    // as well.
    const std::vector<std::string> keys{"account:\xff", "address:10.0.0.1"};
    // Reads through the same call that writes: the callback copies the records out and returns
    // false, which leaves the store unchanged.
    auto read = [&](std::vector<ThrottleRecord>& out) {
        return store.UpdateThrottle(keys, [&](std::vector<ThrottleRecord>& records) {
            out = records;
            return false; // nothing written
        });
    };
    std::vector<ThrottleRecord> records;
    ASSERT_TRUE(read(records)) << store.LastError();
    // One record per key, in the order of the keys, whether or not it is stored.
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(0, records[0].expiresAt) << "absent records come empty";

    ASSERT_TRUE(store.UpdateThrottle(keys, [](std::vector<ThrottleRecord>& records) {
        // In order: failures, notBefore, lastFailure, expiresAt. The two expiry times lie on
        // either side of the 8000 used below.
        records[0] = {4, 5000, 4000, 9000};
        records[1] = {1, 0, 4000, 7000};
        return true;
    })) << store.LastError();
    ASSERT_TRUE(read(records));
    EXPECT_EQ(4, records[0].failures);
    EXPECT_EQ(5000, records[0].notBefore);
    EXPECT_EQ(4000, records[0].lastFailure);
    EXPECT_EQ(9000, records[0].expiresAt);
    EXPECT_EQ(7000, records[1].expiresAt);

    // Expired ones go, the others stay; an expiry of 0 deletes at once.
    ASSERT_TRUE(store.ForgetThrottle(8000)) << store.LastError();
    ASSERT_TRUE(read(records));
    EXPECT_EQ(9000, records[0].expiresAt);
    EXPECT_EQ(0, records[1].expiresAt);
    ASSERT_TRUE(store.UpdateThrottle(keys, [](std::vector<ThrottleRecord>& records) {
        // A default record has an expiry of 0, so writing it back removes the stored one.
        records[0] = ThrottleRecord();
        return true;
    }));
    ASSERT_TRUE(read(records));
    EXPECT_EQ(0, records[0].expiresAt);
}

VELTRA_ON_EACH_STORE(ServiceStoreOnEach);

// A database file shrunk under a running reader (another process, a full
// disk, an operator) must end in a failed read, not in SIGBUS: the file is
// read, never mapped.
TEST(ServiceStore, AFileShrunkUnderTheReaderFailsTheReadAndNotTheProcess)
{
    TempFolder folder;
    const std::string path = folder.File("shrunk.db");
    // 8 MiB, far more than the 64 KiB that the file is cut to later, so most of the package is
    // certain to be lost.
    std::string body(8u << 20, '\0');
    // i * 7 alone repeats every 256 bytes and would make all 4096-byte blocks equal. Adding the
    // block number makes neighbouring blocks differ, so a misplaced one shows.
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7 + i / 4096);
    std::int64_t userId = 0;
    {
        ServiceStore writer;
        ASSERT_TRUE(writer.Open(path)) << writer.LastError();
        ASSERT_TRUE(writer.AddUser("s@example.com", "s", TestHash("pw")));
        UserRecord user;
        ASSERT_EQ(Lookup::Found, writer.FindUserByEmail("s@example.com", user));
        userId = user.id;
        ASSERT_TRUE(writer.PutSave(userId, {Md5Hex(body), body, 1})) << writer.LastError();
    } // closing the last connection moves everything into the file
    ServiceStore reader;
    ASSERT_TRUE(reader.Open(path)) << reader.LastError();
    SaveRecord save;
    // A full read first: it proves that the package was whole, so the failure after the cut comes
    // from the cut.
    ASSERT_EQ(Lookup::Found, reader.GetSave(userId, save)) << reader.LastError();
    ASSERT_TRUE(save.body == body);
    // Keeps the first 64 KiB, so the start of the database file stays in place while the pages
    // behind it are gone.
    ASSERT_EQ(0, ::truncate(path.c_str(), 64 * 1024));
    // Any answer but Found will do. Reaching this line's result at all is the other half of the
    // test, as a SIGBUS would have ended the process.
    EXPECT_NE(Lookup::Found, reader.GetSave(userId, save)) << "the package cannot be whole any more";
}

// Packs with the service's writer and reads with ReplyDocument, the clients' side, so a mistake
// that the writer makes consistently still shows.
TEST(ServiceDocumentWriter, RepliesReadBackWithTheClientsReader)
{
    // 300 bytes is beyond the one-byte string length, which ends at 255.
    const std::string longText(300, 'z');
    const std::string packed = DocumentWriter()
                                   .Int("return_code", -3)
                                   .Text("body", std::string("\0\xff", 2))
                                   .Text("long", longText)
                                   .MapArray("save_data", {DocumentWriter().Int("updated_at", 1700000000123LL)})
                                   .Pack();
    ReplyDocument reply;
    ASSERT_TRUE(reply.Parse(packed.data(), packed.size()));
    std::int32_t code = 0;
    EXPECT_TRUE(reply.GetInt("return_code", code));
    EXPECT_EQ(-3, code);
    std::string body, text;
    EXPECT_TRUE(reply.GetBytes("body", body));
    EXPECT_EQ(std::string("\0\xff", 2), body);
    EXPECT_TRUE(reply.GetBytes("long", text));
    EXPECT_EQ(longText, text);
    std::vector<ReplyDocument> items;
    ASSERT_TRUE(reply.GetArray("save_data", items));
    ASSERT_EQ(1u, items.size());
    std::int64_t updatedAt = 0;
    // 1700000000123 does not fit in 32 bits, so the time has to be read with GetInt64.
    EXPECT_TRUE(items[0].GetInt64("updated_at", updatedAt));
    EXPECT_EQ(1700000000123LL, updatedAt);
}

} // namespace
