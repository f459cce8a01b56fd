#include "service/server.h"

#include <chrono>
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
#include "service/commandline.h"
#include "service/connectionfront.h"
#include "service/servertls.h"
#include "service/signedanswers.h"
#include "service/handlers.h"
#include "service/requestbudget.h"
#include "service/requestframe.h"
#include "service/store.h"

namespace {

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
bool WritePortFile(const std::string& path, int httpPort, int httpsPort)
{
    std::string content;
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
        std::fprintf(stderr, "veltra-service: warning: others can read or change the application key file %s "
                             "(chmod 600 it)\n", path.c_str());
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
    front.refusal = [&handlers, secure](int status, const std::string& method, const std::string& path) {
        return handlers.Refusal(secure, status, method, path);
    };
    listener.front = std::make_unique<ConnectionFront>(limits, std::move(front), tls);
    std::string host;
    int port = 0;
    if (!ParseEndpoint(endpoint, host, port)) {
        std::fprintf(stderr, "veltra-service: bad address %s (want host:port)\n", endpoint.c_str());
        return false;
    }
    listener.port = listener.front->Bind(host, port);
    if (listener.port < 0) {
        std::fprintf(stderr, "veltra-service: cannot listen on %s\n", endpoint.c_str());
        return false;
    }
    return true;
}

// Every thread started after this inherits the mask, so the stop signals
// reach only the wait of WaitForStop.
void BlockStopSignals(sigset_t& stopSignals)
{
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

// The handlers' settings: the application key from its file, the rest as
// given. False (with the reason on standard error) when the key is unreadable.
bool MakeServiceConfig(const ServeOptions& options, ServiceConfig& config)
{
    if (!options.appKeyFile.empty() && !ReadAppKey(options.appKeyFile, config.appKey)) {
        std::fprintf(stderr, "veltra-service: cannot read the application key file %s\n", options.appKeyFile.c_str());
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
    limits.quickWorkers = options.quickThreads;
    // One budget for both listeners. It must hold the largest request.
    const std::uint64_t largestRequest = options.maxBody + kMaxHeadBytes;
    std::uint64_t budget = options.maxBufferedBytes;
    if (budget == 0)
        budget = std::max(DefaultRequestBudget(), largestRequest);
    if (budget < largestRequest) {
        std::fprintf(stderr, "veltra-service: --max-buffered-bytes %llu cannot hold one upload of --max-body %zu\n",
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
            std::fprintf(stderr, "veltra-service: cannot load the certificate %s or key %s\n",
                         options.certPath.c_str(), options.keyPath.c_str());
            return false;
        }
        if (!StartListener(https, options.httpsEndpoint, handlers, tls.get(), limits))
            return false;
    }
    if (!options.portFile.empty() && !WritePortFile(options.portFile, http.port, https.port)) {
        std::fprintf(stderr, "veltra-service: cannot write %s\n", options.portFile.c_str());
        return false;
    }
    for (Listener* listener : {&http, &https}) {
        if (listener->front && !listener->front->Start()) {
            std::fprintf(stderr, "veltra-service: cannot start the listener on port %d\n", listener->port);
            return false;
        }
    }
    return true;
}

// Waits for a stop signal; a listener that died on its own ends the wait
// too (exit code 1). The listeners are stopped either way.
int WaitForStop(const sigset_t& stopSignals, Listener& http, Listener& https)
{
    int exitCode = 0;
    const timespec tick{0, 200 * 1000 * 1000};
    for (;;) {
        const int signal = sigtimedwait(&stopSignals, nullptr, &tick);
        if (signal == SIGTERM || signal == SIGINT) {
            std::fprintf(stderr, "veltra-service: stopping (signal %d)\n", signal);
            break;
        }
        const bool down = (http.front && !http.front->Running()) || (https.front && !https.front->Running());
        if (down) {
            std::fprintf(stderr, "veltra-service: a listener stopped unexpectedly\n");
            exitCode = 1;
            break;
        }
    }
    for (Listener* listener : {&http, &https}) {
        if (listener->front)
            listener->front->Stop();
    }
    return exitCode;
}

} // namespace

int Serve(const ServeOptions& options)
{
    if (options.httpEndpoint.empty() && options.httpsEndpoint.empty()) {
        std::fprintf(stderr, "veltra-service: give --http and/or --https\n");
        return 2;
    }
    sigset_t stopSignals;
    BlockStopSignals(stopSignals);

    if (!options.logPath.empty() && !RedirectLog(options.logPath)) {
        std::fprintf(stderr, "veltra-service: cannot write the log %s\n", options.logPath.c_str());
        return 1;
    }
    ServiceConfig config;
    std::string statements;
    if (!MakeServiceConfig(options, config) || !TakeStatementKey(options, config, statements))
        return 1;
    ServiceStore store;
    if (!store.Open(options.dbPath)) {
        std::fprintf(stderr, "veltra-service: %s\n", store.LastError().c_str());
        return 1;
    }
    ServiceHandlers handlers(store, config);
    FrontLimits limits;
    if (!MakeFrontLimits(options, limits))
        return 2;

    // The listeners use the TLS context until they stop, so it outlives them.
    TlsContext tls(nullptr, SSL_CTX_free);
    Listener http;
    Listener https;
    if (!StartListeners(options, handlers, limits, http, https, tls))
        return 1;
    std::fprintf(stderr, "veltra-service: listening http=%d https=%d; %s\n", http.port, https.port,
                 statements.c_str());
    if (http.front)
        std::fprintf(stderr, "veltra-service: save calls over plain HTTP (older launchers) are %s\n",
                     options.refusePlainSessions ? "refused" : "answered and counted");
    const int exitCode = WaitForStop(stopSignals, http, https);
    if (http.front)
        std::fprintf(stderr, "veltra-service: %llu save call(s) came over plain HTTP\n",
                     static_cast<unsigned long long>(handlers.PlainSessionRequests()));
    return exitCode;
}
