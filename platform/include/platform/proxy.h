#pragma once
// The system's proxy for one address. Every request of both programs asks
// here: the service client's plain-HTTP and HTTPS requests and the patch
// download, so that all of them go the same way.
//
// Windows: the current user's settings as WinHTTP reads them
// (WinHttpGetIEProxyConfigForCurrentUser; an automatic configuration script
// or WPAD through WinHttpGetProxyForUrl). When WinHTTP finds no settings of
// its own (Wine keeps none), the user's "Internet Settings" values
// ProxyEnable, ProxyServer and ProxyOverride are read as the system keeps
// them. POSIX: http_proxy / https_proxy (then HTTP_PROXY / HTTPS_PROXY,
// all_proxy / ALL_PROXY) and no_proxy / NO_PROXY.
//
// Only HTTP proxies are taken (a plain-HTTP request goes through them as an
// absolute address, an HTTPS one as a tunnel); any other kind counts as none.

#include <string>

namespace platform {

struct ProxyRoute {
    bool direct = true;
    std::string host; // the proxy's host name or address (IPv6 without brackets)
    unsigned short port = 0;
    // "http://host:port" for libcurl; empty when direct.
    std::string Url() const;
};

// The route for url ("http://…" or "https://…"). Never fails: anything
// unreadable means no proxy.
ProxyRoute FindProxyFor(const std::string& url);

// --- The rules behind it, the same on every platform ------------------------

// The scheme (lower case), host (lower case, no brackets) and port of an
// address; the port is the scheme's default when none is written.
struct UrlParts {
    std::string scheme;
    std::string host;
    unsigned short port = 0;
};
bool SplitUrl(const std::string& url, UrlParts& parts);

// A proxy setting: "http://host:port/", "host:port" or "host" (port 80).
// False for other schemes and for text that names no host.
bool ParseProxyAddress(const std::string& text, ProxyRoute& route);

// Whether a no_proxy list (names, ".suffix", "*", "host:port", addresses,
// separated by commas or blanks) names the host.
bool NoProxyMatches(const std::string& list, const std::string& host, unsigned short port);

// The entry of a Windows proxy list for a scheme: "host:port" for all, or
// "http=a:1;https=b:2" per scheme; empty when none applies.
std::string PickProxyForScheme(const std::string& list, const std::string& scheme);

// Whether a Windows bypass list ("*.corp;10.*;<local>", ";" or blank
// separated, "*" wild cards, "<local>": names without a dot) names the host.
bool ProxyOverrideMatches(const std::string& list, const std::string& host);

} // namespace platform
