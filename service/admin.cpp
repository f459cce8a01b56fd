#include "service/admin.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "common/patchsignature.h"
#include "service/commandline.h"
#include "service/makerelease.h"
#include "service/passwords.h"
#include "service/server.h"
#include "service/store.h"

namespace {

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

bool OpenStore(ServiceStore& store, const std::string& path)
{
    if (store.Open(path))
        return true;
    Fail(store.LastError());
    return false;
}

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
        return UsageError(options.Error());
    ServiceStore store;
    return OpenStore(store, options.Get("db")) ? 0 : 1;
}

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
    if (!store.AddUser(options.Get("email"), options.Get("name"), hash))
        return Fail(store.LastError());
    return 0;
}

std::string ReadWholeFile(const std::string& path, bool& ok)
{
    std::ifstream file(path, std::ios::binary);
    ok = static_cast<bool>(file);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// --signature FILE --key-file KEYS: the patch file must carry a signature the
// updater will accept for this version and game.
int CheckPublishedSignature(CommandLine& options)
{
    if (!options.Has("patch-file") || !options.Has("key-file"))
        return UsageError("--signature needs --patch-file and --key-file");
    bool read = false;
    const std::string keyText = ReadWholeFile(options.Get("key-file"), read);
    std::vector<MinisignPublicKey> keys;
    std::string reason;
    if (!read || !ParsePublicKeys(keyText, keys, reason))
        return Fail("cannot use the key file " + options.Get("key-file") + (read ? ": " + reason : ""));
    const std::string signature = ReadWholeFile(options.Get("signature"), read);
    std::ifstream patch(options.Get("patch-file"), std::ios::binary);
    if (!read || !patch)
        return Fail("cannot read " + options.Get(read ? "patch-file" : "signature"));
    if (!VerifyPatchStream(patch, signature, keys, options.Get("version"), options.Get("from-md5"), reason))
        return Fail("the patch's signature is refused: " + reason);
    return 0;
}

int PublishPatch(CommandLine& options)
{
    if (!options.Require({"db", "from-md5", "version", "url"}))
        return UsageError(options.Error());
    if (options.Has("signature") || options.Has("key-file")) {
        if (!options.Has("signature"))
            return UsageError("--key-file needs --signature");
        if (const int refused = CheckPublishedSignature(options))
            return refused;
    }
    PatchRecord patch;
    patch.version = options.Get("version");
    if (options.Has("patch-file")) {
        std::ifstream file(options.Get("patch-file"), std::ios::binary);
        if (!file)
            return Fail("cannot read " + options.Get("patch-file"));
        patch.md5 = Md5Hex(std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()));
    } else {
        patch.md5 = options.Get("patch-md5");
    }
    const std::string from = options.Get("from-md5");
    if (!IsMd5Hex(from) || !IsMd5Hex(patch.md5))
        return UsageError("digests are 32 lower-case hexadecimal digits (give --patch-md5 or --patch-file)");
    for (const std::string& url : options.All("url")) {
        // The reply joins the addresses with ",", so one address cannot hold one.
        if (url.empty() || url.find(',') != std::string::npos)
            return UsageError("an address may not be empty or contain ','");
        patch.urls += (patch.urls.empty() ? "" : ",") + url;
    }
    if (patch.version.find(',') != std::string::npos)
        return UsageError("the version may not contain ','");
    ServiceStore store;
    if (!OpenStore(store, options.Get("db")))
        return 1;
    return store.PublishPatch(from, patch) ? 0 : Fail(store.LastError());
}

int SetCurrent(CommandLine& options)
{
    if (!options.Require({"db", "md5"}))
        return UsageError(options.Error());
    if (!IsMd5Hex(options.Get("md5")))
        return UsageError("the digest is 32 lower-case hexadecimal digits");
    ServiceStore store;
    if (!OpenStore(store, options.Get("db")))
        return 1;
    return store.SetCurrentDigest(options.Get("md5")) ? 0 : Fail(store.LastError());
}

