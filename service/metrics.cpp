/*
 * Keeps the service's counters and renders them as one page. CountRequest() and
 * SetCertificateExpiry() fill maps under m_lock, and Render() holds the same lock while it reads
 * them, so the map values on a page belong to one moment. The refusal and halt counters are
 * atomics and the store's figures come from Statistics(), so these may be slightly newer than the
 * maps. CertificateNotAfter() reads an expiry time from a PEM file in the form
 * SetCertificateExpiry() takes.
 */
#include "service/metrics.h"

#include <cstdio>
#include <memory>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "service/store.h"

namespace {

// Six significant digits: 0.0005 stays 0.0005, while 1234567 becomes 1.23457e+06, which the format
// also accepts. Counters go through std::to_string() instead and stay exact.
std::string Number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// A label value with the format's escapes (backslash, quote, line break).
std::string Label(const std::string& value)
{
    std::string out;
    for (char c : value) {
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

void Counter(std::string& page, const char* name, const char* help, std::uint64_t value)
{
    page += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " counter\n" + name + " " +
            std::to_string(value) + "\n";
}

void Gauge(std::string& page, const char* name, const char* help, double value)
{
    page += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n" + name + " " +
            Number(value) + "\n";
}

} // namespace

// Counts one request in the totals and in the latency of its route. Each new combination of route,
// status and return code adds an entry that is not removed again, so route should come from a
// fixed set of names and not from the path a client sent.
void ServiceMetrics::CountRequest(const char* route, int status, int returnCode, std::chrono::microseconds elapsed)
{
    const double seconds = static_cast<double>(elapsed.count()) / 1e6;
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_requests[std::make_tuple(std::string(route), status, returnCode)];
    Latency& latency = m_latency[route];
    for (std::size_t i = 0; i < kBuckets.size(); ++i) {
        // Only the first bucket that fits is counted; Render() adds them up. A request of 3 ms
        // goes to the 0.005 bucket alone, and one of 7 s to none of them, so it shows only in
        // count and sum.
        if (seconds <= kBuckets[i]) {
            ++latency.buckets[i];
            break;
        }
    }
    ++latency.count;
    latency.sum += seconds;
}

void ServiceMetrics::SetCertificateExpiry(const std::string& file, std::int64_t notAfter)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_certificates[file] = notAfter;
}

std::string ServiceMetrics::Render(std::int64_t now, bool ready, bool draining) const
{
    std::string page;
    page += "# HELP veltra_requests_total Requests answered, by route, HTTP status and return code.\n"
            "# TYPE veltra_requests_total counter\n";
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& entry : m_requests) {
        // Replies without a return code get an empty code label rather than the internal -1000.
        const int code = std::get<2>(entry.first);
        page += "veltra_requests_total{route=\"" + Label(std::get<0>(entry.first)) + "\",status=\"" +
                std::to_string(std::get<1>(entry.first)) + "\",code=\"" +
                (code == kNoReturnCode ? std::string() : std::to_string(code)) + "\"} " +
                std::to_string(entry.second) + "\n";
    }
    page += "# HELP veltra_request_duration_seconds Time from a complete request to its reply, by route.\n"
            "# TYPE veltra_request_duration_seconds histogram\n";
    for (const auto& entry : m_latency) {
        const std::string route = "route=\"" + Label(entry.first) + "\"";
        std::uint64_t cumulative = 0;
        for (std::size_t i = 0; i < kBuckets.size(); ++i) {
            // The format wants each bucket to hold all requests up to its bound: stored 2, 0, 3 is
            // printed as 2, 2, 5. The +Inf line uses count, which includes those slower than the
            // last bound.
            cumulative += entry.second.buckets[i];
            page += "veltra_request_duration_seconds_bucket{" + route + ",le=\"" + Number(kBuckets[i]) + "\"} " +
                    std::to_string(cumulative) + "\n";
        }
        page += "veltra_request_duration_seconds_bucket{" + route + ",le=\"+Inf\"} " +
                std::to_string(entry.second.count) + "\n";
        page += "veltra_request_duration_seconds_sum{" + route + "} " + Number(entry.second.sum) + "\n";
        page += "veltra_request_duration_seconds_count{" + route + "} " + std::to_string(entry.second.count) + "\n";
    }
    Counter(page, "veltra_sign_in_throttle_refusals_total", "Sign-ins refused with 8 before a password check.",
            throttleRefusals);
    Counter(page, "veltra_connection_cap_refusals_total", "Connections closed at once: their address held its share.",
            capRefusals);
    Counter(page, "veltra_release_automatic_halts_total",
            "Releases the service halted itself: too many installations failed them.", automaticHalts);
    const StoreStatistics& store = Statistics();
    Counter(page, "veltra_storage_failures_total", "Requests the database could not answer.", store.failures);
    Counter(page, "veltra_database_pool_waits_total", "Requests that waited for a pooled database connection.",
            store.poolWaits);
    Counter(page, "veltra_version_cache_hits_total", "Version checks answered from memory.", store.versionCacheHits);
    Gauge(page, "veltra_ready", "1 while the instance takes requests (what /readyz says).", ready ? 1 : 0);
    Gauge(page, "veltra_draining", "1 once the instance is on its way down.", draining ? 1 : 0);
    if (!m_certificates.empty()) {
        page += "# HELP veltra_certificate_days_left Days until the certificate expires.\n"
                "# TYPE veltra_certificate_days_left gauge\n";
        for (const auto& entry : m_certificates) {
            // Fractions are kept and an expired certificate goes below zero: 129600 seconds left
            // give 1.5, one day past the end gives -1.
            page += "veltra_certificate_days_left{file=\"" + Label(entry.first) + "\"} " +
                    Number(static_cast<double>(entry.second - now) / 86400.0) + "\n";
        }
    }
    return page;
}

bool CertificateNotAfter(const std::string& path, std::int64_t& notAfter)
{
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "r"), std::fclose);
    if (!file)
        return false;
    std::unique_ptr<X509, decltype(&X509_free)> certificate(PEM_read_X509(file.get(), nullptr, nullptr, nullptr),
                                                            X509_free);
    if (!certificate)
        return false;
    std::tm end{};
    if (ASN1_TIME_to_tm(X509_get0_notAfter(certificate.get()), &end) != 1)
        return false;
    // Certificate times are UTC, so timegm() converts them; mktime() would read them as local
    // time.
    notAfter = static_cast<std::int64_t>(timegm(&end));
    return true;
}
