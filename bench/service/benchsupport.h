#pragma once
// What the service benchmarks share: the service's peak memory and the
// rate and p99 of a set of client threads' requests.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include <benchmark/benchmark.h>

namespace service_bench {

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

// Joins the client threads and reports their requests per second and p99
// as `<name>_per_s` and `<name>_p99_ms`.
inline void ReportRate(benchmark::State& state, const std::string& name, std::vector<std::thread>& clients,
                       const std::vector<std::vector<double>>& latencies, std::chrono::steady_clock::time_point start)
{
    for (std::thread& t : clients)
        t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<double> all;
    for (const auto& perClient : latencies)
        all.insert(all.end(), perClient.begin(), perClient.end());
    std::sort(all.begin(), all.end());
    state.counters[name + "_per_s"] = static_cast<double>(all.size()) / seconds;
    state.counters[name + "_p99_ms"] =
        all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<std::size_t>(0.99 * all.size()))];
}

} // namespace service_bench
