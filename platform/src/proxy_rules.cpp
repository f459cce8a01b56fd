// The platform-independent rules of the proxy lookup (platform/proxy.h).

#include "platform/proxy.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace platform {

namespace {

// Each byte goes through unsigned char because std::tolower is undefined for negative values,
// which a plain char yields for bytes above 0x7F.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Cuts at every separator character, trims each piece and drops the empty ones, so "a;; b" split
// at "; \t" gives "a" and "b". The order of the list is kept, which PickProxyForScheme relies on
// when it takes the first match.
std::vector<std::string> SplitAny(const std::string& text, const char* separators)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find_first_of(separators, start);
        const std::string part = Trim(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (!part.empty())
            parts.push_back(part);
        if (end == std::string::npos)
            break;
        // start may now equal text.size(); substr accepts that position and yields an empty piece,
        // which ends the loop.
        start = end + 1;
    }
    return parts;
}

// Accepts 1 to 65535 and leaves port untouched otherwise. The digit and length checks come first
// so that std::stoul can neither throw nor overflow; "00080" gives 80, while "70000" passes them
// and fails the range check.
bool ParsePort(const std::string& text, unsigned short& port)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long value = std::stoul(text);
    if (value == 0 || value > 65535)
        return false;
    port = static_cast<unsigned short>(value);
    return true;
}

// "host", "host:port", "[v6]", "[v6]:port": host and port (0 when none).
bool SplitHostPort(const std::string& authority, std::string& host, unsigned short& port)
{
    // Zero tells the callers that no port was written; ParsePort refuses a literal 0, so the two
    // cannot be confused.
    port = 0;
    std::string rest;
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos)
            return false;
        // For "[::1]:8080" the bracket closes at 4, so host becomes the three characters "::1" and
        // rest becomes ":8080".
        host = authority.substr(1, close - 1);
        rest = authority.substr(close + 1);
    } else if (std::count(authority.begin(), authority.end(), ':') > 1) {
        host = authority; // an IPv6 address without brackets has no port
    } else {
        // For "proxy:3128" the colon is at 5, giving "proxy" and ":3128". The colon stays in rest,
        // so the check below handles this form and the bracketed one alike.
        const std::size_t colon = authority.rfind(':');
        host = authority.substr(0, colon);
        rest = colon == std::string::npos ? std::string() : authority.substr(colon);
    }
    // A colon with nothing after it fails here, as does text such as "[::1]x". host may already
    // have been overwritten when this returns false.
    if (!rest.empty() && (rest[0] != ':' || !ParsePort(rest.substr(1), port)))
        return false;
    host = Lower(host);
    return !host.empty();
}

// "*" matches any run of characters.
bool WildcardMatches(const std::string& pattern, const std::string& text)
{
    // Greedy matching with one point of return: star is the last "*" seen and resume the text
    // position where its run currently ends. On a mismatch that run grows by one character and
    // matching restarts behind the star. With "*.b" and "a.c.b" the run grows to "a", then "a.",
    // then "a.c", after which ".b" fits.
    std::size_t p = 0, t = 0, star = std::string::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over at the end of the pattern match an empty run.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace

// The host is kept without brackets, so an IPv6 address gets them back here; otherwise its own
// colons could not be told from the one before the port. A direct route gives an empty string.
std::string ProxyRoute::Url() const
{
    if (direct)
        return std::string();
    const bool v6 = host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Fills scheme, host and port, with host and scheme in lower case. On false, parts may be partly
// filled.
bool SplitUrl(const std::string& url, UrlParts& parts)
{
    const std::size_t colon = url.find("://");
    if (colon == std::string::npos || colon == 0)
        return false;
    parts.scheme = Lower(url.substr(0, colon));
    std::string authority = url.substr(colon + 3);
    // The path, query and fragment go first, so that an "@" inside them is not taken for the end
    // of the user information.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    const std::size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority = authority.substr(at + 1);
    if (!SplitHostPort(authority, parts.host, parts.port))
        return false;
    // Any scheme other than https gets port 80.
    if (parts.port == 0)
        parts.port = parts.scheme == "https" ? 443 : 80;
    return true;
}

bool ParseProxyAddress(const std::string& text, ProxyRoute& route)
{
    std::string address = Trim(text);
    const std::size_t scheme = address.find("://");
    if (scheme != std::string::npos) {
        if (Lower(address.substr(0, scheme)) != "http")
            return false;
        address = address.substr(scheme + 3);
    }
    address = address.substr(0, address.find('/'));
    const std::size_t at = address.rfind('@');
    if (at != std::string::npos)
        address = address.substr(at + 1); // credentials are not used
    ProxyRoute parsed;
    if (!SplitHostPort(address, parsed.host, parsed.port))
        return false;
    if (parsed.port == 0)
        parsed.port = 80;
    parsed.direct = false;
    route = parsed;
    return true;
}

bool NoProxyMatches(const std::string& list, const std::string& host, unsigned short port)
{
    const std::string name = Lower(host);
    for (std::string entry : SplitAny(Lower(list), ", \t")) {
        if (entry == "*")
            return true;
        std::string entryHost;
        unsigned short entryPort = 0;
        if (!SplitHostPort(entry, entryHost, entryPort))
            continue;
        // An entry without a port applies to every port.
        if (entryPort != 0 && entryPort != port)
            continue;
        if (entryHost[0] == '.')
            entryHost.erase(0, 1);
        if (name == entryHost)
            return true;
        if (name.size() > entryHost.size() && name.compare(name.size() - entryHost.size(), entryHost.size(),
                                                           entryHost) == 0
            && name[name.size() - entryHost.size() - 1] == '.')
            return true;
    }
    return false;
}

// An entry for the wanted scheme wins wherever it stands in the list; the first entry without "="
// is held back as the fallback. With "p:80;https=q:81", https gets "q:81" and http gets "p:80".
// The result is empty when neither kind exists.
std::string PickProxyForScheme(const std::string& list, const std::string& scheme)
{
    std::string any;
    for (const std::string& entry : SplitAny(list, "; \t")) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos) {
            if (any.empty())
                any = entry;
            continue;
        }
        if (Lower(Trim(entry.substr(0, equals))) == Lower(scheme))
            return Trim(entry.substr(equals + 1));
    }
    return any;
}

bool ProxyOverrideMatches(const std::string& list, const std::string& host)
{
    const std::string name = Lower(host);
    for (const std::string& entry : SplitAny(Lower(list), "; \t")) {
        // Covers names without a dot, such as "intranet"; the colon test keeps IPv6 addresses such
        // as "::1" out.
        if (entry == "<local>") {
            if (name.find('.') == std::string::npos && name.find(':') == std::string::npos)
                return true;
            continue;
        }
        // An entry may name a scheme and a port; the host part decides.
        std::string pattern = entry;
        const std::size_t scheme = pattern.find("://");
        if (scheme != std::string::npos)
            pattern = pattern.substr(scheme + 3);
        // A single colon starts a port, so "*.lan:8080" becomes "*.lan". Several colons mean an
        // IPv6 address, which stays whole.
        const std::size_t colon = pattern.rfind(':');
        if (colon != std::string::npos && pattern.find(':') == colon)
            pattern = pattern.substr(0, colon);
        if (WildcardMatches(pattern, name))
            return true;
    }
    return false;
}

} // namespace platform
