// Schema changes wait for the operator: only migrate migrates, every other
// command refuses a database it cannot serve and says what to run; and a
// backup made as docs/service.md shows restores into a database the
// service serves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "service/returncodes.h"
#include "service/store.h"
#include "tests/service/databaseaccess.h"
#include "tests/service/servicetestclient.h"
#include "tests/service/storeparam.h"

namespace {

// Runs the service's commands against databases of older, current and newer schemas, then restores
// a backup and serves from it. Each ServiceSchema test gets a fresh location, brings it to a
// schema version through ServiceStore, init or SetSchema, and judges the commands by exit code and
// output; its m_service is prepared but never started. ServiceBackup builds its own two services,
// because the second must serve what the first one's backup holds.
class ServiceSchema : public OnEachStore {
protected:
    void SetUp() override
    {
        m_location = m_databases.Make("schema.db");
        ASSERT_FALSE(m_location.empty());
        ASSERT_TRUE(m_service.Prepare()) << m_service.LastError();
    }
    // Returns the command's exit code. output holds only the latest command's text, which the
    // exact comparison after the second migrate relies on; input is what the command reads, such
    // as the password for add-user.
    int Run(const std::vector<std::string>& args, std::string& output, const std::string& input = "")
    {
        return m_service.RunCommand(args, input, &output);
    }
    // Changes only the recorded version number, not the tables, so a database can pose as one
    // written by a newer build. SQLite keeps the number in the file's user_version, PostgreSQL in
    // a table row.
    void SetSchema(int version)
    {
        ExecuteOnDatabase(m_location, IsPostgresLocation(m_location)
                                          ? "UPDATE veltra_schema SET version = " + std::to_string(version)
                                          : "PRAGMA user_version=" + std::to_string(version));
    }
    // Declared before m_service, so it is destroyed after it.
    FreshDatabases m_databases{GetParam()};
    std::string m_location;
    ReferenceService m_service;
};

TEST_P(ServiceSchema, OnlyMigrateMigratesAnOlderDatabase)
{
    {
        ServiceStore old;
        // Opening with version 2 makes a database that stops at that schema. The block closes it
        // again before the commands run on the same location.
        ASSERT_TRUE(old.Open(m_location, 2)) << old.LastError();
    }
    std::string output;
    EXPECT_EQ(1, Run({"add-user", "--db", m_location, "--email", "a@example.com", "--name", "a"}, output, "pw\n"));
    EXPECT_NE(std::string::npos, output.find("has schema 2, this build needs")) << output;
    EXPECT_NE(std::string::npos, output.find("veltra-service migrate")) << output;
    // The empty config keeps settings from elsewhere out of the run, and port 0 would let the
    // system choose a free one. serve has to exit with 1 here instead of staying up.
    EXPECT_EQ(1, Run({"serve", "--config", "/dev/null", "--db", m_location, "--http", "127.0.0.1:0", "--no-statements"}, output));
    EXPECT_NE(std::string::npos, output.find("veltra-service migrate")) << output;
    EXPECT_EQ(1, Run({"init", "--db", m_location}, output)) << "init makes fresh databases only";
    EXPECT_NE(std::string::npos, output.find("veltra-service migrate")) << output;
    // Read straight from the database after three refused commands, so a migration done quietly
    // before refusing would show.
    EXPECT_EQ(2, ServiceStore::SchemaVersionOf(m_location, output)) << "nothing migrated it";

    ASSERT_EQ(0, Run({"schema-status", "--db", m_location}, output)) << output;
    EXPECT_NE(std::string::npos, output.find("database schema 2; this build writes 5")) << output;
    EXPECT_NE(std::string::npos, output.find("save-data-and-session-expiry")) << output;
    EXPECT_NE(std::string::npos, output.find("sign-in-throttle")) << output;
    // Counts the steps still open: from schema 2 to 5 these are 3, 4 and 5. Moving at one past
    // each match keeps find from returning the same one forever.
    EXPECT_EQ(3u, [&] {
        std::size_t count = 0;
        for (std::size_t at = 0; (at = output.find("to apply", at)) != std::string::npos; ++at)
            ++count;
        return count;
    }()) << output;

    ASSERT_EQ(0, Run({"migrate", "--db", m_location}, output)) << output;
    EXPECT_NE(std::string::npos, output.find("applied 3 sign-in-throttle\napplied 4 version-change-notices\n"
                                           "applied 5 releases-rollouts-reports\nschema 5"))
        << output;
    // The same command that was refused above now succeeds, so the schema was the only thing in
    // its way.
    EXPECT_EQ(0, Run({"add-user", "--db", m_location, "--email", "a@example.com", "--name", "a"}, output, "pw\n"))
        << output;
    ASSERT_EQ(0, Run({"migrate", "--db", m_location}, output)) << output;
    EXPECT_EQ("schema 5\n", output) << "nothing left to apply";
}

TEST_P(ServiceSchema, ServesTheNextBuildsSchemaAndRefusesLaterOnes)
{
    std::string output;
    ASSERT_EQ(0, Run({"init", "--db", m_location}, output)) << output;
    // With kSchemaVersion at 5 this records 6, the one newer version that is still served:
    // set-current works on it while migrate refuses. Two above, 7, is refused by set-current as
    // well.
    SetSchema(ServiceStore::kSchemaVersion + 1);
    EXPECT_EQ(0, Run({"set-current", "--db", m_location, "--md5", std::string(32, 'a')}, output)) << output;
    EXPECT_EQ(1, Run({"migrate", "--db", m_location}, output)) << "an older build never touches it";
    EXPECT_NE(std::string::npos, output.find("newer")) << output;
    SetSchema(ServiceStore::kSchemaVersion + 2);
    EXPECT_EQ(1, Run({"set-current", "--db", m_location, "--md5", std::string(32, 'a')}, output));
    EXPECT_NE(std::string::npos, output.find("newer than this build serves (5 to 6): run a newer veltra-service"))
        << output;
}

VELTRA_ON_EACH_STORE(ServiceSchema);

// The schema name of a test schema's location ("...search_path%3DNAME").
std::string SchemaOf(const std::string& uri)
{
    // The marker is search_path= with its equals sign percent-encoded. The location must contain
    // it, and the schema name must come last, since everything after the marker is taken:
    // "...search_path%3Dt1" gives "t1".
    const std::string marker = "search_path%3D";
    return uri.substr(uri.find(marker) + marker.size());
}

// Callers compare the result with 0 only, because how std::system reports other exit codes depends
// on the platform. Paths are put in single quotes by the callers, so they must not contain one.
int Shell(const std::string& command)
{
    return std::system(command.c_str());
}

class ServiceBackup : public OnEachStore {};

TEST_P(ServiceBackup, ADumpRestoresIntoADatabaseTheServiceServes)
{
    ReferenceServiceOptions options = OnStore();
    // Kept alive to the end of the test, since its app key is still needed for the sign-in on the
    // restored service.
    auto original = std::make_unique<ReferenceService>(options);
    ASSERT_TRUE(original->AddUser("ann@example.com", "ann", "ann-pass")) << original->LastError();
    ASSERT_TRUE(original->SetCurrentDigest(std::string(32, 'c')));
    const std::string folder = original->Folder();
    const std::string db = original->DatabasePath();
    std::string restored;
    if (GetParam() == StoreKind::Sqlite) {
        // While the service runs: .backup copies a consistent snapshot.
        ASSERT_TRUE(original->Start()) << original->LastError();
        ASSERT_EQ(0, Shell("sqlite3 '" + db + "' \".backup '" + folder + "/backup.db'\""));
        // The restore is a plain file copy, so the second service opens its own file while the
        // original still runs on the first.
        ASSERT_EQ(0, Shell("cp '" + folder + "/backup.db' '" + folder + "/restored.db'"));
        restored = folder + "/restored.db";
    } else {
        ASSERT_TRUE(original->Start()) << original->LastError();
        const std::string dump = folder + "/veltra.dump";
        ASSERT_EQ(0, Shell("pg_dump --format=custom --schema=" + SchemaOf(db) + " --file='" + dump + "' '" + db + "'"));
        // The dump is taken while the service runs, but it must stop before its schema is dropped.
        ASSERT_TRUE(original->Stop());
        // Without the drop, pg_restore would meet the tables that already exist, and the checks
        // below could pass on the old data instead of the dump's.
        ExecuteOnDatabase(db, "DROP SCHEMA " + SchemaOf(db) + " CASCADE");
        ASSERT_EQ(0, Shell("pg_restore --dbname='" + db + "' '" + dump + "'"));
        // pg_restore puts the schema back under its old name in the same database, so the location
        // stays the same.
        restored = db;
    }
    ReferenceServiceOptions fromBackup = OnStore();
    fromBackup.sharedDatabase = restored;
    ReferenceService service(fromBackup);
    ASSERT_TRUE(service.Start()) << service.LastError();
    const SignInReply reply = PostSignIn(service, SignInDocument(original->AppKey(), "ann@example.com", "ann-pass"));
    EXPECT_EQ(signin::kSignedIn, reply.returnCode);
    // Asks with the digest that was set as current before the backup; kCurrent shows that this
    // setting came back along with the user.
    const auto check = HttpGet(service, "/products/12/patches/next.mpac?md5=" + std::string(32, 'c'));
    ASSERT_TRUE(check);
    EXPECT_EQ(version::kCurrent, ReturnCode(check->body));
}

VELTRA_ON_EACH_STORE(ServiceBackup);

} // namespace
