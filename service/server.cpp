#include "service/server.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <httplib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/string.h>

#include "platform/filereplace.h"
#include "service/adminlistener.h"
#include "service/commandline.h"
#include "service/logwriter.h"
#include "service/metrics.h"
#include "service/notify.h"
#include "service/connectionfront.h"
#include "service/servertls.h"
#include "service/signedanswers.h"
#include "service/handlers.h"
#include "service/requestbudget.h"
#include "service/requestframe.h"
#include "service/store.h"

namespace {

// A reason the service cannot start, as an error line of the log.
__attribute__((format(printf, 1, 2))) void StartupError(const char* format, ...)
{
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    Log(LogLevel::Error, text);
}

bool ReadAppKey(const std::string& path, std::string& key)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    key = std::move(text);
    return true;
}

// Replaced as a whole, so a reader never sees half.
bool WritePortFile(const std::string& path, int httpPort, int httpsPort, int adminPort)
{
    std::string content;
    if (adminPort >= 0)
        content += "admin=" + std::to_string(adminPort) + "\n";
    if (httpPort >= 0)
        content += "http=" + std::to_string(httpPort) + "\n";
    if (httpsPort >= 0)
        content += "https=" + std::to_string(httpsPort) + "\n";
    std::string error;
    return platform::ReplaceFileContent(wxString::FromUTF8(path).ToStdWstring(), content,
                                        platform::FileAccess::EveryoneReads, error);
}

// The HTTP library parses and answers each request; the front has read it
// whole beforehand, so no socket wait happens in here.
class RequestRouter : public httplib::Server {
public:
    // The library streams a reply body only while it believes its own accept
    // socket is open; a descriptor of no consequence stands in for it.
    RequestRouter() : m_standIn(::open("/dev/null", O_RDONLY | O_CLOEXEC)) { svr_sock_ = m_standIn; }
    ~RequestRouter() override
    {
        svr_sock_ = INVALID_SOCKET;
        if (m_standIn >= 0)
            ::close(m_standIn);
    }
    RequestRouter(const RequestRouter&) = delete;
    RequestRouter& operator=(const RequestRouter&) = delete;

    void Answer(httplib::Stream& stream, bool closeAfter, bool& connectionClosed)
    {
        // Ranges are served by the handlers, which know the file size and
        // send at most one; the library's multipart ranges are not used.
        // A request the library could not read or answer ends the
        // connection, as the library's own loop does.
        if (!process_request(stream, closeAfter, connectionClosed, [](httplib::Request& req) { req.ranges.clear(); }))
            connectionClosed = true;
    }

private:
    int m_standIn;
};

// Descriptors for every connection the fronts may hold.
std::size_t RaiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, 1u << 20));
}

// Standard error goes to the file, which only its owner may read: paths of
// requests are no secret, but a log is nobody else's business either. A
// device or a pipe ("/dev/null", a log collector's FIFO) keeps its mode: it
// is shared, and closing it would break everyone else who writes to it.
bool RedirectLog(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat info{};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const bool ok = (!regular || ::fchmod(fd, 0600) == 0) && ::dup2(fd, STDERR_FILENO) >= 0;
    ::close(fd);
    return ok;
}

void WarnIfOthersCanRead(const std::string& path)
{
    struct stat info{};
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        Log(LogLevel::Warning, "warning: others can read or change the application key file " + path + " (chmod 600 it)");
}

struct Listener {
    RequestRouter router;
    std::unique_ptr<ConnectionFront> front;
    int port = -1;
};

