#pragma once
// One line per request for the operator, key=value, with what the request
// asked shown safely: never a form field, and no query value but the
// harmless ones; every byte outside printable ASCII escaped, so a decoded
// line break cannot forge a line. The same record feeds the metrics.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

class ServiceMetrics;

struct RequestRecord {
    const char* scheme = "http";
    std::string method;
    std::string path;        // decoded, without the query
    std::string target;      // the request line's target, query included
    std::string client;      // the client's address (the balancer's header's, when it sent one)
    int status = 0;
    int returnCode;          // ServiceMetrics::kNoReturnCode for replies without one
    std::chrono::microseconds elapsed{0};
};

// The route's name for logs and metrics: "version_check", "sign_in", ...,
// "other" for paths no endpoint takes.
const char* RouteName(const std::string& path);

// Escapes what cannot stand in a log line (and '"', which quotes values).
std::string LoggablePath(const std::string& path);
// The target's query with every value but md5, user_id and nonce shown as "***".
std::string LoggableQuery(const std::string& target);

class RequestLog {
public:
    // metrics may be nullptr (nothing counted).
    explicit RequestLog(ServiceMetrics* metrics);
    void Record(const RequestRecord& record);

private:
    ServiceMetrics* m_metrics;
    std::string m_idPrefix; // random per process: ids of several instances do not collide
};

// Counts the requests with a session key that came over plain HTTP, from
// launchers older than the move of those requests to HTTPS, and logs each
// with the count so far, so an operator sees when none come any more.
class PlainSessionCounter {
public:
    // Any thread: counts and logs one such request; the count so far.
    std::uint64_t Count(const std::string& method, const std::string& path, bool refused);
    std::uint64_t Total() const { return m_count.load(); }

private:
    std::atomic<std::uint64_t> m_count{0};
};
