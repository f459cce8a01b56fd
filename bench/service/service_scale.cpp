// The reference service side by side on its three deployments, in one run:
// SQLite with one instance, PostgreSQL with one instance, and PostgreSQL with
// two instances behind HAProxy (TCP mode, round robin). For each: version
// checks per second and their p99 (8 keep-alive clients), sign-ins per
// second and their p99 (4 clients, a fresh TLS connection each, as the
// launcher makes), save upload and download MiB/s (1 MiB packages, one
// client), and the peak memory of each instance. The benchmark starts its own
// PostgreSQL server (scripts/service-postgres.sh) and HAProxy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include <httplib.h>
#include <wx/init.h>

#include "bench/service/benchsupport.h"
#include "common/servicedocument.h"
#include "service/passwords.h"
#include "tests/servicefixture/referenceservice.h"

namespace {

using service_bench::Clock;
using service_bench::Milliseconds;

const char* const kVersionPath = "/products/12/patches/next.mpac?md5=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr int kVersionClients = 8;
// No time limit goes with this count, so a run sends all 8 * 2000 = 16000 checks.
constexpr int kChecksPerClient = 2000;
// Also the number of users Deploy creates, since client c signs in as user c.
constexpr int kSignInClients = 4;
constexpr int kSignInsPerClient = 10;
constexpr int kTransfers = 20;
constexpr std::size_t kPackageBytes = 1u << 20;
const std::string kStateFolder = "/tmp/veltra-bench-postgres";

std::string Packed(RequestDocument& document)
{
    const std::vector<std::uint8_t> bytes = document.Pack();
    return std::string(bytes.begin(), bytes.end());
}

// One deployment: its instances and the address clients use.
struct Deployment {
    // The first instance is the one that gets the users and the patch, and whose database the
    // later ones share.
    std::vector<std::unique_ptr<ReferenceService>> instances;
    int httpPort = 0;
    int httpsPort = 0;
    // Stays -1 without a balancer. The destructor signals only positive values, because kill()
    // takes 0 and -1 as groups of processes.
    pid_t balancer = -1;
    std::string folder;

