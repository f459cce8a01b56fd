// The reference service while it is attacked, side by side with the same
// load in peace, on loopback and bounded in count and time:
//   - version checks per second and their p99, quiet and with 500 idle plus
//     40 dripping sockets open (one header byte every 2 s, reconnected when
//     the service drops them), and how long the first check takes once the
//     attack is in place;
//   - sign-ins per second, and the answer time for an unknown mail address
//     next to a known one with a wrong password;
//   - the service's peak memory while 64 MB of chunk-size zeros and of
//     trailer lines go to a 64 kB endpoint and 64 connections upload 64 MB
//     each at once;
//   - how long a guessing client needs for 100 wrong passwords, with the
//     throttle off and on. The throttle runs on a 1 ms base delay here so the
//     run stays short (it shows the refusals at work); for the default 1 s
//     base the waits the throttle imposes are added up from its schedule and
//     reported next to the measured checking time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <wx/init.h>

#include "bench/service/benchsupport.h"
#include "common/servicedocument.h"
#include "service/signinthrottle.h"
#include "tests/servicefixture/referenceservice.h"

namespace {

using service_bench::Clock;
using service_bench::Percentile;
using namespace std::chrono_literals;

const char* const kVersionPath = "/products/12/patches/next.mpac?md5=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr int kVersionClients = 8;
constexpr int kChecksPerClient = 500;
constexpr auto kLoadTimeLimit = 8s;
constexpr int kIdleSockets = 500;
constexpr int kDrippingSockets = 40;
constexpr int kSignIns = 40;
constexpr int kSignInClients = 4;
constexpr int kWrongPasswords = 100;
constexpr int kBenchDelayMs = 1;
constexpr int kDefaultDelayMs = 1000;

// The return code of one sign-in on the client's connection; -1 on failure.
int SignIn(httplib::SSLClient& client, const ReferenceService& service, const std::string& email,
           const std::string& password)
{
    const httplib::MultipartFormDataItems form{{"data", SignInDocument(service.AppKey(), email, password), "", ""}};
    const auto res = client.Post("/products/12/sign_in.mpac", form);
    ReplyDocument reply;
    std::int32_t code = -1;
    if (res && reply.Parse(res->body.data(), res->body.size()))
        reply.GetInt("return_code", code);
    return code;
}

std::unique_ptr<httplib::SSLClient> TlsClient(const ReferenceService& service)
{
    auto client = std::make_unique<httplib::SSLClient>(service.TlsHost(), service.HttpsPort());
    client->set_ca_cert_path(service.CaPath().c_str());
    client->set_read_timeout(60, 0);
    client->set_keep_alive(true);
    return client;
}

// The least time the throttle makes one guesser from one address wait
// before its failures-th failure: after each failure, the longer of the
// account's and the address's delays.
double ScheduledWaitSeconds(const ThrottleSettings& settings, int failures)
{
    auto delayAfter = [&settings](int count, int freeFailures) {
        const int excess = count - freeFailures;
        return excess > 0 ? double(settings.baseDelay.count()) * double(1LL << std::min(excess - 1, settings.maxDoublings))
                          : 0.0;
    };
    double milliseconds = 0;
    for (int n = 1; n < failures; ++n)
        milliseconds += std::max(delayAfter(n, settings.freeAccountFailures), delayAfter(n, settings.freeAddressFailures));
    return milliseconds / 1000.0;
}

std::unique_ptr<ReferenceService> StartService(int signInDelayMs)
{
    ReferenceServiceOptions options;
    options.serveArgs = {"--sign-in-delay-ms", std::to_string(signInDelayMs)};
    auto service = std::make_unique<ReferenceService>(options);
    for (int i = 0; i < kSignInClients; ++i)
        service->AddUser("user" + std::to_string(i) + "@example.com", "user" + std::to_string(i), "bench-pass");
    if (!service->Start())
        return nullptr;
    return service;
}

// An attacker's sockets: idle ones that never send, dripping ones that send
// a header byte every 2 s. Both come back when the service closes them.
class SlowSockets {
public:
    SlowSockets(int port) : m_port(port)
    {
        for (int i = 0; i < kIdleSockets; ++i)
            m_idle.push_back(Open(Source(i, 10)));
        for (int i = 0; i < kDrippingSockets; ++i)
            m_dripping.push_back(Open(Source(i, 40)));
        m_thread = std::thread([this] { Run(); });
    }

    ~SlowSockets()
    {
        m_stop = true;
        m_thread.join();
        for (int fd : m_idle)
            ::close(fd);
        for (int fd : m_dripping)
            ::close(fd);
    }

    long Reconnects() const { return m_reconnects; }

private:
    // Each socket from its own loopback address, so the per-address cap
    // does not come into play: the loop alone has to cope.
    static std::string Source(int index, int thirdByte)
    {
        return "127.0." + std::to_string(thirdByte + index / 250) + "." + std::to_string(1 + index % 250);
    }

