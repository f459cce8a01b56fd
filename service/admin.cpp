/*
 * Runs the service's command line: the first word picks a handler, and the handler's result
 * becomes the exit code, 1 for work that failed and 2 for a wrong command line. RunServiceCommand
 * parses the options of most commands into a CommandLine, and the handler then checks that the
 * required ones are there before it touches the database. Init and Migrate read the schema version
 * first and may change the schema through ServiceStore::Open, while AddUser and SetCurrent go
 * through OpenStore, which uses OpenCurrent. The release commands, make-release and the server
 * itself are handed on to their own functions.
 */
#include "service/admin.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>

#include "service/commandline.h"
#include "service/migrations.h"
#include "service/releasecommands.h"
#include "service/makerelease.h"
#include "service/passwords.h"
#include "service/server.h"
#include "service/signedanswers.h"
#include "service/serveoptions.h"
#include "service/store.h"

namespace {

// Returns the exit code, so that a handler can print the reason and leave in one return statement.
int Fail(const std::string& message)
{
    std::fprintf(stderr, "veltra-service: %s\n", message.c_str());
    return 1;
}

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "veltra-service: %s\n", message.c_str());
    PrintUsage(stderr);
    return 2;
}

// Prints the reason itself when it fails, so callers return 1 without calling Fail again, which
// would print a second message.
bool OpenStore(ServiceStore& store, const std::string& path)
{
    if (store.OpenCurrent(path))
        return true;
    Fail(store.LastError());
    return false;
}

// Reads up to the first line feed or the end of input, so a last line without a line break counts
// too. False for an empty line as well as for no input at all.
bool ReadPasswordLine(std::FILE* input, std::string& password)
{
    password.clear();
    // An int, not a char: EOF must stay distinct from every byte value, including 0xFF.
    int c;
    while ((c = std::fgetc(input)) != EOF && c != '\n')
        password += static_cast<char>(c);
    // Input with Windows line ends leaves a carriage return behind: "abc\r\n" must give "abc", or
    // the hash would belong to another password.
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    return !password.empty();
}

// The --db database's schema, without migrating it; an exit code when it
// cannot be read.
int ReadSchemaVersion(CommandLine& options, int& version)
{
    if (!options.Require({"db"}))
        return UsageError(options.Error());
    std::string error;
    // A negative version means failure, with the reason in error. Zero is a valid answer: Init
    // takes it for a database with no schema yet.
    version = ServiceStore::SchemaVersionOf(options.Get("db"), error);
    return version < 0 ? Fail("cannot open the database: " + error) : 0;
}

// A fresh database gets the whole schema; one that has a schema is left to
// migrate.
int Init(CommandLine& options)
{
    int version = 0;
    // A non-zero result is an exit code whose message is already printed, so it is passed on as it
    // is.
    if (const int failed = ReadSchemaVersion(options, version))
        return failed;
    ServiceStore store;
    // With a schema in place, init only checks that OpenCurrent accepts the database, and exits
    // with 0 if it does.
    if (version != 0)
        return OpenStore(store, options.Get("db")) ? 0 : 1;
    return store.Open(options.Get("db")) ? 0 : Fail(store.LastError());
}

int Migrate(CommandLine& options)
{
    // The version has to be read before Open brings the schema up to date; afterwards nothing here
    // could tell which steps were new.
    int before = 0;
    if (const int failed = ReadSchemaVersion(options, before))
        return failed;
    ServiceStore store;
    if (!store.Open(options.Get("db")))
        return Fail(store.LastError());
    // kMigrations counts from 0 and schema versions from 1. If the database was at 3 and
    // kSchemaVersion is 5, the loop runs for steps 3 and 4 and prints them as 4 and 5. A database
    // already at kSchemaVersion prints no steps.
    for (int step = before; step < ServiceStore::kSchemaVersion; ++step)
        std::printf("applied %d %s\n", step + 1, kMigrations[step].name);
    std::printf("schema %d\n", store.SchemaVersion());
    return 0;
}