int ServeCommand(CommandLine& options)
{
    if (!options.Require({"db"}))
        return UsageError(options.Error());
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
    std::string host;
    int port = 0;
    if (serve.httpEndpoint.empty() && serve.httpsEndpoint.empty())
        return UsageError("give --http and/or --https");
    for (const std::string& endpoint : {serve.httpEndpoint, serve.httpsEndpoint}) {
        if (!endpoint.empty() && !ParseEndpoint(endpoint, host, port))
            return UsageError("bad address " + endpoint + " (want host:port)");
    }
    if (!serve.httpsEndpoint.empty() && (serve.certPath.empty() || serve.keyPath.empty()))
        return UsageError("--https needs --cert and --key");
    long long number = 0;
    if (options.Has("session-ttl")) {
        if (!ParseNumber(options.Get("session-ttl"), 1, number))
            return UsageError("--session-ttl wants a number of seconds");
        serve.sessionTtl = number;
    }
    if (options.Has("max-body")) {
        if (!ParseNumber(options.Get("max-body"), 1, number))
            return UsageError("--max-body wants a number of bytes");
        serve.maxBody = static_cast<std::size_t>(number);
    }
    if (options.Has("max-buffered-bytes")) {
        if (!ParseNumber(options.Get("max-buffered-bytes"), 1, number))
            return UsageError("--max-buffered-bytes wants a number of bytes");
        serve.maxBufferedBytes = static_cast<std::uint64_t>(number);
    }
    if (options.Has("threads")) {
        if (!ParseNumber(options.Get("threads"), 1, number) || number > 1024)
            return UsageError("--threads wants 1 to 1024");
        serve.threads = static_cast<int>(number);
    }
    if (options.Has("quick-threads")) {
        if (!ParseNumber(options.Get("quick-threads"), 1, number) || number > 1024)
            return UsageError("--quick-threads wants 1 to 1024");
        serve.quickThreads = static_cast<int>(number);
    }
    serve.logPath = options.Get("log");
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
    };
    for (const Bounded& bounded : numbers) {
        if (!options.Has(bounded.name))
            continue;
        if (!ParseNumber(options.Get(bounded.name), bounded.minimum, number) || number > bounded.maximum)
            return UsageError(std::string("--") + bounded.name + " wants " + std::to_string(bounded.minimum) + " to " +
                              std::to_string(bounded.maximum));
        *bounded.target = static_cast<int>(number);
    }
    // Test only: lets client tests see return codes the service has no
    // natural way to answer.
    for (const std::string& pair : options.All("answer-code")) {
        const std::size_t equals = pair.rfind('=');
        const std::string code = equals == std::string::npos ? std::string() : pair.substr(equals + 1);
        const bool negative = !code.empty() && code[0] == '-';
        if (equals == std::string::npos || pair[0] != '/' || !ParseNumber(code.substr(negative ? 1 : 0), 0, number)
            || number > 65535)
            return UsageError("--answer-code wants /path=CODE");
        serve.answerCodes[pair.substr(0, equals)] = static_cast<int>(negative ? -number : number);
    }
    return Serve(serve);
}

} // namespace

void PrintUsage(std::FILE* out)
{
    std::fputs(
        "usage:\n"
        "  veltra-service init --db FILE\n"
        "  veltra-service add-user --db FILE --email MAIL --name USER   (password: first line of stdin)\n"
        "  veltra-service publish-patch --db FILE --from-md5 MD5 (--patch-md5 MD5 | --patch-file F)\n"
        "                               --version V --url URL [--url URL...]\n"
        "                               [--signature SIG --key-file KEYS]   (with --patch-file)\n"
        "  veltra-service set-current --db FILE --md5 MD5\n"
        "  veltra-service make-release --from OLD_FOLDER --to NEW_FOLDER --version V --out DIR [--level N] [--jobs N]\n"
        "  veltra-service serve --db FILE [--http HOST:PORT] [--https HOST:PORT --cert F --key F]\n"
        "                       [--port-file F] [--app-key-file F] [--session-ttl SECONDS]\n"
        "                       [--max-body BYTES] [--max-buffered-bytes BYTES]\n"
        "                       [--notice FILE] [--patch-dir DIR] [--threads N] [--quick-threads N]\n"
        "                       [--log FILE] [--header-deadline-ms MS] [--max-connections-per-address N]\n"
        "                       [--sign-in-delay-ms MS]\n"
        "                       [--answer-code /PATH=CODE...]   (tests: fixed return code for a path)\n",
        out);
}

int RunServiceCommand(const std::vector<std::string>& args, std::FILE* input)
{
    if (args.empty())
        return UsageError("no command");
    const std::string command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    CommandLine options;
    if (command == "init") {
        return options.Parse(rest, {"db"}) ? Init(options) : UsageError(options.Error());
    }
    if (command == "add-user") {
        return options.Parse(rest, {"db", "email", "name"}) ? AddUser(options, input) : UsageError(options.Error());
    }
    if (command == "publish-patch") {
        const bool ok = options.Parse(rest, {"db", "from-md5", "patch-md5", "patch-file", "version", "url",
                                             "signature", "key-file"});
        return ok ? PublishPatch(options) : UsageError(options.Error());
    }
    if (command == "set-current") {
        return options.Parse(rest, {"db", "md5"}) ? SetCurrent(options) : UsageError(options.Error());
    }
    if (command == "serve") {
        const bool ok = options.Parse(rest, {"db", "http", "https", "cert", "key", "port-file", "app-key-file",
                                             "session-ttl", "max-body", "max-buffered-bytes", "notice", "patch-dir",
                                             "threads", "quick-threads", "log",
                                             "header-deadline-ms", "max-connections-per-address",
                                             "sign-in-delay-ms", "answer-code"});
        return ok ? ServeCommand(options) : UsageError(options.Error());
    }
    if (command == "make-release")
        return RunMakeRelease(rest);
    if (command == "help" || command == "--help") {
        PrintUsage(stdout);
        return 0;
    }
    return UsageError("unknown command " + command);
}