    int Open(const std::string& source)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, source.c_str(), &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(static_cast<uint16_t>(m_port));
        inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
        m_sources[fd] = source;
        return fd;
    }

    // A socket the service closed reads as end of stream.
    bool Closed(int fd) const
    {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 0) <= 0)
            return false;
        char byte;
        return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
    }

    void Reopen(std::vector<int>& sockets)
    {
        for (int& fd : sockets) {
            if (!Closed(fd))
                continue;
            const std::string source = m_sources[fd];
            ::close(fd);
            m_sources.erase(fd);
            fd = Open(source);
            ++m_reconnects;
        }
    }

    void Run()
    {
        const std::string head = "GET /products/12/notice HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        std::size_t at = 0;
        auto nextDrip = Clock::now();
        while (!m_stop) {
            if (Clock::now() >= nextDrip) {
                for (int fd : m_dripping)
                    ::send(fd, &head[at % head.size()], 1, MSG_NOSIGNAL);
                ++at;
                nextDrip += 2s;
            }
            Reopen(m_idle);
            Reopen(m_dripping);
            std::this_thread::sleep_for(200ms);
        }
    }

    int m_port;
    std::vector<int> m_idle;
    std::vector<int> m_dripping;
    std::map<int, std::string> m_sources;
    std::atomic_bool m_stop{false};
    std::atomic_long m_reconnects{0};
    std::thread m_thread;
};

