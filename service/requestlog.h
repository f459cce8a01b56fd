#pragma once
// The service's log of requests, one line each on standard error: the scheme
// of the listener that took it, method, path, the query with its secrets
// hidden, status and time. Every byte outside printable ASCII is escaped, so
// a decoded line break or NUL cannot forge or cut a line.

#include <atomic>
#include <cstdint>
#include <string>

// The query of the request line (never the body's form fields) with the
// value of every parameter but the harmless ones hidden ("?md5=...&user_id=...
// &session_key=***"); empty when there is none.
std::string LoggableQuery(const std::string& target);

void LogRequest(const char* scheme, const std::string& method, const std::string& pathAndQuery, int status,
                long long ms);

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
