#include "service/requestlog.h"

#include <cstdio>

#include <httplib.h>

namespace {

// The path for the log: never the query or a form field (they carry
// passwords, keys and session keys), and every byte outside printable ASCII
// escaped, so a decoded line break or NUL cannot forge or cut a line.
std::string LoggablePath(const std::string& path)
{
    static const char digits[] = "0123456789abcdef";
    std::string line;
    line.reserve(path.size());
    for (unsigned char c : path) {
        if (c == '\\') {
            line += "\\\\";
        } else if (c < 0x20 || c >= 0x7f) {
            line += "\\x";
            line += digits[c >> 4];
            line += digits[c & 0x0f];
        } else {
            line += static_cast<char>(c);
        }
    }
    return line;
}

} // namespace

std::string LoggableQuery(const std::string& target)
{
    const std::size_t question = target.find('?');
    if (question == std::string::npos)
        return std::string();
    httplib::Params params;
    httplib::detail::parse_query_text(target.substr(question + 1), params);
    std::string query;
    char separator = '?';
    for (const auto& param : params) {
        const bool shown = param.first == "md5" || param.first == "user_id" || param.first == "nonce";
        query += separator + param.first + "=" + (shown ? param.second : std::string("***"));
        separator = '&';
    }
    return query;
}

void LogRequest(const char* scheme, const std::string& method, const std::string& pathAndQuery, int status,
                long long ms)
{
    std::fprintf(stderr, "veltra-service: %s %s %s %d %lldms\n", scheme, LoggablePath(method).c_str(),
                 LoggablePath(pathAndQuery).c_str(), status, ms);
}

std::uint64_t PlainSessionCounter::Count(const std::string& method, const std::string& path, bool refused)
{
    const std::uint64_t count = ++m_count;
    std::fprintf(stderr, "veltra-service: session key over plain HTTP (%llu so far): %s %s %s\n",
                 static_cast<unsigned long long>(count), LoggablePath(method).c_str(), LoggablePath(path).c_str(),
                 refused ? "refused" : "answered");
    return count;
}