// Works from the version number alone and never opens a ServiceStore, so asking for the status
// applies no migration.
int SchemaStatus(CommandLine& options)
{
    int version = 0;
    if (const int failed = ReadSchemaVersion(options, version))
        return failed;
    std::printf("database schema %d; this build writes %d and serves %d to %d\n", version,
                ServiceStore::kSchemaVersion, ServiceStore::kSchemaVersion,
                ServiceStore::kSchemaVersion + ServiceStore::kSchemasServedAhead);
    // A version of 2 means that the entries at index 0 and 1 are applied; they are listed as steps
    // 1 and 2.
    for (std::size_t step = 0; step < kMigrationCount; ++step)
        std::printf("  %2zu %-40s %s\n", step + 1, kMigrations[step].name,
                    static_cast<int>(step) < version ? "applied" : "to apply (veltra-service migrate)");
    if (version > ServiceStore::kSchemaVersion)
        std::printf("  the database holds %d steps this build does not know\n", version - ServiceStore::kSchemaVersion);
    return 0;
}

// The password is read and hashed before the store is opened, so missing input or a failed hash
// ends the command without opening the database.
int AddUser(CommandLine& options, std::FILE* input)
{
    if (!options.Require({"db", "email", "name"}))
        return UsageError(options.Error());
    std::string password;
    if (!ReadPasswordLine(input, password))
        return Fail("no password on standard input");
    PasswordHash hash;
    if (!HashPassword(password, kPasswordIterations, hash))
        return Fail("cannot hash the password");
    ServiceStore store;
    if (!OpenStore(store, options.Get("db")))
        return 1;
    UserRecord existing;
    // Looked up first so that a taken mail address gets a message of its own instead of the
    // store's general error.
    if (store.FindUserByEmail(options.Get("email"), existing) == Lookup::Found)
        return Fail("an account with the mail address " + options.Get("email") + " exists already");
    if (!store.AddUser(options.Get("email"), options.Get("name"), hash))
        return Fail("cannot add the account: " + store.LastError());
    return 0;
}

int SetCurrent(CommandLine& options)
{
    if (!options.Require({"db", "md5"}))
        return UsageError(options.Error());
    // Checked before the store is opened; a malformed digest is a usage error with exit code 2,
    // not a database failure.
    if (!IsMd5Hex(options.Get("md5")))
        return UsageError("the digest is 32 lower-case hexadecimal digits");
    ServiceStore store;
    if (!OpenStore(store, options.Get("db")))
        return 1;
    return store.SetCurrentDigest(options.Get("md5")) ? 0 : Fail(store.LastError());
}

// serve and check-config read the same options; check-config prints them.
int ServeCommand(const std::vector<std::string>& args, bool checkOnly)
{
    ServeOptions serve;
    std::string error;
    bool usageError = false;
    // usageError separates a wrong command line, exit code 2, from options that could not be read
    // for another reason, exit code 1.
    if (!ReadServeOptions(args, serve, error, usageError))
        return usageError ? UsageError(error) : Fail(error);
    if (!checkOnly)
        return Serve(serve);
    PrintEffectiveSettings(serve, stdout);
    // The files serve will read, read here too (their contents stay unshown).
    int failed = 0;
    // Pointers, so that the list does not copy the strings. An empty path is skipped as not set.
    // The loop goes on after a failure, so one run names every unreadable file, and failed stays 1
    // once set.
    for (const std::string* path : {&serve.certPath, &serve.keyPath, &serve.appKeyFile, &serve.noticePath,
                                    &serve.dbPasswordFile, &serve.statementKeyPath, &serve.statementCertificatePath}) {
        if (!path->empty() && !std::ifstream(*path))
            failed = Fail("cannot read " + *path);
    }
    return failed;
}

} // namespace

// This and the two functions below give command code outside this file the helpers of the unnamed
// namespace, so that messages and exit codes stay the same everywhere.
int CommandFailed(const std::string& message)
{
    return Fail(message);
}

int CommandUsageError(const std::string& message)
{
    return UsageError(message);
}

bool OpenCommandStore(ServiceStore& store, const std::string& location)
{
    return OpenStore(store, location);
}

