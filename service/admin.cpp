#include "service/admin.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>

#include "service/commandline.h"
#include "service/passwords.h"
#include "service/releasecommands.h"
#include "service/server.h"
#include "service/signedanswers.h"
#include "service/store.h"

namespace {

bool ReadPasswordLine(std::FILE* input, std::string& password)
{
    password.clear();
    int c;
    while ((c = std::fgetc(input)) != EOF && c != '\n')
        password += static_cast<char>(c);
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    return !password.empty();
}

bool ParseNumber(const std::string& text, long long minimum, long long& out)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 18)
        return false;
    out = std::strtoll(text.c_str(), nullptr, 10);
    return out >= minimum;
}

int Init(CommandLine& options)
{
    if (!options.Require({"db"}))
        return CommandUsageError(options.Error());
    ServiceStore store;
    return OpenCommandStore(store, options.Get("db")) ? 0 : 1;
}

int AddUser(CommandLine& options, std::FILE* input)
{
    if (!options.Require({"db", "email", "name"}))
        return CommandUsageError(options.Error());
    std::string password;
    if (!ReadPasswordLine(input, password))
        return CommandFailed("no password on standard input");
    PasswordHash hash;
    if (!HashPassword(password, kPasswordIterations, hash))
        return CommandFailed("cannot hash the password");
    ServiceStore store;
    if (!OpenCommandStore(store, options.Get("db")))
        return 1;
    if (!store.AddUser(options.Get("email"), options.Get("name"), hash))
        return CommandFailed(store.LastError());
    return 0;
}

int SetCurrent(CommandLine& options)
{
    if (!options.Require({"db", "md5"}))
        return CommandUsageError(options.Error());
    if (!IsMd5Hex(options.Get("md5")))
        return CommandUsageError("the digest is 32 lower-case hexadecimal digits");
    ServiceStore store;
    if (!OpenCommandStore(store, options.Get("db")))
        return 1;
    return store.SetCurrentDigest(options.Get("md5")) ? 0 : CommandFailed(store.LastError());
}

// --statement-key FILE --statement-certificate FILE, --no-statements, --allow-expiring.
void ReadStatementOptions(const CommandLine& options, ServeOptions& serve)
{
    serve.statementKeyPath = options.Get("statement-key");
    serve.statementCertificatePath = options.Get("statement-certificate");
    serve.noStatements = options.Has("no-statements");
    serve.allowExpiring = options.Has("allow-expiring");
}

// The options of serve that are names of files, folders and addresses.
ServeOptions ServePaths(const CommandLine& options)
{
    ServeOptions serve;
    serve.dbPath = options.Get("db");
    serve.httpEndpoint = options.Get("http");
    serve.httpsEndpoint = options.Get("https");
    serve.certPath = options.Get("cert");
    serve.keyPath = options.Get("key");
    serve.portFile = options.Get("port-file");
    serve.appKeyFile = options.Get("app-key-file");
    serve.noticePath = options.Get("notice");
    serve.patchDir = options.Get("patch-dir");
    serve.logPath = options.Get("log");
    return serve;
}

// Test only: lets client tests see return codes the service has no natural
// way to answer.
bool ParseAnswerCodes(CommandLine& options, ServeOptions& serve)
{
    long long number = 0;
    for (const std::string& pair : options.All("answer-code")) {
        const std::size_t equals = pair.rfind('=');
        const std::string code = equals == std::string::npos ? std::string() : pair.substr(equals + 1);
        const bool negative = !code.empty() && code[0] == '-';
        if (equals == std::string::npos || pair[0] != '/' || !ParseNumber(code.substr(negative ? 1 : 0), 0, number)
            || number > 65535)
            return false;
        serve.answerCodes[pair.substr(0, equals)] = static_cast<int>(negative ? -number : number);
    }
    return true;
}