void BM_VersionChecks(benchmark::State& state)
{
    const bool attacked = state.range(0) != 0;
    auto service = StartService(kDefaultDelayMs);
    if (!service) {
        state.SkipWithError("the service did not start");
        return;
    }
    for (auto _ : state) {
        std::unique_ptr<SlowSockets> attack;
        double firstCheckMs = 0;
        if (attacked) {
            attack = std::make_unique<SlowSockets>(service->HttpPort());
            std::this_thread::sleep_for(500ms); // let the service take them all
            httplib::Client probe(service->Host(), service->HttpPort());
            const auto sent = Clock::now();
            const auto res = probe.Get(kVersionPath);
            firstCheckMs = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
            if (!res)
                firstCheckMs = -1;
        }
        service_bench::GetLoad load;
        load.host = service->Host();
        load.port = service->HttpPort();
        load.clients = kVersionClients;
        load.requestsPerClient = kChecksPerClient;
        load.timeLimit = kLoadTimeLimit;
        load.path = [](int, int) { return std::string(kVersionPath); };
        const service_bench::LoadResult result = service_bench::RunGetLoad(load);
        state.SetIterationTime(result.seconds);
        const std::vector<double>& all = result.latencies;
        state.counters["checks"] = static_cast<double>(all.size());
        state.counters["checks_per_s"] = static_cast<double>(all.size()) / result.seconds;
        state.counters["p50_ms"] = Percentile(all, 0.50);
        state.counters["p99_ms"] = Percentile(all, 0.99);
        state.counters["max_ms"] = all.empty() ? 0.0 : all.back();
        state.counters["failures"] = static_cast<double>(result.failures);
        if (attacked) {
            state.counters["first_check_ms"] = firstCheckMs;
            state.counters["attacker_reconnects"] = static_cast<double>(attack->Reconnects());
        }
    }
}
BENCHMARK(BM_VersionChecks)->ArgName("attacked")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_SignIns(benchmark::State& state)
{
    auto service = StartService(kDefaultDelayMs);
    if (!service) {
        state.SkipWithError("the service did not start");
        return;
    }
    for (auto _ : state) {
        std::atomic<long> failures{0};
        const auto start = Clock::now();
        std::vector<std::thread> clients;
        for (int c = 0; c < kSignInClients; ++c) {
            clients.emplace_back([&, c] {
                const std::string email = "user" + std::to_string(c) + "@example.com";
                for (int i = 0; i < kSignIns / kSignInClients; ++i) {
                    auto client = TlsClient(*service); // a fresh connection each, as the launcher makes
                    if (SignIn(*client, *service, email, "bench-pass") != 0)
                        ++failures;
                }
            });
        }
        for (std::thread& t : clients)
            t.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["sign_ins_per_s"] = kSignIns / seconds;
        state.counters["failures"] = static_cast<double>(failures.load());

        // One at a time on one connection: a known address with a wrong
        // password next to an unknown address.
        auto client = TlsClient(*service);
        std::vector<double> known;
        std::vector<double> unknown;
        for (int i = 0; i < 3; ++i) { // under the free failures of account and address
            for (bool isKnown : {true, false}) {
                const auto sent = Clock::now();
                SignIn(*client, *service, isKnown ? "user0@example.com" : "nobody" + std::to_string(i) + "@example.com",
                       "wrong");
                (isKnown ? known : unknown).push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
            }
        }
        std::sort(known.begin(), known.end());
        std::sort(unknown.begin(), unknown.end());
        state.counters["known_wrong_ms"] = Percentile(known, 0.5);
        state.counters["unknown_address_ms"] = Percentile(unknown, 0.5);
    }
}
BENCHMARK(BM_SignIns)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HundredWrongPasswords(benchmark::State& state)
{
    const bool throttled = state.range(0) != 0;
    auto service = StartService(throttled ? kBenchDelayMs : 0);
    if (!service) {
        state.SkipWithError("the service did not start");
        return;
    }
    for (auto _ : state) {
        auto client = TlsClient(*service);
        long refused = 0;
        int wrong = 0;
        double checking = 0; // seconds spent in attempts the service checked
        const auto start = Clock::now();
        while (wrong < kWrongPasswords && Clock::now() < start + 120s) {
            const auto sent = Clock::now();
            const int code = SignIn(*client, *service, "user0@example.com", "guess" + std::to_string(wrong));
            if (code == 4) {
                ++wrong;
                checking += std::chrono::duration<double>(Clock::now() - sent).count();
            } else {
                ++refused; // too many attempts: try again at once, as a guesser would
            }
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["wrong_passwords"] = wrong;
        state.counters["refused_attempts"] = static_cast<double>(refused);
        state.counters["seconds"] = seconds;
        state.counters["checking_seconds"] = checking;
        if (throttled) {
            ThrottleSettings defaults;
            defaults.baseDelay = std::chrono::milliseconds(kDefaultDelayMs);
            state.counters["delay_base_ms"] = kBenchDelayMs;
            state.counters["seconds_at_1s_base"] = checking + ScheduledWaitSeconds(defaults, kWrongPasswords);
        }
    }
}
BENCHMARK(BM_HundredWrongPasswords)->ArgName("throttled")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Sends `total` bytes of `piece` after `head` on a fresh connection, or until
// the service answers or closes; returns the status it answered (0: none).
int Flood(int port, const std::string& head, const std::string& piece, std::size_t total)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return 0;
    }
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    std::string block;
    while (block.size() < 256 * 1024)
        block += piece;
    for (std::size_t sent = 0; sent < total;) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 0) > 0)
            break; // an answer (or a close) came back before the end
        const ssize_t n = ::send(fd, block.data(), std::min(block.size(), total - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    char reply[64] = {};
    pollfd wait{fd, POLLIN, 0};
    int status = 0;
    if (::poll(&wait, 1, 10000) > 0 && ::recv(fd, reply, sizeof reply - 1, 0) > 12)
        status = std::atoi(reply + 9);
    ::close(fd);
    return status;
}

// What used to grow the service without end: 64 MB of zeros as a chunk size
// and 64 MB of trailer lines to a 64 kB endpoint, and 64 connections each
// uploading 64 MB at once. The framing counts against the limit (413 at
// once) and the request budget (the default, 256 MiB at most) refuses what
// does not fit (503). Reported: the answers and the service's peak memory
// after each phase.
void BM_MemoryUnderFraming(benchmark::State& state)
{
    ReferenceServiceOptions options;
    options.maxBodyBytes = 64u << 20; // the service's default
    options.threads = 32;
    options.https = false;
    ReferenceService service(options);
    if (!service.Start()) {
        state.SkipWithError("the service did not start");
        return;
    }
    constexpr std::size_t k64MB = 64u << 20;
    const std::string chunkedVersion = std::string("GET ") + kVersionPath +
                                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (auto _ : state) {
        const auto start = Clock::now();
        state.counters["peak_MiB_idle"] = service_bench::PeakMiB(service.Pid());
        state.counters["zeros_status"] = Flood(service.HttpPort(), chunkedVersion, "0", k64MB);
        state.counters["peak_MiB_after_zeros"] = service_bench::PeakMiB(service.Pid());
        state.counters["trailers_status"] =
            Flood(service.HttpPort(), chunkedVersion + "0\r\n", "X-Trailer: 1\r\n", k64MB);
        state.counters["peak_MiB_after_trailers"] = service_bench::PeakMiB(service.Pid());
        const std::string uploadHead = "POST /products/12/save_data/upload.mpac HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                       "Content-Type: application/x-msgpack\r\nContent-Length: " +
                                       std::to_string(k64MB) + "\r\n\r\n";
        std::atomic<int> answered{0};
        std::atomic<int> refused{0};
        std::vector<std::thread> uploads;
        for (int i = 0; i < 64; ++i) {
            uploads.emplace_back([&] {
                const int status = Flood(service.HttpPort(), uploadHead, "u", k64MB);
                (status == 503 ? refused : answered) += 1;
            });
        }
        for (std::thread& t : uploads)
            t.join();
        state.counters["uploads_answered"] = answered.load();
        state.counters["uploads_refused_503"] = refused.load();
        state.counters["peak_MiB_after_uploads"] = service_bench::PeakMiB(service.Pid());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_MemoryUnderFraming)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    wxInitializer toolkit;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
