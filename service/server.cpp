#include "service/server.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <thread>

#include <httplib.h>
#include <sys/socket.h>

#include "service/commandline.h"
#include "service/handlers.h"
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

// Written under a temporary name and renamed, so a reader never sees half.
bool WritePortFile(const std::string& path, int httpPort, int httpsPort)
{
    const std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::trunc);
        if (httpPort >= 0)
            file << "http=" << httpPort << "\n";
        if (httpsPort >= 0)
            file << "https=" << httpsPort << "\n";
        if (!file.flush())
            return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// cpp-httplib 0.11 listens with a backlog of 5: a burst of new connections
// beyond that waits for the client's SYN retry, a second or more. Listening
// again on the bound socket raises the backlog.
template <typename Base>
class Listener : public Base {
public:
    using Base::Base;
    bool WidenBacklog() { return ::listen(this->svr_sock_, SOMAXCONN) == 0; }
};
using HttpListener = Listener<httplib::Server>;
using HttpsListener = Listener<httplib::SSLServer>;

// Binds to the endpoint; returns the port or -1.
template <typename Server>
int Bind(Listener<Server>& server, const std::string& endpoint)
{
    std::string host;
    int port = 0;
    if (!ParseEndpoint(endpoint, host, port)) {
        std::fprintf(stderr, "veltra-service: bad address %s (want host:port)\n", endpoint.c_str());
        return -1;
    }
    if (port == 0)
        port = server.bind_to_any_port(host);
    else if (!server.bind_to_port(host, port))
        port = -1;
    if (port < 0)
        std::fprintf(stderr, "veltra-service: cannot listen on %s\n", endpoint.c_str());
    else if (!server.WidenBacklog())
        std::fprintf(stderr, "veltra-service: keeping the library's short listen backlog on %s\n", endpoint.c_str());
    return port;
}

void Configure(httplib::Server& server, ServiceHandlers& handlers, bool secure, int threads)
{
    server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
    server.set_keep_alive_max_count(1000);
    // Headers and body go out in separate writes; with Nagle's algorithm the
    // body would wait for the client's delayed ACK (about 40 ms a reply).
    server.set_tcp_nodelay(true);
    handlers.Install(server, secure);
}

} // namespace

int Serve(const ServeOptions& options)
{
    if (options.httpEndpoint.empty() && options.httpsEndpoint.empty()) {
        std::fprintf(stderr, "veltra-service: give --http and/or --https\n");
        return 2;
    }
    // Every thread started from here on inherits the mask, so the signals
    // reach only the wait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    ServiceConfig config;
    if (!options.appKeyFile.empty() && !ReadAppKey(options.appKeyFile, config.appKey)) {
        std::fprintf(stderr, "veltra-service: cannot read the application key file %s\n", options.appKeyFile.c_str());
        return 1;
    }
    config.sessionTtl = options.sessionTtl;
    config.noticePath = options.noticePath;
    config.patchDir = options.patchDir;
    config.maxBody = options.maxBody;
    config.answerCodes = options.answerCodes;

    ServiceStore store;
    if (!store.Open(options.dbPath)) {
        std::fprintf(stderr, "veltra-service: %s\n", store.LastError().c_str());
        return 1;
    }
    ServiceHandlers handlers(store, config);

    HttpListener http;
    std::unique_ptr<HttpsListener> https;
    int httpPort = -1;
    int httpsPort = -1;
    if (!options.httpEndpoint.empty()) {
        Configure(http, handlers, false, options.threads);
        if ((httpPort = Bind(http, options.httpEndpoint)) < 0)
            return 1;
    }
    if (!options.httpsEndpoint.empty()) {
        https = std::make_unique<HttpsListener>(options.certPath.c_str(), options.keyPath.c_str());
        if (!https->is_valid()) {
            std::fprintf(stderr, "veltra-service: cannot load the certificate %s or key %s\n",
                         options.certPath.c_str(), options.keyPath.c_str());
            return 1;
        }
        Configure(*https, handlers, true, options.threads);
        if ((httpsPort = Bind(*https, options.httpsEndpoint)) < 0)
            return 1;
    }
    if (!options.portFile.empty() && !WritePortFile(options.portFile, httpPort, httpsPort)) {
        std::fprintf(stderr, "veltra-service: cannot write %s\n", options.portFile.c_str());
        return 1;
    }
    std::fprintf(stderr, "veltra-service: listening http=%d https=%d\n", httpPort, httpsPort);

    std::thread httpThread;
    std::thread httpsThread;
    if (httpPort >= 0)
        httpThread = std::thread([&http] { http.listen_after_bind(); });
    if (httpsPort >= 0)
        httpsThread = std::thread([&https] { https->listen_after_bind(); });

    // The listeners report running only once their threads are inside the
    // accept loop; wait for that before watching them.
    for (int tries = 0; tries < 500; ++tries) {
        if ((!httpThread.joinable() || http.is_running()) && (!httpsThread.joinable() || https->is_running()))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // Wait for a stop signal; a listener that died on its own ends the wait too.
    int exitCode = 0;
    const timespec tick{0, 200 * 1000 * 1000};
    for (;;) {
        const int signal = sigtimedwait(&stopSignals, nullptr, &tick);
        if (signal == SIGTERM || signal == SIGINT) {
            std::fprintf(stderr, "veltra-service: stopping (signal %d)\n", signal);
            break;
        }
        const bool httpDown = httpThread.joinable() && !http.is_running();
        const bool httpsDown = httpsThread.joinable() && !https->is_running();
        if (httpDown || httpsDown) {
            std::fprintf(stderr, "veltra-service: a listener stopped unexpectedly\n");
            exitCode = 1;
            break;
        }
    }
    if (httpThread.joinable()) {
        http.stop();
        httpThread.join();
    }
    if (httpsThread.joinable()) {
        https->stop();
        httpsThread.join();
    }
    return exitCode;
}
