// The reference service under a bounded loopback load: 50 concurrent clients,
// each on its own keep-alive connection, alternating version checks and
// save data lists. Each run stops after a fixed number of requests per
// client or a time limit, whichever comes first, and reports requests per
// second and latency percentiles.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <httplib.h>
#include <wx/init.h>

#include "common/servicedocument.h"
#include "tests/servicefixture/referenceservice.h"

namespace {

constexpr int kClients = 50;
constexpr int kRequestsPerClient = 200;
constexpr auto kTimeLimit = std::chrono::seconds(30);
const char* const kInstalledMd5 = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

std::string SignInDocument(const ReferenceService& service, const std::string& email)
{
    RequestDocument document;
    document.AddText("access_token", wxString::FromUTF8(service.AppKey()));
    document.AddText("machine_name", wxS("BENCH"));
    document.AddText("name", wxString::FromUTF8(email));
    document.AddText("password", wxS("bench-pass"));
    const std::vector<std::uint8_t> packed = document.Pack();
    return std::string(packed.begin(), packed.end());
}

std::string SessionKey(const ReferenceService& service, const std::string& email)
{
    httplib::SSLClient client(service.TlsHost(), service.HttpsPort());
    client.set_ca_cert_path(service.CaPath().c_str());
    const httplib::MultipartFormDataItems form{{"data", SignInDocument(service, email), "", ""}};
    const auto res = client.Post("/products/12/sign_in.mpac", form);
    ReplyDocument reply;
    std::string key;
    if (res && reply.Parse(res->body.data(), res->body.size()))
        reply.GetBytes("session_key", key);
    return key;
}

struct Service {
    std::unique_ptr<ReferenceService> service;
    std::vector<std::pair<std::string, std::string>> sessions; // user name, key
};

Service& SharedService()
{
    static Service shared = [] {
        Service s;
        ReferenceServiceOptions options;
        options.threads = kClients + 8; // one worker per keep-alive client
        s.service = std::make_unique<ReferenceService>(options);
        const int users = 5;
        for (int i = 0; i < users; ++i)
            s.service->AddUser("user" + std::to_string(i) + "@example.com", "user" + std::to_string(i), "bench-pass");
        s.service->PublishPatch(kInstalledMd5, "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "1.0.1", {"http://127.0.0.1/p.exe"});
        if (!s.service->Start())
            return s;
        for (int i = 0; i < users; ++i) {
            const std::string name = "user" + std::to_string(i);
            s.sessions.emplace_back(name, SessionKey(*s.service, name + "@example.com"));
        }
        return s;
    }();
    return shared;
}

void BM_VersionCheckAndSaveList(benchmark::State& state)
{
    Service& shared = SharedService();
    if (!shared.service->IsRunning() || shared.sessions.empty() || shared.sessions[0].second.empty()) {
        state.SkipWithError(("the service did not start: " + shared.service->LastError()).c_str());
        return;
    }
    for (auto _ : state) {
        std::vector<std::vector<double>> latencies(kClients);
        std::atomic<long> failures{0};
        const auto start = std::chrono::steady_clock::now();
        const auto deadline = start + kTimeLimit;
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&, c] {
                httplib::Client client(shared.service->Host(), shared.service->HttpPort());
                client.set_keep_alive(true);
                const auto& session = shared.sessions[static_cast<std::size_t>(c) % shared.sessions.size()];
                const std::string versionPath = std::string("/products/12/patches/next.mpac?md5=") + kInstalledMd5;
                const std::string listPath =
                    "/products/12/save_data.mpac?session_key=" + session.second + "&user_id=" + session.first;
                latencies[c].reserve(kRequestsPerClient);
                for (int i = 0; i < kRequestsPerClient && std::chrono::steady_clock::now() < deadline; ++i) {
                    const auto sent = std::chrono::steady_clock::now();
                    const auto res = client.Get((i % 2 ? listPath : versionPath).c_str());
                    const auto took = std::chrono::steady_clock::now() - sent;
                    if (!res || res->status != 200)
                        ++failures;
                    latencies[c].push_back(std::chrono::duration<double, std::milli>(took).count());
                }
            });
        }
        for (std::thread& t : clients)
            t.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);

        std::vector<double> all;
        for (const auto& perClient : latencies)
            all.insert(all.end(), perClient.begin(), perClient.end());
        std::sort(all.begin(), all.end());
        auto percentile = [&all](double p) {
            return all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<std::size_t>(p * all.size()))];
        };
        state.counters["requests"] = static_cast<double>(all.size());
        state.counters["req_per_s"] = static_cast<double>(all.size()) / seconds;
        state.counters["p50_ms"] = percentile(0.50);
        state.counters["p99_ms"] = percentile(0.99);
        state.counters["max_ms"] = all.empty() ? 0.0 : all.back();
        state.counters["failures"] = static_cast<double>(failures.load());
    }
}
BENCHMARK(BM_VersionCheckAndSaveList)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    wxInitializer toolkit;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    SharedService().service.reset();
    benchmark::Shutdown();
    return 0;
}
