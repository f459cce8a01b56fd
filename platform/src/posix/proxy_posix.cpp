// The proxy lookup on POSIX systems: the environment, as libcurl and most
// tools read it.

#include "platform/proxy.h"

#include <cstdlib>
#include <initializer_list>

namespace platform {

namespace {

// The first of the variables that is set and not empty.
std::string FirstSet(std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (value && *value)
            return value;
    }
    return std::string();
}

} // namespace

ProxyRoute FindProxyFor(const std::string& url)
{
    ProxyRoute route;
    UrlParts parts;
    if (!SplitUrl(url, parts))
        return route;
    const std::string setting = parts.scheme == "https"
                                    ? FirstSet({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
                                    : FirstSet({"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"});
    if (setting.empty() || NoProxyMatches(FirstSet({"no_proxy", "NO_PROXY"}), parts.host, parts.port))
        return route;
    ParseProxyAddress(setting, route);
    return route;
}

} // namespace platform
