/*
 * Turns the words after "serve" and an optional configuration file into one ServeOptions. A static
 * table of rows drives everything: each row carries a name, its help, a function that parses text
 * into a field and one that prints the field back, so the parser, the file reader, the help and
 * the settings dump all walk the same list. Command line words are first only collected, then the
 * file is applied without the keys they name, then the words are applied, then relative secret
 * paths are resolved, and last the options are checked against each other.
 */
#include "service/serveoptions.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sys/stat.h>

#include "service/commandline.h"

namespace {

// Accepts plain decimal digits only, so a sign, a blank or a suffix fails. The limit of 18 digits
// keeps the text below 10^18, which fits a long long, so strtoll cannot overflow and needs no
// errno check. The bounds are inclusive. When only the range test fails, out has already been
// overwritten, so callers use it only after true.
bool ParseWhole(const std::string& text, long long minimum, long long maximum, long long& out)
{
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = std::strtoll(text.c_str(), nullptr, 10);
    return out >= minimum && out <= maximum;
}

// Builds a row whose value is stored unchecked. The pointer to member lets one builder serve any
// string field: the lambdas keep it and apply it to whichever ServeOptions they are handed, so the
// table itself holds no settings. The two nullptr entries are apply and show, filled in just
// below; callers invoke both without testing them, so a new builder must set both.
ServeOptionRow Text(const char* name, const char* value, const char* help, std::string ServeOptions::*field,
                    bool secretFile = false)
{
    ServeOptionRow row{name, value, help, secretFile, nullptr, nullptr};
    row.apply = [field](ServeOptions& options, const std::string& text, std::string&) {
        options.*field = text;
        return true;
    };
    row.show = [field](const ServeOptions& options) { return options.*field; };
    return row;
}

ServeOptionRow Endpoint(const char* name, const char* help, std::string ServeOptions::*field)
{
    // Starts from a Text row to keep its show function and replaces only apply.
    ServeOptionRow row = Text(name, "HOST:PORT", help, field);
    row.apply = [field, name](ServeOptions& options, const std::string& text, std::string& error) {
        std::string host;
        int port = 0;
        // The parsed host and port serve only as a check here. The text itself is stored, and it
        // is parsed again when the listener is bound.
        if (!ParseEndpoint(text, host, port)) {
            error = std::string("--") + name + ": bad address " + text + " (want host:port)";
            return false;
        }
        options.*field = text;
        return true;
    };
    return row;
}

// Number is deduced from the field, so one builder covers fields of different integer types. The
// range is tested as long long before the cast, so the maximum given must fit the field's own type
// or the cast would change the value.
template <typename Number>
ServeOptionRow Whole(const char* name, const char* value, const char* help, Number ServeOptions::*field,
                     long long minimum, long long maximum)
{
    ServeOptionRow row{name, value, help, false, nullptr, nullptr};
    // Captures by value because the lambda lives on in the table after this call returns. name is
    // copied as a bare pointer, so it has to be a string literal or something else that lasts as
    // long as the table.
    row.apply = [=](ServeOptions& options, const std::string& text, std::string& error) {
        long long number = 0;
        if (!ParseWhole(text, minimum, maximum, number)) {
            error = std::string("--") + name + " wants " + std::to_string(minimum) + " to " + std::to_string(maximum);
            return false;
        }
        options.*field = static_cast<Number>(number);
        return true;
    };
    row.show = [field](const ServeOptions& options) { return std::to_string(options.*field); };
    return row;
}

ServeOptionRow Repeated(const char* name, const char* value, const char* help,
                        std::vector<std::string> ServeOptions::*field)
{
    ServeOptionRow row{name, value, help, false, nullptr, nullptr, true};
    row.apply = [field](ServeOptions& options, const std::string& text, std::string&) {
        (options.*field).push_back(text);
        return true;
    };
    row.show = [field](const ServeOptions& options) {
        std::string all;
        for (const std::string& one : options.*field)
            all += (all.empty() ? "" : " ") + one;
        return all;
    };
    return row;
}

// A flag: "--name" alone on the command line, "name = true" (or false) in the file.
ServeOptionRow Flag(const char* name, const char* help, bool ServeOptions::*field)
{
    ServeOptionRow row{name, nullptr, help, false, nullptr, nullptr};
    row.apply = [field, name](ServeOptions& options, const std::string& text, std::string& error) {
        if (text != "true" && text != "false") {
            error = std::string(name) + " takes true or false";
            return false;
        }
        options.*field = text == "true";
        return true;
    };
    row.show = [field](const ServeOptions& options) { return std::string(options.*field ? "true" : "false"); };
    return row;
}

// in|out: whether a version check without a cohort (an older program, or one
// without an install id yet) counts as inside every rollout.
ServeOptionRow UnknownInstalls()
{
    ServeOptionRow row{"unknown-installs", "in|out",
                       "checks without a cohort: inside every rollout (in) or only complete ones (out)", false,
                       nullptr, nullptr};
    row.apply = [](ServeOptions& options, const std::string& text, std::string& error) {
        if (text != "in" && text != "out") {
            error = "--unknown-installs takes in or out";
            return false;
        }
        options.unknownInstallsIn = text == "in";
        return true;
    };
    row.show = [](const ServeOptions& options) { return std::string(options.unknownInstallsIn ? "in" : "out"); };
    return row;
}

// Tests only: a fixed return code for a path.
ServeOptionRow AnswerCode()
{
    ServeOptionRow row{"answer-code", "/PATH=CODE", "tests: answer the path with just this return code", false,
                       nullptr, nullptr, true};
    row.apply = [](ServeOptions& options, const std::string& pair, std::string& error) {
        // Splits at the last "=", so the path may contain one itself: "/a=b=-5" gives the path
        // "/a=b" and the code -5.
        const std::size_t equals = pair.rfind('=');
        const std::string code = equals == std::string::npos ? std::string() : pair.substr(equals + 1);
        // ParseWhole takes digits only, so a single leading minus is cut off here and put back
        // when the code is stored. The allowed codes are therefore -65535 to 65535, and "--5"
        // fails because a minus remains after the cut. An empty code fails in ParseWhole too.
        const bool negative = !code.empty() && code[0] == '-';
        long long number = 0;
        // The test for a missing "=" comes first. Once it passes, pair holds at least one
        // character and looking at pair[0] is meaningful.
        if (equals == std::string::npos || pair[0] != '/' ||
            !ParseWhole(code.substr(negative ? 1 : 0), 0, 65535, number)) {
            error = "--answer-code wants /path=CODE";
            return false;
        }
        // Stored in a map by path, so naming the same path again replaces its earlier code.
        options.answerCodes[pair.substr(0, equals)] = static_cast<int>(negative ? -number : number);
        return true;
    };
    row.show = [](const ServeOptions& options) {
        std::string all;
        for (const auto& entry : options.answerCodes)
            all += (all.empty() ? "" : " ") + entry.first + "=" + std::to_string(entry.second);
        return all;
    };
    return row;
}

// The order of the rows is the order of the help and of the settings dump. A new option needs a
// row here and a field in ServeOptions; the command line and the file then both know it.
std::vector<ServeOptionRow> MakeTable()
{
    using O = ServeOptions;
    // The numeric minimum also decides whether zero can be asked for. max-buffered-bytes starts at
    // 1, so the 0 that makes the server work out a budget itself cannot be given as a value, while
    // sign-in-delay-ms and drain-seconds accept 0.
    return {
        Text("db", "FILE|URI", "the SQLite file or postgresql:// URI (password: db-password-file or PGPASSFILE)",
             &O::dbPath),
        Text("db-password-file", "FILE", "the PostgreSQL password, first line", &O::dbPasswordFile, true),
        Endpoint("http", "plain-HTTP listener", &O::httpEndpoint),
        Endpoint("https", "HTTPS listener (with cert and key)", &O::httpsEndpoint),
        Text("cert", "FILE", "the server certificate chain (PEM)", &O::certPath),
        Text("key", "FILE", "the server certificate's private key (PEM)", &O::keyPath, true),
        Text("app-key-file", "FILE", "the application key sign-ins must carry", &O::appKeyFile, true),
        Endpoint("admin", "/healthz, /readyz and /metrics, never on a players' port", &O::adminEndpoint),
        Repeated("proxy-protocol-from", "CIDR", "balancers that send PROXY headers (repeatable)",
                 &O::proxyProtocolFrom),
        Text("port-file", "FILE", "receives http=, https= and admin= lines with the bound ports", &O::portFile),
        Text("notice", "FILE", "the notice page (HTML)", &O::noticePath),
        Text("patch-dir", "DIR", "patch files served under /patches/files/", &O::patchDir),
        Text("log", "FILE", "standard error goes here (0600; reopened on SIGHUP)", &O::logPath),
        Whole("session-ttl", "SECONDS", "how long a session stays valid", &O::sessionTtl, 1, 1LL << 40),
        Whole("max-body", "BYTES", "the largest save upload", &O::maxBody, 1, 1LL << 40),
        Whole("max-buffered-bytes", "BYTES", "request bytes all connections may hold together",
              &O::maxBufferedBytes, 1, 1LL << 50),
        Whole("threads", "N", "workers for long requests, per listener", &O::threads, 1, 1024),
        Whole("quick-threads", "N", "workers for quick requests (default: two per usable processor)",
              &O::quickThreads, 1, 1024),
        Whole("header-deadline-ms", "MS", "PROXY header, TLS handshake and request head, each in total",
              &O::headDeadlineMs, 1, 3600 * 1000),
        Whole("max-connections-per-address", "N", "connections one client address may hold per listener",
              &O::connectionsPerAddress, 1, 100000),
        Whole("sign-in-delay-ms", "MS", "the first wait after repeated failed sign-ins (0: none)", &O::signInDelayMs,
              0, 3600 * 1000),
        Whole("drain-seconds", "SECONDS", "after SIGTERM, replies close their connections this long",
              &O::drainSeconds, 0, 3600),
        Text("statement-key", "FILE", "the online key that signs version answers (minisign, no password)",
             &O::statementKeyPath, true),
        Text("statement-certificate", "FILE", "the maker's certificate of the online key", &O::statementCertificatePath),
        Flag("no-statements", "answer version checks unsigned (no statement key)", &O::noStatements),
        Flag("allow-expiring", "start with a statement certificate that expires within 14 days", &O::allowExpiring),
        Flag("refuse-plain-sessions", "refuse save calls over plain HTTP (else answered and counted)",
             &O::refusePlainSessions),
        UnknownInstalls(),
        Whole("offer-flush-seconds", "SECONDS", "how often the releases offered are written to the database",
              &O::offerFlushSeconds, 1, 3600),
        AnswerCode(),
    };
}

bool IsFlag(const ServeOptionRow& row)
{
    return row.value == nullptr;
}

// Matches the whole name, without the leading dashes and with no abbreviations. The pointer leads
// into the static table and stays valid, so callers may keep it.
const ServeOptionRow* FindRow(const std::string& name)
{
    for (const ServeOptionRow& row : ServeOptionTable()) {
        if (name == row.name)
            return &row;
    }
    return nullptr;
}

// Strips "\r" as well, because getline removes only the "\n" of a file with CRLF line ends. Text
// of nothing but blanks returns early, so the second search is sure to find a character.
std::string Trim(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// "key = value" lines; "#" starts a comment at the line's start or after a
// blank. Keys the command line also gives are left to it.
bool ReadConfigFile(const std::string& path, const std::set<std::string>& overridden, ServeOptions& options,
                    std::string& error)
{
    std::ifstream file(path);
    if (!file) {
        error = "cannot read the configuration file " + path;
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        // A "#" inside a value is kept unless a space stands before it: "a#b" stays whole,
        // "app.key   # note" becomes "app.key" after trimming. On an empty line, line[0] reads the
        // string's terminating zero, which is allowed, and the search then finds nothing.
        const std::size_t comment = line[0] == '#' ? 0 : line.find(" #");
        line = Trim(line.substr(0, comment));
        if (line.empty())
            continue;
        // Splits at the first "=", so a value may hold more of them: "answer-code = /ping=503"
        // gives the value "/ping=503". With no "=" at all the whole line becomes the key, which
        // lets the error below tell a known key without a value from an unknown one.
        const std::size_t equals = line.find('=');
        const std::string key = Trim(line.substr(0, equals));
        const std::string value = equals == std::string::npos ? std::string() : Trim(line.substr(equals + 1));
        const ServeOptionRow* row = FindRow(key);
        const std::string where = path + ":" + std::to_string(number) + ": ";
        if (!row || equals == std::string::npos) {
            error = where + (row ? "want " + key + " = VALUE" : "unknown key " + key);
            return false;
        }
        // Comes after the key check and before the value is looked at: a misspelt key is an error
        // even so, but the value of an overridden key is not examined. For a repeatable option
        // this means the command line replaces the file's list instead of adding to it.
        if (overridden.count(key))
            continue;
        if (IsFlag(*row) && value != "true" && value != "false") {
            error = where + key + " wants true or false";
            return false;
        }
        if ((!IsFlag(*row) || value == "true") && !row->apply(options, value, error)) {
            // apply words its reason as for the command line; the file and line number go in
            // front, as in "service.conf:12: --threads wants 1 to 1024".
            error = where + error;
            return false;
        }
    }
    return true;
}

// Relative secret files come from the service manager's credentials.
void ResolveSecretFiles(ServeOptions& options)
{
    const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
    if (!credentials || !*credentials)
        return;
    // With the directory /run/creds, "app.key" becomes "/run/creds/app.key". Absolute paths and
    // unset options stay as they are, and without the variable a relative name remains relative to
    // the working directory.
    for (std::string* path : {&options.appKeyFile, &options.keyPath, &options.dbPasswordFile}) {
        if (!path->empty() && (*path)[0] != '/')
            *path = std::string(credentials) + "/" + *path;
    }
}

// Success is judged by error being empty, so the caller must pass it in empty; text left over from
// before would count as a failure.
bool CheckTogether(const ServeOptions& options, std::string& error)
{
    if (options.dbPath.empty())
        error = "--db is required";
    else if (options.httpEndpoint.empty() && options.httpsEndpoint.empty())
        error = "give --http and/or --https";
    else if (!options.httpsEndpoint.empty() && (options.certPath.empty() || options.keyPath.empty()))
        error = "--https needs --cert and --key";
    // Returns before the admin check so that its message cannot replace the one just set.
    if (!error.empty())
        return false;
    std::string host;
    int port = 0;
    // Port 0 picks a free port for each listener, so those never meet.
    if (!options.adminEndpoint.empty() && ParseEndpoint(options.adminEndpoint, host, port) && port != 0 &&
        (options.adminEndpoint == options.httpEndpoint || options.adminEndpoint == options.httpsEndpoint))
        error = "--admin wants host:port of its own, never a players' port";
    return error.empty();
}

} // namespace

// Built once, at the first call, and never changed afterwards. That is what allows row pointers to
// be held while the words are parsed.
const std::vector<ServeOptionRow>& ServeOptionTable()
{
    static const std::vector<ServeOptionRow> table = MakeTable();
    return table;
}

// Text without a password comes back unchanged, and ReadServeOptions relies on this: it compares
// the result with the input to learn whether a password is present.
std::string MaskedLocation(const std::string& location)
{
    const std::size_t scheme = location.find("://");
    const std::size_t at = location.find('@');
    if (scheme == std::string::npos || at == std::string::npos)
        return location;
    // The search starts behind "://" so that the scheme's own colon is not taken for the one
    // before the password.
    const std::size_t colon = location.find(':', scheme + 3);
    if (colon == std::string::npos || colon > at)
        return location;
    return location.substr(0, colon + 1) + "***" + location.substr(at);
}

bool ReadServeOptions(const std::vector<std::string>& args, ServeOptions& options, std::string& error,
                      bool& usageError)
{
    usageError = true;
    std::string configPath;
    bool configNamed = false;
    // The words are held back here because the file has to be read before they are applied, and
    // reading it needs the complete set of overridden names.
    std::vector<std::pair<const ServeOptionRow*, std::string>> given;
    std::set<std::string> overridden;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        const ServeOptionRow* row = word.rfind("--", 0) == 0 ? FindRow(word.substr(2)) : nullptr;
        // --config has no row in the table, since a file cannot name another one. As the last
        // word, without a path, it therefore falls through to the "unknown option" error. If it is
        // given twice, the later path counts.
        if (word == "--config" && i + 1 < args.size()) {
            configPath = args[++i];
            configNamed = true;
            continue;
        }
        if (!row) {
            error = "unknown option " + word;
            return false;
        }
        if (!IsFlag(*row) && i + 1 >= args.size()) {
            error = "missing value after " + word;
            return false;
        }
        // A flag takes no further word and is recorded as "true". Any other option takes the next
        // word as it stands, even one that begins with "--".
        given.emplace_back(row, IsFlag(*row) ? std::string("true") : args[++i]);
        overridden.insert(row->name);
    }
    struct stat info{};
    // The default file is optional and skipped when it does not exist, whereas a file named by
    // --config must be readable. An empty name given to --config reads no file at all, not even
    // the default.
    if (!configNamed && ::stat(kDefaultConfigFile, &info) == 0)
        configPath = kDefaultConfigFile;
    if (!configPath.empty() && !ReadConfigFile(configPath, overridden, options, error))
        return false;
    // Applied in the order given, so for a repeated single-valued option the last one wins, while
    // repeatable ones collect every value.
    for (const auto& entry : given) {
        if (!entry.first->apply(options, entry.second, error))
            return false;
    }
    // Only a location from the command line appears in the process list, so the same password in
    // the file brings no warning.
    if (MaskedLocation(options.dbPath) != options.dbPath && overridden.count("db"))
        std::fprintf(stderr, "veltra-service: warning: the database password shows in the process list; "
                             "put it in db-password-file or PGPASSFILE\n");
    // Runs after both sources have been applied, so a relative name is resolved the same way
    // whether it came from the file or from the command line.
    ResolveSecretFiles(options);
    return CheckTogether(options, error);
}

void PrintServeHelp(std::FILE* out)
{
    std::fprintf(out, "usage: veltra-service serve [--config FILE] [OPTIONS]\n"
                      "Every option is also a key of the configuration file (%s by default):\n"
                      "\"name = value\" lines; options given here override the file.\n\n",
                 kDefaultConfigFile);
    for (const ServeOptionRow& row : ServeOptionTable()) {
        // A flag's value is nullptr, from which no std::string may be built, hence the test.
        const std::string left = std::string("--") + row.name + (row.value ? std::string(" ") + row.value : "");
        std::fprintf(out, "  %-36s %s\n", left.c_str(), row.help);
    }
}

void PrintEffectiveSettings(const ServeOptions& options, std::FILE* out)
{
    for (const ServeOptionRow& row : ServeOptionTable()) {
        std::string value = row.show(options);
        // Only the db row can carry a password in its own text; the options for secret files print
        // just the path. An unset text option prints as its name with nothing after the "=".
        if (std::string(row.name) == "db")
            value = MaskedLocation(value);
        std::fprintf(out, "%s = %s\n", row.name, value.c_str());
    }
}
