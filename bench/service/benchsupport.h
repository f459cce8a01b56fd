#pragma once
// What the service benchmarks share: the service's peak memory, a load of
// keep-alive clients sending GET requests, and the rate and percentiles of
// a set of client threads' requests (the sign-in document they send is the
// tests' one, tests/servicefixture/signindocument.h).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "tests/servicefixture/signindocument.h"

namespace service_bench {

using Clock = std::chrono::steady_clock;

// Peak resident memory of a process in MiB (VmHWM).
inline double PeakMiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0;
}

inline double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The p-quantile of sorted values; 0 when there are none.
inline double Percentile(const std::vector<double>& sorted, double p)
{
    return sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * sorted.size()))];
}

// Every client's latencies in one sorted list.
inline std::vector<double> SortedLatencies(const std::vector<std::vector<double>>& latencies)
{
    std::vector<double> all;
    for (const auto& perClient : latencies)
        all.insert(all.end(), perClient.begin(), perClient.end());
    std::sort(all.begin(), all.end());
    return all;
}

// What a load of clients came to.
struct LoadResult {
    std::vector<double> latencies; // milliseconds, sorted
    long failures = 0;             // no answer, or not 200
    double seconds = 0;            // from the start until the last client ended
};

// A load: `clients` threads, each on its own keep-alive connection to
// host:port, each sending GET path(client, i) for i = 0 .. requestsPerClient-1
// or until timeLimit has passed since the start, whichever comes first.
struct GetLoad {
    std::string host;
    int port = 0;
    int clients = 1;
    int requestsPerClient = 1;
    Clock::duration timeLimit = Clock::duration::max();
    std::function<std::string(int client, int request)> path;
};

inline LoadResult RunGetLoad(const GetLoad& load)
{
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(load.clients));
    std::atomic<long> failures{0};
    const auto start = Clock::now();
    const auto deadline = load.timeLimit == Clock::duration::max() ? Clock::time_point::max() : start + load.timeLimit;
    std::vector<std::thread> threads;
    for (int c = 0; c < load.clients; ++c) {
        threads.emplace_back([&, c] {
            httplib::Client client(load.host, load.port);
            client.set_keep_alive(true);
            std::vector<double>& mine = latencies[static_cast<std::size_t>(c)];
            mine.reserve(static_cast<std::size_t>(load.requestsPerClient));
            for (int i = 0; i < load.requestsPerClient && Clock::now() < deadline; ++i) {
                const std::string path = load.path(c, i);
                const auto sent = Clock::now();
                const auto res = client.Get(path.c_str());
                const auto took = Clock::now() - sent;
                if (!res || res->status != 200)
                    ++failures;
                mine.push_back(Milliseconds(took));
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    LoadResult result;
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.latencies = SortedLatencies(latencies);
    result.failures = failures.load();
    return result;
}

// Joins the client threads and reports their requests per second and p99
// as `<name>_per_s` and `<name>_p99_ms`.
inline void ReportRate(benchmark::State& state, const std::string& name, std::vector<std::thread>& clients,
                       const std::vector<std::vector<double>>& latencies, Clock::time_point start)
{
    for (std::thread& t : clients)
        t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::vector<double> all = SortedLatencies(latencies);
    state.counters[name + "_per_s"] = static_cast<double>(all.size()) / seconds;
    state.counters[name + "_p99_ms"] = Percentile(all, 0.99);
}

// The same for a load's result.
inline void ReportRate(benchmark::State& state, const std::string& name, const LoadResult& result)
{
    state.counters[name + "_per_s"] = static_cast<double>(result.latencies.size()) / result.seconds;
    state.counters[name + "_p99_ms"] = Percentile(result.latencies, 0.99);
}

} // namespace service_bench