    ~Deployment()
    {
        // The balancer is told to stop before the instances it forwards to are destroyed.
        if (balancer > 0)
            ::kill(balancer, SIGTERM);
        instances.clear();
    }
    // Needs at least one instance; front() of an empty vector is undefined.
    ReferenceService& First() { return *instances.front(); }
};

// Writes an HAProxy configuration into the first instance's folder, starts HAProxy as a daemon and
// reads its process id back. It replaces the deployment's two ports with the balancer's, so the
// instances must already be running and their ports known.
bool StartBalancer(Deployment& deployment)
{
    const std::string config = deployment.First().Folder() + "/haproxy.cfg";
    const std::string pidFile = deployment.First().Folder() + "/haproxy.pid";
    // Derives a port pair from the process id, so that runs at the same time rarely collide:
    // process 4321 gets 28642 for HTTP and 28643 for HTTPS. The even step keeps neighbouring ids
    // from overlapping.
    deployment.httpPort = 28000 + static_cast<int>(::getpid() % 1000) * 2;
    deployment.httpsPort = deployment.httpPort + 1;
    std::ofstream out(config);
    out << "global\n  maxconn 4096\ndefaults\n  mode tcp\n  timeout connect 5s\n  timeout client 60s\n"
           "  timeout server 60s\n";
    // One section for each protocol. In TCP mode the TLS bytes pass through unopened, so each
    // instance does its own handshakes and their cost stays in the measurement.
    for (const char* kind : {"plain", "secure"}) {
        const bool secure = std::string(kind) == "secure";
        out << "listen " << kind << "\n  bind 127.0.0.1:" << (secure ? deployment.httpsPort : deployment.httpPort)
            << "\n  balance roundrobin\n";
        for (std::size_t i = 0; i < deployment.instances.size(); ++i) {
            const ReferenceService& instance = *deployment.instances[i];
            out << "  server s" << i << " 127.0.0.1:" << (secure ? instance.HttpsPort() : instance.HttpPort()) << "\n";
        }
    }
    // Flushes the file to disk before HAProxy reads it.
    out.close();
    // With -D the command returns once HAProxy is in the background; a nonzero status means it did
    // not start.
    if (std::system(("haproxy -f " + config + " -D -p " + pidFile).c_str()) != 0)
        return false;
    std::ifstream pid(pidFile);
    // A missing or unreadable number leaves a value that is not positive, which the return below
    // reports as failure.
    pid >> deployment.balancer;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return deployment.balancer > 0;
}

std::unique_ptr<Deployment> Deploy(StoreKind store, int instances)
{
    auto deployment = std::make_unique<Deployment>();
    ReferenceServiceOptions options;
    options.store = store;
    // Leaves room for the 1 MiB package and the fields packed around it.
    options.maxBodyBytes = 8u << 20;
    for (int i = 0; i < instances; ++i) {
        auto instance = std::make_unique<ReferenceService>(options);
        // Only the first instance is seeded, and before it starts; the others work on its
        // database.
        if (i == 0) {
            for (int u = 0; u < kSignInClients; ++u) {
                const std::string name = "user" + std::to_string(u);
                instance->AddUser(name + "@example.com", name, "bench-pass");
            }
            instance->PublishPatch("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "1.0.1",
                                   {"http://127.0.0.1/p.exe"});
        }
        // Returning here destroys the deployment, and with it the instances started so far.
        if (!instance->Start())
            return nullptr;
        deployment->instances.push_back(std::move(instance));
        // Takes effect from the next round of the loop, so a second instance opens the first one's
        // database.
        options.sharedDatabase = deployment->First().DatabasePath();
    }
    // Clients go straight to the single instance unless StartBalancer overwrites both ports.
    deployment->httpPort = deployment->First().HttpPort();
    deployment->httpsPort = deployment->First().HttpsPort();
    if (instances > 1 && !StartBalancer(*deployment))
        return nullptr;
    return deployment;
}

void VersionChecks(Deployment& deployment, benchmark::State& state)
{
    service_bench::GetLoad load;
    load.host = "127.0.0.1";
    load.port = deployment.httpPort;
    load.clients = kVersionClients;
    load.requestsPerClient = kChecksPerClient;
    load.path = [](int, int) { return std::string(kVersionPath); };
    const service_bench::LoadResult result = service_bench::RunGetLoad(load);
    service_bench::ReportRate(state, "checks", result);
    state.counters["check_failures"] = static_cast<double>(result.failures);
}

void SignIns(Deployment& deployment, benchmark::State& state, std::vector<std::string>& sessions)
{
    // Both vectors get their full size before any thread starts, and each thread touches only its
    // own element, so no lock is needed.
    std::vector<std::vector<double>> latencies(kSignInClients);
    sessions.assign(kSignInClients, std::string());
    std::atomic<long> failures{0};
    const ReferenceService& first = deployment.First();
    const auto start = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < kSignInClients; ++c) {
        clients.emplace_back([&, c] {
            const std::string email = "user" + std::to_string(c) + "@example.com";
            const httplib::MultipartFormDataItems form{{"data", SignInDocument(first.AppKey(), email, "bench-pass"), "", ""}};
            for (int i = 0; i < kSignInsPerClient; ++i) {
                // httplib connects on the first request, so a new client in each round puts the
                // TCP connect and the TLS handshake inside the timed Post.
                httplib::SSLClient client(first.TlsHost(), deployment.httpsPort);
                // Each instance of the fixture has a test CA of its own; the
                // handshake costs the service the same either way.
                client.enable_server_certificate_verification(false);
                const auto sent = Clock::now();
                const auto res = client.Post("/products/12/sign_in.mpac", form);
                latencies[c].push_back(Milliseconds(Clock::now() - sent));
                ReplyDocument reply;
                std::int32_t code = -1;
                if (res && reply.Parse(res->body.data(), res->body.size()))
                    reply.GetInt("return_code", code);
                // A sign-in counts as failed without code 0 or without a key. Each success
                // overwrites the last key, so the client's slot ends with its newest session.
                if (code != 0 || !reply.GetBytes("session_key", sessions[c]))
                    ++failures;
            }
        });
    }
    // This call joins the threads, so it has to come before failures is read and before the locals
    // they use go away. With 40 sign-ins the p99 is index 39, the slowest one.
    service_bench::ReportRate(state, "sign_ins", clients, latencies, start);
    state.counters["sign_in_failures"] = static_cast<double>(failures.load());
}

