#pragma once
// What the service counts for the operator, read by Prometheus from the
// admin listener's /metrics in the text exposition format: requests by
// route, HTTP status and return code, their latency, refusals, the store's
// failures, pool waits and cache hits, and the days left on the
// certificates.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

class ServiceMetrics {
public:
    // returnCode: kNoReturnCode for replies without one (pages, files).
    static constexpr int kNoReturnCode = -1000;
    void CountRequest(const char* route, int status, int returnCode, std::chrono::microseconds elapsed);
    // A certificate's end of validity, seconds since 1970 (the file it came from names it).
    void SetCertificateExpiry(const std::string& file, std::int64_t notAfter);

    std::atomic<std::uint64_t> throttleRefusals{0};
    std::atomic<std::uint64_t> capRefusals{0};
    std::atomic<std::uint64_t> automaticHalts{0}; // releases halted by their failures

    // The page at `now` (seconds since 1970); ready and draining as the
    // health checks see them.
    std::string Render(std::int64_t now, bool ready, bool draining) const;

    // Upper bounds of the latency buckets, in seconds.
    static constexpr std::array<double, 12> kBuckets{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                    0.05,   0.1,   0.25,   0.5,   1.0,  5.0};

private:
    struct Latency {
        std::array<std::uint64_t, kBuckets.size()> buckets{};
        std::uint64_t count = 0;
        double sum = 0;
    };
    mutable std::mutex m_lock;
    std::map<std::tuple<std::string, int, int>, std::uint64_t> m_requests;
    std::map<std::string, Latency> m_latency;
    std::map<std::string, std::int64_t> m_certificates;
};

// The end of validity of the first certificate in a PEM file (seconds since
// 1970); false when there is none.
bool CertificateNotAfter(const std::string& path, std::int64_t& notAfter);