int ServeCommand(CommandLine& options)
{
    if (!options.Require({"db"}))
        return CommandUsageError(options.Error());
    ServeOptions serve = ServePaths(options);
    std::string host;
    int port = 0;
    if (serve.httpEndpoint.empty() && serve.httpsEndpoint.empty())
        return CommandUsageError("give --http and/or --https");
    for (const std::string& endpoint : {serve.httpEndpoint, serve.httpsEndpoint}) {
        if (!endpoint.empty() && !ParseEndpoint(endpoint, host, port))
            return CommandUsageError("bad address " + endpoint + " (want host:port)");
    }
    if (!serve.httpsEndpoint.empty() && (serve.certPath.empty() || serve.keyPath.empty()))
        return CommandUsageError("--https needs --cert and --key");
    long long number = 0;
    if (options.Has("session-ttl")) {
        if (!ParseNumber(options.Get("session-ttl"), 1, number))
            return CommandUsageError("--session-ttl wants a number of seconds");
        serve.sessionTtl = number;
    }
    if (options.Has("max-body")) {
        if (!ParseNumber(options.Get("max-body"), 1, number))
            return CommandUsageError("--max-body wants a number of bytes");
        serve.maxBody = static_cast<std::size_t>(number);
    }
    if (options.Has("max-buffered-bytes")) {
        if (!ParseNumber(options.Get("max-buffered-bytes"), 1, number))
            return CommandUsageError("--max-buffered-bytes wants a number of bytes");
        serve.maxBufferedBytes = static_cast<std::uint64_t>(number);
    }
    if (options.Has("threads")) {
        if (!ParseNumber(options.Get("threads"), 1, number) || number > 1024)
            return CommandUsageError("--threads wants 1 to 1024");
        serve.threads = static_cast<int>(number);
    }
    if (options.Has("quick-threads")) {
        if (!ParseNumber(options.Get("quick-threads"), 1, number) || number > 1024)
            return CommandUsageError("--quick-threads wants 1 to 1024");
        serve.quickThreads = static_cast<int>(number);
    }
    ReadStatementOptions(options, serve);
    serve.refusePlainSessions = options.Has("refuse-plain-sessions");
    struct Bounded {
        const char* name;
        long long minimum;
        long long maximum;
        int* target;
    };
    const Bounded numbers[] = {
        {"header-deadline-ms", 1, 3600 * 1000, &serve.headDeadlineMs},
        {"max-connections-per-address", 1, 100000, &serve.connectionsPerAddress},
        {"sign-in-delay-ms", 0, 3600 * 1000, &serve.signInDelayMs},
        {"offer-flush-seconds", 1, 3600, &serve.offerFlushSeconds},
    };
    for (const Bounded& bounded : numbers) {
        if (!options.Has(bounded.name))
            continue;
        if (!ParseNumber(options.Get(bounded.name), bounded.minimum, number) || number > bounded.maximum)
            return CommandUsageError(std::string("--") + bounded.name + " wants " + std::to_string(bounded.minimum) + " to " +
                              std::to_string(bounded.maximum));
        *bounded.target = static_cast<int>(number);
    }
    if (options.Has("unknown-installs")) {
        const std::string choice = options.Get("unknown-installs");
        if (choice != "in" && choice != "out")
            return CommandUsageError("--unknown-installs wants in or out");
        serve.unknownInstallsIn = choice == "in";
    }
    if (!ParseAnswerCodes(options, serve))
        return CommandUsageError("--answer-code wants /path=CODE");
    return Serve(serve);
}

} // namespace

int CommandFailed(const std::string& message)
{
    std::fprintf(stderr, "veltra-service: %s\n", message.c_str());
    return 1;
}

int CommandUsageError(const std::string& message)
{
    std::fprintf(stderr, "veltra-service: %s\n", message.c_str());
    PrintUsage(stderr);
    return 2;
}

bool OpenCommandStore(ServiceStore& store, const std::string& location)
{
    if (store.Open(location))
        return true;
    CommandFailed(store.LastError());
    return false;
}

void PrintUsage(std::FILE* out)
{
    std::fputs(
        "usage:\n"
        "  veltra-service init --db FILE\n"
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
        "  veltra-service serve --db FILE [--http HOST:PORT] [--https HOST:PORT --cert F --key F]\n"
        "                       [--port-file F] [--app-key-file F] [--session-ttl SECONDS]\n"
        "                       [--max-body BYTES] [--max-buffered-bytes BYTES]\n"
        "                       [--notice FILE] [--patch-dir DIR] [--threads N] [--quick-threads N]\n"
        "                       [--log FILE] [--header-deadline-ms MS] [--max-connections-per-address N]\n"
        "                       [--sign-in-delay-ms MS] [--refuse-plain-sessions]\n"
        "                       (--statement-key F --statement-certificate F [--allow-expiring] | --no-statements)\n"
        "                       [--sign-in-delay-ms MS] [--unknown-installs in|out]\n"
        "                       [--offer-flush-seconds S]\n"
        "                       [--answer-code /PATH=CODE...]   (tests: fixed return code for a path)\n",
        out);
}

int RunServiceCommand(const std::vector<std::string>& args, std::FILE* input)
{
    if (args.empty())
        return CommandUsageError("no command");
    const std::string command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    CommandLine options;
    if (command == "init") {
        return options.Parse(rest, {"db"}) ? Init(options) : CommandUsageError(options.Error());
    }
    if (command == "add-user") {
        return options.Parse(rest, {"db", "email", "name"}) ? AddUser(options, input) : CommandUsageError(options.Error());
    }
    const int release = RunReleaseCommand(command, rest);
    if (release != kNotAReleaseCommand)
        return release;
    if (command == "set-current") {
        return options.Parse(rest, {"db", "md5"}) ? SetCurrent(options) : CommandUsageError(options.Error());
    }
    if (command == "certify-statement-key") {
        const bool ok = options.Parse(rest, {"maker-key", "online-key", "out", "days"}) &&
                        options.Require({"maker-key", "online-key", "out"});
        return ok ? CertifyStatementKey(options, static_cast<std::int64_t>(std::time(nullptr)))
                  : CommandUsageError(options.Error());
    }
    if (command == "serve") {
        const bool ok = options.Parse(rest, {"db", "http", "https", "cert", "key", "port-file", "app-key-file",
                                             "session-ttl", "max-body", "max-buffered-bytes", "notice", "patch-dir",
                                             "threads", "quick-threads", "log",
                                             "header-deadline-ms", "max-connections-per-address",
                                             "sign-in-delay-ms", "answer-code", "statement-key",
                                             "statement-certificate", "no-statements", "allow-expiring",
                                             "unknown-installs", "offer-flush-seconds"},
                                      {"no-statements", "allow-expiring", "refuse-plain-sessions"});
        return ok ? ServeCommand(options) : CommandUsageError(options.Error());
    }
    if (command == "help" || command == "--help") {
        PrintUsage(stdout);
        return 0;
    }
    return CommandUsageError("unknown command " + command);
}