// Uploads one package repeatedly, then downloads it as often on the same connection. The session
// must be user0's, because the download path names that user.
void Transfers(Deployment& deployment, benchmark::State& state, const std::string& session)
{
    std::string package(kPackageBytes, '\0');
    // A fixed pattern that varies from byte to byte and is the same in every run: the product is
    // shifted, then cut to its low byte, so byte 0 is 0 and byte 1 is 187.
    for (std::size_t i = 0; i < package.size(); ++i)
        package[i] = static_cast<char>(i * 2654435761u >> 13);
    RequestDocument document;
    document.AddBytes("body", package.data(), package.size());
    // The digest covers the raw package, not the packed document around it.
    document.AddText("md5", wxString::FromUTF8(Md5Hex(package)));
    document.AddText("session_key", wxString::FromUTF8(session));
    const std::string upload = Packed(document);
    httplib::Client client("127.0.0.1", deployment.httpPort);
    client.set_keep_alive(true);
    long failures = 0;
    auto start = Clock::now();
    for (int i = 0; i < kTransfers; ++i) {
        const auto res = client.Post("/products/12/save_data/upload.mpac", upload, "application/x-msgpack");
        // Adds 1 for a failed transfer; the status is read only if there is an answer.
        failures += !res || res->status != 200;
    }
    const double up = std::chrono::duration<double>(Clock::now() - start).count();
    const std::string path = "/products/12/save_data/1/download.mpac?session_key=" + session + "&user_id=user0";
    start = Clock::now();
    for (int i = 0; i < kTransfers; ++i) {
        const auto res = client.Get(path);
        // The size is a lower bound, so a reply that carries more than the package still passes.
        failures += !res || res->status != 200 || res->body.size() < kPackageBytes;
    }
    const double down = std::chrono::duration<double>(Clock::now() - start).count();
    // 20 transfers of 1 MiB make 20 MiB in each direction.
    const double mib = double(kTransfers) * kPackageBytes / (1u << 20);
    state.counters["upload_MiB_per_s"] = mib / up;
    state.counters["download_MiB_per_s"] = mib / down;
    state.counters["transfer_failures"] = static_cast<double>(failures);
}

void BM_Deployment(benchmark::State& state)
{
    const StoreKind store = state.range(0) == 0 ? StoreKind::Sqlite : StoreKind::Postgres;
    const int instances = static_cast<int>(state.range(1));
    std::unique_ptr<Deployment> deployment = Deploy(store, instances);
    if (!deployment) {
        state.SkipWithError("the deployment did not start");
        return;
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        VersionChecks(*deployment, state);
        std::vector<std::string> sessions;
        // Runs before the transfers because it fills the sessions they need; client 0's key
        // belongs to user0.
        SignIns(*deployment, state, sessions);
        Transfers(*deployment, state, sessions[0]);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    // Read after the load while the instances still run, since the figure comes from the live
    // process's /proc entry.
    for (std::size_t i = 0; i < deployment->instances.size(); ++i)
        state.counters["peak_MiB_instance" + std::to_string(i + 1)] =
            service_bench::PeakMiB(deployment->instances[i]->Pid());
}
// Three rows: SQLite with one instance, then PostgreSQL with one and with two.
BENCHMARK(BM_Deployment)->ArgNames({"postgres", "instances"})->Args({0, 1})->Args({1, 1})->Args({1, 2})
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    wxInitializer toolkit;
    const std::string script = std::string(VELTRA_SOURCE_DIR) + "/scripts/service-postgres.sh";
    // The database server must be up before any deployment starts, so a failure ends the program
    // before a benchmark runs.
    if (std::system((script + " start " + kStateFolder + " >/dev/null").c_str()) != 0)
        return 1;
    ::setenv("VELTRA_TEST_POSTGRES_STATE", kStateFolder.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Each benchmark run has destroyed its deployment by now, so no instance is still using the
    // server.
    std::system((script + " stop " + kStateFolder).c_str());
    return 0;
}
