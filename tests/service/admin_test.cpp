// The admin commands of veltra-service, run as the real program.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <sqlite3.h>

#include "service/store.h"
#include "tests/service/servicetestclient.h"
#include "tests/service/storeparam.h"

namespace {

// Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty string, not a
// failure.
std::string FileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

class ServiceAdmin : public OnEachStore {
protected:
    void SetUp() override { ASSERT_TRUE(m_service.Prepare()) << m_service.LastError(); }

    // Returns the command's exit status and puts its output in m_output, which all runs of a test
    // share, so a check on the text belongs right after its run.
    int Run(const std::vector<std::string>& args, const std::string& input = std::string())
    {
        return m_service.RunCommand(args, input, &m_output);
    }

    ReferenceService m_service{OnStore()};
    std::string m_output;
};

// Reads the SQLite file itself.
TEST(ServiceAdminFile, PasswordsAreStoredAsSaltedPbkdf2Hashes)
{
    ReferenceService service;
    ASSERT_TRUE(service.Prepare()) << service.LastError();
    // Both users get the same password, so only the salt can make their hashes differ.
    const std::string password = "plain-text-password-42";
    ASSERT_TRUE(service.AddUser("a@example.com", "a", password)) << service.LastError();
    ASSERT_TRUE(service.AddUser("b@example.com", "b", password)) << service.LastError();

    sqlite3* db = nullptr;
    // Opened read-only, so that looking at the rows cannot change the file under test.
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(service.DatabasePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
    sqlite3_stmt* query = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "SELECT salt, hash, iterations FROM users ORDER BY email", -1, &query, nullptr));
    std::vector<std::string> salts, hashes;
    while (sqlite3_step(query) == SQLITE_ROW) {
        // Salt and hash are raw bytes that may contain zeros, so each is copied with its explicit
        // length. The copy is needed because SQLite's pointer is valid only until the next step.
        salts.emplace_back(static_cast<const char*>(sqlite3_column_blob(query, 0)), sqlite3_column_bytes(query, 0));
        hashes.emplace_back(static_cast<const char*>(sqlite3_column_blob(query, 1)), sqlite3_column_bytes(query, 1));
        EXPECT_GE(sqlite3_column_int(query, 2), 100000);
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    // This must stop the test on a wrong count, since the lines below index both vectors; they are
    // filled together and so have equal length.
    ASSERT_EQ(2u, salts.size());
    EXPECT_EQ(16u, salts[0].size());
    EXPECT_EQ(32u, hashes[0].size());
    EXPECT_NE(salts[0], salts[1]);
    EXPECT_NE(hashes[0], hashes[1]) << "the same password hashes differently under another salt";
    // In write-ahead mode new rows can sit in the "-wal" file before they reach the main one, so
    // both are searched. Where there is no such file, FileBytes gives an empty string and the
    // check passes.
    for (const char* suffix : {"", "-wal"})
        EXPECT_EQ(std::string::npos, FileBytes(service.DatabasePath() + suffix).find(password));
}

TEST_P(ServiceAdmin, AddUserNeedsAPasswordOnStandardInputAndAFreshAddress)
{
    // The refused call must leave no user behind: the next one uses the same address and has to
    // succeed. The third differs only in its name, which shows that the address is what must be
    // unique.
    EXPECT_NE(0, Run({"add-user", "--db", m_service.DatabasePath(), "--email", "a@example.com", "--name", "a"}, ""));
    EXPECT_NE(std::string::npos, m_output.find("no password on standard input"));
    EXPECT_EQ(0, Run({"add-user", "--db", m_service.DatabasePath(), "--email", "a@example.com", "--name", "a"}, "pw\n"));
    EXPECT_NE(0, Run({"add-user", "--db", m_service.DatabasePath(), "--email", "a@example.com", "--name", "b"}, "pw\n"));
    // The password is read as a line; the line break is not part of it.
    ServiceStore store;
    // Reads the result through the store itself, after the commands have ended, so it checks what
    // was really saved.
    ASSERT_TRUE(store.Open(m_service.DatabasePath()));
    UserRecord user;
    ASSERT_EQ(Lookup::Found, store.FindUserByEmail("a@example.com", user));
    EXPECT_TRUE(VerifyPassword("pw", user.password));
    // Still "a": the refused second add with the name "b" did not overwrite the first user.
    EXPECT_EQ("a", user.name);
}

TEST_P(ServiceAdmin, InvalidCommandLinesAreRefusedWithUsage)
{
    const std::string db = m_service.DatabasePath();
    const std::string md5 = "0123456789abcdef0123456789abcdef";
    const struct {
        const char* label;
        std::vector<std::string> args;
    } cases[] = {
        {"no command", {}},
        {"unknown command", {"frobnicate"}},
        {"unknown option", {"init", "--db", db, "--force", "1"}},
        {"option without value", {"init", "--db"}},
        {"password on the command line", {"add-user", "--db", db, "--email", "e", "--name", "n", "--password", "p"}},
        {"short from digest", {"publish-patch", "--db", db, "--from-md5", "abc", "--patch-md5", md5, "--version", "1", "--url", "u"}},
        {"upper-case digest", {"publish-patch", "--db", db, "--from-md5", "0123456789ABCDEF0123456789ABCDEF", "--patch-md5", md5, "--version", "1", "--url", "u"}},
        {"no address", {"publish-patch", "--db", db, "--from-md5", md5, "--patch-md5", md5, "--version", "1"}},
        {"comma in an address", {"publish-patch", "--db", db, "--from-md5", md5, "--patch-md5", md5, "--version", "1", "--url", "a,b"}},
        {"no patch digest", {"publish-patch", "--db", db, "--from-md5", md5, "--version", "1", "--url", "u"}},
        {"bad current digest", {"set-current", "--db", db, "--md5", "nope"}},
        {"https without certificate", {"serve", "--db", db, "--https", "127.0.0.1:0"}},
        {"bad address", {"serve", "--db", db, "--http", "127.0.0.1"}},
        {"no listener", {"serve", "--db", db}},
        {"bad session lifetime", {"serve", "--db", db, "--http", "127.0.0.1:0", "--session-ttl", "-5"}},
        {"a value after a flag", {"serve", "--db", db, "--http", "127.0.0.1:0", "--refuse-plain-sessions", "yes"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(2, Run(c.args));
        EXPECT_NE(std::string::npos, m_output.find("usage:")) << m_output;
    }
}

TEST_P(ServiceAdmin, ServeFailsWithAReasonWhenItCannotStart)
{
    const std::string db = m_service.DatabasePath();
    EXPECT_EQ(1, Run({"serve", "--no-statements", "--db", db, "--https", "127.0.0.1:0", "--cert", "/missing.pem", "--key", "/missing.key"}));
    EXPECT_NE(std::string::npos, m_output.find("cannot load the certificate"));
    EXPECT_EQ(1, Run({"serve", "--no-statements", "--db", db, "--http", "127.0.0.1:0", "--app-key-file", "/missing.key"}));
    EXPECT_NE(std::string::npos, m_output.find("cannot read the application key file"));
    EXPECT_EQ(1, Run({"serve", "--no-statements", "--db", m_service.Folder() + "/no/such/folder/x.db", "--http", "127.0.0.1:0"}));
    // A database server that is not there: refused at start, with the reason.
    EXPECT_EQ(1, Run({"serve", "--no-statements", "--db", "postgresql://nobody@127.0.0.1:1/none?connect_timeout=5", "--http",
                      "127.0.0.1:0"}));
    EXPECT_NE(std::string::npos, m_output.find("cannot connect to PostgreSQL")) << m_output;
}

TEST_P(ServiceAdmin, PublishPatchTakesTheDigestOfAFileAndReplacesAnEntry)
{
    const std::string from = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    std::string md5;
    ASSERT_TRUE(m_service.AddPatchFile("p.exe", "patch bytes", &md5));
    ASSERT_EQ(0, Run({"publish-patch", "--db", m_service.DatabasePath(), "--from-md5", from,
                      "--patch-md5", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "--version", "1.0", "--url", "http://old/p.exe",
                      "--allow-unsigned", "--no-preflight"}))
        << m_output;
    ASSERT_EQ(0, Run({"publish-patch", "--db", m_service.DatabasePath(), "--from-md5", from, "--patch-file",
                      m_service.PatchDir() + "/p.exe", "--version", "1.1", "--url", "http://a/p.exe", "--url",
                      "http://b/p.exe", "--allow-unsigned", "--no-preflight"}))
        << m_output;
    ASSERT_EQ(0, Run({"set-current", "--db", m_service.DatabasePath(), "--md5", "cccccccccccccccccccccccccccccccc"}));

    ServiceStore store;
    ASSERT_TRUE(store.Open(m_service.DatabasePath()));
    PatchRecord patch;
    ASSERT_EQ(Lookup::Found, store.FindPatch(from, patch));
    EXPECT_EQ(md5, patch.md5);
    EXPECT_EQ(Md5Of("patch bytes"), patch.md5);
    EXPECT_EQ("1.1", patch.version);
    EXPECT_EQ("http://a/p.exe,http://b/p.exe", patch.urls);
    std::string current;
    ASSERT_EQ(Lookup::Found, store.GetCurrentDigest(current));
    EXPECT_EQ("cccccccccccccccccccccccccccccccc", current);
}

TEST_P(ServiceAdmin, HelpPrintsUsage)
{
    // Asking for help is a success with status 0, while giving no command at all prints the usage
    // with status 2.
    EXPECT_EQ(0, Run({"help"}));
    EXPECT_NE(std::string::npos, m_output.find("publish-patch"));
}

// Tests written with TEST_P run only once they are instantiated with parameters, so without this
// line none of the ServiceAdmin tests would run.
VELTRA_ON_EACH_STORE(ServiceAdmin);

} // namespace