// The stream is the caller's choice: stdout when help was asked for, stderr after a usage error.
void PrintUsage(std::FILE* out)
{
    std::fputs(
        "usage:\n"
        "  veltra-service init --db FILE   (a fresh database)\n"
        "  veltra-service migrate --db FILE\n"
        "  veltra-service schema-status --db FILE\n"
        "  veltra-service add-user --db FILE --email MAIL --name USER   (password: first line of stdin)\n"
        "  veltra-service publish-patch --db FILE --from-md5 MD5 (--patch-md5 MD5 | --patch-file F)\n"
        "                               --version V --url URL [--url URL...]\n"
        "                               (--signature SIG --key-file KEYS | --allow-unsigned)\n"
        "                               [--replace] [--no-preflight] [--percent N]\n"
        "                               [--halt-after N] [--halt-ratio R]\n"
        "  veltra-service list-patches --db FILE\n"
        "  veltra-service unpublish-patch --db FILE --from-md5 MD5 --version V\n"
        "  veltra-service rollout --db FILE --from-md5 MD5 --version V [--percent N]\n"
        "                         [--pause | --resume | --halt] [--halt-after N] [--halt-ratio R]\n"
        "  veltra-service rollout-status --db FILE --from-md5 MD5 --version V\n"
        "  veltra-service set-current --db FILE --md5 MD5\n"
        "  veltra-service certify-statement-key --maker-key SECRET --online-key PUBLIC --out FILE [--days N]\n"
        "  veltra-service make-release --from OLD_FOLDER --to NEW_FOLDER --version V --out DIR [--level N] [--jobs N]\n"
        "  veltra-service serve [--config FILE] [OPTIONS]   (serve --help lists them)\n"
        "  veltra-service check-config [--config FILE] [OPTIONS]   (prints the effective settings)\n"
        "  veltra-service --version\n",
        out);
}

// Each Parse call lists the options of its command, so an option that belongs to another command
// is refused as unknown. Parse does not notice a required option that is absent; that is left to
// Require.
int RunServiceCommand(const std::vector<std::string>& args, std::FILE* input)
{
    // Must come first: args[0] and args.begin() + 1 below need at least one word.
    if (args.empty())
        return UsageError("no command");
    const std::string command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    CommandLine options;
    if (command == "init") {
        return options.Parse(rest, {"db"}) ? Init(options) : UsageError(options.Error());
    }
    if (command == "migrate" || command == "schema-status") {
        if (!options.Parse(rest, {"db"}))
            return UsageError(options.Error());
        return command == "migrate" ? Migrate(options) : SchemaStatus(options);
    }
    if (command == "add-user") {
        return options.Parse(rest, {"db", "email", "name"}) ? AddUser(options, input) : UsageError(options.Error());
    }
    // kNotAReleaseCommand means the name was not taken and the search goes on; any other value is
    // the exit code. A name taken here never reaches the branches below.
    const int release = RunReleaseCommand(command, rest);
    if (release != kNotAReleaseCommand)
        return release;
    if (command == "set-current") {
        return options.Parse(rest, {"db", "md5"}) ? SetCurrent(options) : UsageError(options.Error());
    }
    if (command == "certify-statement-key") {
        // "days" is known but not required, so it may be left out. Whichever of the two checks
        // fails leaves its text in options.Error().
        const bool ok = options.Parse(rest, {"maker-key", "online-key", "out", "days"}) &&
                        options.Require({"maker-key", "online-key", "out"});
        return ok ? CertifyStatementKey(options, static_cast<std::int64_t>(std::time(nullptr)))
                  : UsageError(options.Error());
    }
    if (command == "serve" || command == "check-config") {
        // Help is recognised only as the first word after the command; anywhere else the word goes
        // to ReadServeOptions with the rest.
        if (!rest.empty() && (rest[0] == "--help" || rest[0] == "-h")) {
            PrintServeHelp(stdout);
            return 0;
        }
        return ServeCommand(rest, command == "check-config");
    }
    if (command == "make-release")
        return RunMakeRelease(rest);
    if (command == "help" || command == "--help") {
        PrintUsage(stdout);
        return 0;
    }
    return UsageError("unknown command " + command);
}
