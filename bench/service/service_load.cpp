// The reference service under a bounded loopback load: 50 concurrent clients,
// each on its own keep-alive connection, alternating version checks and
// save data lists. Each run stops after a fixed number of requests per
// client or a time limit, whichever comes first, and reports requests per
// second and latency percentiles.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include <httplib.h>
#include <wx/init.h>

#include "bench/service/benchsupport.h"
#include "common/servicedocument.h"
#include "tests/servicefixture/referenceservice.h"

namespace {

constexpr int kClients = 50;
constexpr int kRequestsPerClient = 200;
constexpr auto kTimeLimit = std::chrono::seconds(30);
const char* const kInstalledMd5 = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

// Signs the user in over TLS and returns the session key from the reply. The result is empty when
// there is no answer or the body does not parse, so callers test for an empty key rather than an
// error code.
std::string SessionKey(const ReferenceService& service, const std::string& email)
{
    httplib::SSLClient client(service.TlsHost(), service.HttpsPort());
    client.set_ca_cert_path(service.CaPath().c_str());
    const httplib::MultipartFormDataItems form{
        {"data", SignInDocument(service.AppKey(), email, "bench-pass"), "", ""}};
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
        // Gives 58 workers, so the 50 open load connections cannot occupy them all.
        options.threads = kClients + 8; // one worker per keep-alive client
        s.service = std::make_unique<ReferenceService>(options);
        const int users = 5;
        for (int i = 0; i < users; ++i)
            s.service->AddUser("user" + std::to_string(i) + "@example.com", "user" + std::to_string(i), "bench-pass");
        // The patch starts from the same MD5 that the version check sends, so the check asks about
        // a build that has a successor.
        s.service->PublishPatch(kInstalledMd5, "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "1.0.1", {"http://127.0.0.1/p.exe"});
        // The stopped service is returned with no sessions instead of being dropped, because the
        // benchmark still reads LastError() from it.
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
    // The order matters: sessions[0] is read only once the list is known to hold an entry.
    if (!shared.service->IsRunning() || shared.sessions.empty() || shared.sessions[0].second.empty()) {
        state.SkipWithError(("the service did not start: " + shared.service->LastError()).c_str());
        return;
    }
    const std::string versionPath = std::string("/products/12/patches/next.mpac?md5=") + kInstalledMd5;
    std::vector<std::string> listPaths;
    for (const auto& [user, key] : shared.sessions)
        listPaths.push_back("/products/12/save_data.mpac?session_key=" + key + "&user_id=" + user);
    service_bench::GetLoad load;
    load.host = shared.service->Host();
    load.port = shared.service->HttpPort();
    load.clients = kClients;
    load.requestsPerClient = kRequestsPerClient;
    load.timeLimit = kTimeLimit;
    // The 50 client threads call this at the same time. It only reads the captured strings, and
    // RunGetLoad joins its threads before returning, so the references stay valid.
    load.path = [&](int client, int request) {
        // Even requests check the version and odd ones list saves. With five users, client 7 takes
        // listPaths[2], so ten clients share each session.
        return request % 2 ? listPaths[static_cast<std::size_t>(client) % listPaths.size()] : versionPath;
    };
    for (auto _ : state) {
        const service_bench::LoadResult result = service_bench::RunGetLoad(load);
        state.SetIterationTime(result.seconds);
        const std::vector<double>& all = result.latencies;
        // Counters are assigned, not summed, so after three iterations the report shows the last
        // one's values.
        state.counters["requests"] = static_cast<double>(all.size());
        state.counters["req_per_s"] = static_cast<double>(all.size()) / result.seconds;
        state.counters["p50_ms"] = service_bench::Percentile(all, 0.50);
        // With all 10000 requests sent, this is the sorted value at index 9900.
        state.counters["p99_ms"] = service_bench::Percentile(all, 0.99);
        state.counters["max_ms"] = all.empty() ? 0.0 : all.back();
        state.counters["failures"] = static_cast<double>(result.failures);
    }
}
BENCHMARK(BM_VersionCheckAndSaveList)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    wxInitializer toolkit;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The shared service is a function static and would otherwise outlive main's locals. Resetting
    // it here ends it while the toolkit still exists.
    SharedService().service.reset();
    benchmark::Shutdown();
    return 0;
}
