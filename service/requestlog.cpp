/*
 * Turns each request record into a metrics sample and one log line. Record names the route, counts
 * the request when metrics are present, then builds the line from the escaped client, method and
 * path and the masked query. The request number is one atomic for the whole process, so concurrent
 * calls get distinct ids without a lock here. The plain-HTTP counter writes its own warning lines
 * through the same escaping.
 */
#include "service/requestlog.h"

#include <atomic>
#include <cstdio>
#include <ctime>

#include <httplib.h>

#include "service/logwriter.h"
#include "service/metrics.h"
#include "service/passwords.h"

namespace {

std::atomic<std::uint64_t> g_requestNumber{0};

// UTC with milliseconds: 2027-01-04T19:40:00.123Z.
std::string TimeText()
{
    // Seconds and milliseconds come from one clock reading; two readings could straddle a second
    // and print a time almost a second off.
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    // gmtime_r fills the local struct, while gmtime would share one static buffer between threads.
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(milliseconds));
    return text;
}

} // namespace

// Returns string literals, so the pointer stays valid for good. Unmatched paths share one name,
// which keeps the set of route names fixed whatever clients ask for.
const char* RouteName(const std::string& path)
{
    static const struct {
        const char* path;
        const char* name;
    } kRoutes[] = {
        {"/products/12/patches/next.mpac", "version_check"}, {"/products/12/sign_in.mpac", "sign_in"},
        {"/products/12/save_data.mpac", "save_list"},        {"/products/12/save_data/1/download.mpac", "save_download"},
        {"/products/12/save_data/upload.mpac", "save_upload"}, {"/products/12/notice", "notice"},
        {"/products/12/session.mpac", "session_end"},
    };
    for (const auto& route : kRoutes) {
        if (path == route.path)
            return route.name;
    }
    return path.rfind("/patches/files/", 0) == 0 ? "patch_file" : "other";
}

std::string LoggablePath(const std::string& path)
{
    static const char digits[] = "0123456789abcdef";
    std::string line;
    line.reserve(path.size());
    // Unsigned, so bytes from 0x80 up stay positive and c >> 4 stays within the 16 digits. A line
    // feed becomes \x0a; doubling real backslashes keeps a path that literally contains \x0a
    // distinct from it.
    for (unsigned char c : path) {
        if (c == '\\') {
            line += "\\\\";
        } else if (c < 0x20 || c >= 0x7f || c == '"') {
            line += "\\x";
            line += digits[c >> 4];
            line += digits[c & 0x0f];
        } else {
            line += static_cast<char>(c);
        }
    }
    return line;
}

std::string LoggableQuery(const std::string& target)
{
    const std::size_t question = target.find('?');
    if (question == std::string::npos)
        return std::string();
    httplib::Params params;
    // Parsing decodes the values, so the result may hold raw line breaks until Record escapes it.
    // Params sorts by name: "?session_key=ab&md5=cd" comes out as "?md5=cd&session_key=***".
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

RequestLog::RequestLog(ServiceMetrics* metrics) : m_metrics(metrics), m_idPrefix(RandomHex(4)) {}

void RequestLog::Record(const RequestRecord& record)
{
    const char* route = RouteName(record.path);
    if (m_metrics)
        m_metrics->CountRequest(route, record.status, record.returnCode, record.elapsed);
    // Microseconds become milliseconds with three decimals: 1234 prints as 1.234.
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.3f", static_cast<double>(record.elapsed.count()) / 1000.0);
    const std::string code =
        record.returnCode == ServiceMetrics::kNoReturnCode ? std::string("-") : std::to_string(record.returnCode);
    // "request" keeps the scheme, method, path and status together, as the
    // lines of earlier versions had them.
    Log(LogLevel::Info, "time=" + TimeText() + " client=" + LoggablePath(record.client) + " id=" + m_idPrefix + "-" +
                            std::to_string(++g_requestNumber) + " route=" + route +
                            " status=" + std::to_string(record.status) + " code=" + code + " ms=" + ms +
                            " request=\"" + record.scheme + " " + LoggablePath(record.method) + " " +
                            LoggablePath(record.path + LoggableQuery(record.target)) + " " +
                            std::to_string(record.status) + "\"");
}

std::uint64_t PlainSessionCounter::Count(const std::string& method, const std::string& path, bool refused)
{
    // Keeps the value of this very increment; reading m_count again could return another thread's
    // count.
    const std::uint64_t count = ++m_count;
    Log(LogLevel::Warning, "session key over plain HTTP (" + std::to_string(count) + " so far): " +
                              LoggablePath(method) + " " + LoggablePath(path) + (refused ? " refused" : " answered"));
    return count;
}