bool StartListener(Listener& listener, const std::string& endpoint, ServiceHandlers& handlers, SSL_CTX* tls,
                   const FrontLimits& limits)
{
    const bool secure = tls != nullptr;
    handlers.Install(listener.router, secure);
    listener.router.set_keep_alive_max_count(static_cast<std::size_t>(limits.keepAliveRequests));
    FrontHandlers front;
    front.bodyLimit = [&handlers](const std::string& method, const std::string& path) {
        return handlers.BodyLimit(method, path);
    };
    front.quick = [&handlers](const std::string& method, const std::string& path) {
        return handlers.IsQuick(method, path);
    };
    front.answer = [&listener](httplib::Stream& stream, bool closeAfter, bool& closed) {
        listener.router.Answer(stream, closeAfter, closed);
    };
    front.refusal = [&handlers, secure](int status, const std::string& method, const std::string& path,
                                        const std::string& client) {
        return handlers.Refusal(secure, status, method, path, client);
    };
    front.capRefused = [&handlers] { handlers.CapRefused(); };
    listener.front = std::make_unique<ConnectionFront>(limits, std::move(front), tls);
    std::string host;
    int port = 0;
    if (!ParseEndpoint(endpoint, host, port)) {
        StartupError("bad address %s (want host:port)", endpoint.c_str());
        return false;
    }
    listener.port = listener.front->Bind(host, port);
    if (listener.port < 0) {
        const int error = errno;
        StartupError("cannot listen on %s: %s", endpoint.c_str(),
                     error == EADDRINUSE ? "the port is in use (is another instance running?)"
                     : error == EACCES   ? "permission denied (ports below 1024 need CAP_NET_BIND_SERVICE)"
                                         : std::strerror(error));
        return false;
    }
    return true;
}

// Every thread started after this inherits the mask, so these signals reach
// only the main thread's wait.
void BlockSignals(sigset_t& signals)
{
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

// The handlers' settings: the application key from its file, the rest as
// given. False (with the reason on standard error) when the key is unreadable.
bool MakeServiceConfig(const ServeOptions& options, ServiceConfig& config)
{
    if (!options.appKeyFile.empty() && !ReadAppKey(options.appKeyFile, config.appKey)) {
        StartupError("cannot read the application key file %s", options.appKeyFile.c_str());
        return false;
    }
    if (!options.appKeyFile.empty())
        WarnIfOthersCanRead(options.appKeyFile);
    config.sessionTtl = options.sessionTtl;
    config.noticePath = options.noticePath;
    config.patchDir = options.patchDir;
    config.maxBody = options.maxBody;
    config.signInThrottle.baseDelay = std::chrono::milliseconds(options.signInDelayMs);
    config.answerCodes = options.answerCodes;
    config.refusePlainSessions = options.refusePlainSessions;
    config.unknownInstallsIn = options.unknownInstallsIn;
    config.offerFlushSeconds = options.offerFlushSeconds;
    return true;
}

// The statement key, unless the service was told to sign nothing. False with
// the reason on standard error; summary gets what the start line says of it.
bool TakeStatementKey(const ServeOptions& options, ServiceConfig& config, std::string& summary)
{
    if (options.noStatements) {
        summary = "answers unsigned (--no-statements)";
        return true;
    }
    if (options.statementKeyPath.empty() || options.statementCertificatePath.empty()) {
        std::fprintf(stderr, "veltra-service: give --statement-key and --statement-certificate "
                             "(or --no-statements to answer unsigned)\n");
        return false;
    }
    const StatementKeyFiles files{options.statementKeyPath, options.statementCertificatePath, options.allowExpiring};
    return LoadStatementSigner(files, static_cast<std::int64_t>(std::time(nullptr)), config.statementSigner, summary);
}

// The connection fronts' limits. False (with the reason on standard error)
// when the buffer budget cannot hold one largest request.
bool MakeFrontLimits(const ServeOptions& options, FrontLimits& limits)
{
    limits.headDeadline = std::chrono::milliseconds(options.headDeadlineMs);
    limits.bodyIdle = limits.headDeadline;
    limits.keepAliveIdle = std::min(limits.headDeadline, limits.keepAliveIdle);
    limits.connectionsPerAddress = static_cast<std::size_t>(options.connectionsPerAddress);
    limits.workers = options.threads;
    for (const std::string& text : options.proxyProtocolFrom) {
        AddressRange range;
        if (!ParseAddressRange(text, range)) {
            StartupError("--proxy-protocol-from %s is not an address or network", text.c_str());
            return false;
        }
        limits.proxyFrom.push_back(range);
    }
    limits.quickWorkers = options.quickThreads;
    // One budget for both listeners. It must hold the largest request.
    const std::uint64_t largestRequest = options.maxBody + kMaxHeadBytes;
    std::uint64_t budget = options.maxBufferedBytes;
    if (budget == 0)
        budget = std::max(DefaultRequestBudget(), largestRequest);
    if (budget < largestRequest) {
        StartupError("--max-buffered-bytes %llu cannot hold one upload of --max-body %zu",
                     static_cast<unsigned long long>(budget), options.maxBody);
        return false;
    }
    limits.budget = std::make_shared<RequestBudget>(budget);
    // Half the descriptors for each listener, less a few for files and the
    // database.
    const std::size_t descriptors = RaiseDescriptorLimit();
    limits.connections = std::min<std::size_t>(limits.connections, descriptors > 128 ? (descriptors - 64) / 2 : 32);
    return true;
}

using TlsContext = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

// Binds the listeners the options name (HTTPS with its certificate), writes
// the port file and starts them. False (with the reason on standard error)
// at the first failure.
bool StartListeners(const ServeOptions& options, ServiceHandlers& handlers, const FrontLimits& limits,
                    Listener& http, Listener& https, TlsContext& tls)
{
    if (!options.httpEndpoint.empty() && !StartListener(http, options.httpEndpoint, handlers, nullptr, limits))
        return false;
    if (!options.httpsEndpoint.empty()) {
        tls.reset(MakeServerTlsContext(options.certPath, options.keyPath));
        if (!tls) {
            StartupError("cannot load the certificate %s or key %s",
                         options.certPath.c_str(), options.keyPath.c_str());
            return false;
        }
        if (!StartListener(https, options.httpsEndpoint, handlers, tls.get(), limits))
            return false;
    }
    for (Listener* listener : {&http, &https}) {
        if (listener->front && !listener->front->Start()) {
            StartupError("cannot start the listener on port %d", listener->port);
            return false;
        }
    }
    return true;
}

// Everything one running instance holds, in the order it is built and the
// reverse order it is taken down.
struct Instance {
    explicit Instance(const ServeOptions& given) : options(given), health(store) {}
    const ServeOptions& options;
    ServiceMetrics metrics;
    ServiceStore store;
    InstanceHealth health;
    std::unique_ptr<ServiceHandlers> handlers;
    // The listeners use the TLS contexts until they stop, so they outlive
    // them; a reload adds one.
    std::vector<TlsContext> tls;
    Listener http;
    Listener https;
    std::unique_ptr<AdminListener> admin;
    int adminPort = -1;
    std::string statements; // how the version answers are signed, for the start line
};

void RecordCertificateExpiry(Instance& instance)
{
    std::int64_t notAfter = 0;
    if (!instance.options.certPath.empty() && CertificateNotAfter(instance.options.certPath, notAfter))
        instance.metrics.SetCertificateExpiry(instance.options.certPath, notAfter);
}

bool StartAdmin(Instance& instance)
{
    if (instance.options.adminEndpoint.empty())
        return true;
    std::string host;
    int port = 0;
    if (!ParseEndpoint(instance.options.adminEndpoint, host, port))
        return false;
    instance.admin = std::make_unique<AdminListener>(instance.health, instance.metrics);
    instance.adminPort = instance.admin->Bind(host, port);
    if (instance.adminPort < 0 || !instance.admin->Start()) {
        StartupError("cannot listen on the admin address %s: %s",
                     instance.options.adminEndpoint.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

// SIGHUP: the certificate and key, the application key, the statement key
// with its certificate and the log file are read again (the notice page is read on every request). What cannot be
// read keeps its old value, with an error in the log.
void Reload(Instance& instance)
{
    const ServeOptions& options = instance.options;
    if (!options.logPath.empty()) {
        LogWriter::Instance().Flush();
        if (!RedirectLog(options.logPath))
            Log(LogLevel::Error, "cannot reopen the log " + options.logPath);
    }
    std::string failed;
    if (instance.https.front) {
        TlsContext fresh(MakeServerTlsContext(options.certPath, options.keyPath), SSL_CTX_free);
        if (fresh) {
            instance.https.front->ReplaceTls(fresh.get());
            instance.tls.push_back(std::move(fresh));
            RecordCertificateExpiry(instance);
        } else {
            failed += " certificate";
        }
    }
    std::string key;
    if (!options.appKeyFile.empty()) {
        if (ReadAppKey(options.appKeyFile, key))
            instance.handlers->ReplaceAppKey(key);
        else
            failed += " application-key";
    }
    if (!options.noStatements) {
        ServiceConfig fresh;
        std::string summary;
        if (TakeStatementKey(options, fresh, summary)) {
            instance.handlers->ReplaceStatementSigner(fresh.statementSigner);
            Log(LogLevel::Info, "reloaded the statement key: " + summary);
        } else {
            failed += " statement-key";
        }
    }
    if (failed.empty())
        Log(LogLevel::Info, "reloaded the certificate, the application key and the log");
    else
        Log(LogLevel::Error, "reload: cannot read (kept the old):" + failed);
}

bool ListenersRunning(Instance& instance)
{
    return (!instance.http.front || instance.http.front->Running()) &&
           (!instance.https.front || instance.https.front->Running());
}

// Tells the service manager the loops still go round.
void PingWatchdog(Instance& instance)
{
    const auto stale = std::chrono::steady_clock::now() - std::chrono::seconds(5);
    for (Listener* listener : {&instance.http, &instance.https}) {
        if (listener->front && listener->front->LastHeartbeat() < stale)
            return;
    }
    NotifyServiceManager("WATCHDOG=1");
}

// Until SIGTERM or SIGINT (0) or a listener dying (1); SIGHUP reloads.
int WaitForStopSignal(Instance& instance, const sigset_t& signals)
{
    const bool watchdog = WatchdogInterval().count() > 0;
    const timespec tick{0, 200 * 1000 * 1000};
    for (;;) {
        const int signal = sigtimedwait(&signals, nullptr, &tick);
        if (signal == SIGHUP) {
            Reload(instance);
        } else if (signal == SIGTERM || signal == SIGINT) {
            Log(LogLevel::Info, "stopping (signal " + std::to_string(signal) + ")");
            return 0;
        }
        if (!ListenersRunning(instance)) {
            Log(LogLevel::Error, "a listener stopped unexpectedly");
            return 1;
        }
        if (watchdog)
            PingWatchdog(instance);
    }
}

// The way down: the balancer's check fails at once, every reply closes its
// connection while the balancer notices, then the requests in flight finish.
void DrainAndStop(Instance& instance, const sigset_t& signals, bool drain)
{
    NotifyServiceManager("STOPPING=1");
    instance.health.Drain();
    for (Listener* listener : {&instance.http, &instance.https}) {
        if (listener->front)
            listener->front->Drain();
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(drain ? instance.options.drainSeconds : 0);
    const timespec tick{0, 100 * 1000 * 1000};
    // A second SIGTERM or SIGINT ends the wait early.
    while (std::chrono::steady_clock::now() < end) {
        const int signal = sigtimedwait(&signals, nullptr, &tick);
        if (signal == SIGTERM || signal == SIGINT)
            break;
    }
    for (Listener* listener : {&instance.http, &instance.https}) {
        if (listener->front)
            listener->front->Stop();
    }
    if (instance.admin)
        instance.admin->Stop();
}

// The --db location with the password of db-password-file added as a URI
// parameter, so it never stands in the process list.
bool DatabaseLocation(const ServeOptions& options, std::string& location)
{
    location = options.dbPath;
    if (options.dbPasswordFile.empty())
        return true;
    std::string password;
    if (!IsPostgresLocation(location) || !ReadAppKey(options.dbPasswordFile, password)) {
        StartupError("cannot use the database password file %s%s",
                     options.dbPasswordFile.c_str(), IsPostgresLocation(location) ? "" : " (SQLite has none)");
        return false;
    }
    std::string encoded;
    for (unsigned char c : password) {
        static const char digits[] = "0123456789ABCDEF";
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += digits[c >> 4];
            encoded += digits[c & 15];
        }
    }
    location += (location.find('?') == std::string::npos ? "?password=" : "&password=") + encoded;
    return true;
}

// Opens the store, builds the handlers and starts every listener; false
// (with the reason on standard error) at the first failure.
int StartInstance(Instance& instance)
{
    const ServeOptions& options = instance.options;
    ServiceConfig config;
    if (!MakeServiceConfig(options, config) || !TakeStatementKey(options, config, instance.statements))
        return 1;
    config.metrics = &instance.metrics;
    std::string location;
    if (!DatabaseLocation(options, location))
        return 1;
    if (!instance.store.OpenCurrent(location)) {
        StartupError("cannot open the database: %s", instance.store.LastError().c_str());
        return 1;
    }
    instance.store.OnFailure([&instance](const char* what, const std::string& reason) {
        instance.health.StorageFailed(what, reason);
    });
    instance.handlers = std::make_unique<ServiceHandlers>(instance.store, config);
    FrontLimits limits;
    if (!MakeFrontLimits(options, limits))
        return 2;
    instance.tls.emplace_back(nullptr, SSL_CTX_free);
    // Said before the listeners answer, so it comes ahead of any request's line.
    if (!options.httpEndpoint.empty())
        Log(LogLevel::Info, std::string("save calls over plain HTTP (older launchers) are ") +
                                (options.refusePlainSessions ? "refused" : "answered and counted"));
    if (!StartListeners(options, *instance.handlers, limits, instance.http, instance.https, instance.tls.back()) ||
        !StartAdmin(instance))
        return 1;
    if (!options.portFile.empty() &&
        !WritePortFile(options.portFile, instance.http.port, instance.https.port, instance.adminPort)) {
        StartupError("cannot write %s", options.portFile.c_str());
        return 1;
    }
    RecordCertificateExpiry(instance);
    return 0;
}

} // namespace

int Serve(const ServeOptions& options)
{
    if (options.httpEndpoint.empty() && options.httpsEndpoint.empty()) {
        StartupError("give --http and/or --https");
        return 2;
    }
    sigset_t signals;
    BlockSignals(signals);
    if (!options.logPath.empty() && !RedirectLog(options.logPath)) {
        StartupError("cannot write the log %s", options.logPath.c_str());
        return 1;
    }
    Instance instance(options);
    if (const int failed = StartInstance(instance))
        return failed;
    Log(LogLevel::Info, "listening http=" + std::to_string(instance.http.port) +
                            " https=" + std::to_string(instance.https.port) +
                            " admin=" + std::to_string(instance.adminPort) + "; " + instance.statements);
    LogWriter::Instance().Start();
    instance.health.Start();
    NotifyServiceManager("READY=1\nSTATUS=listening");
    const int exitCode = WaitForStopSignal(instance, signals);
    DrainAndStop(instance, signals, exitCode == 0);
    if (instance.http.front)
        Log(LogLevel::Info, std::to_string(instance.handlers->PlainSessionRequests()) +
                                " save call(s) came over plain HTTP");
    LogWriter::Instance().Stop();
    return exitCode;
}
