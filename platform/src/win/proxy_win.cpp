// The proxy lookup on Windows: the current user's settings through WinHTTP,
// with the user's "Internet Settings" values as the fallback where WinHTTP
// finds none (Wine keeps its settings elsewhere and reports only "detect
// automatically" then).

#include "platform/proxy.h"

#include <mutex>

#include <windows.h>
#include <winhttp.h>

#include "platform/utf8.h"

namespace platform {

namespace {

constexpr const wchar_t* kInternetSettings = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::string Narrow(const wchar_t* text)
{
    return text ? WideToUtf8(text) : std::string();
}

std::wstring Widen(const std::string& text)
{
    if (text.empty())
        return std::wstring();
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

// The manual settings as the system keeps them for the user.
struct ManualSettings {
    bool enabled = false;
    std::string servers;
    std::string bypass;
};

std::string ReadString(HKEY key, const wchar_t* name)
{
    DWORD size = 0;
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0)
        return std::string();
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, &value[0], &size) != ERROR_SUCCESS)
        return std::string();
    value.resize(wcsnlen(value.c_str(), value.size()));
    return WideToUtf8(value);
}

ManualSettings ReadInternetSettings()
{
    ManualSettings settings;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kInternetSettings, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return settings;
    DWORD enabled = 0;
    DWORD size = sizeof enabled;
    if (RegGetValueW(key, nullptr, L"ProxyEnable", RRF_RT_REG_DWORD, nullptr, &enabled, &size) == ERROR_SUCCESS)
        settings.enabled = enabled != 0;
    settings.servers = ReadString(key, L"ProxyServer");
    settings.bypass = ReadString(key, L"ProxyOverride");
    RegCloseKey(key);
    return settings;
}

// A named proxy list and its bypass list, for the address's scheme and host.
ProxyRoute RouteFromList(const std::string& list, const std::string& bypass, const UrlParts& parts)
{
    ProxyRoute route;
    if (ProxyOverrideMatches(bypass, parts.host))
        return route;
    ParseProxyAddress(PickProxyForScheme(list, parts.scheme), route);
    return route;
}

// WPAD found nothing once: asking again for every request would only wait
// for the same answer.
std::mutex g_detectLock;
bool g_detectFailed = false;

// An automatic configuration script (configUrl), or WPAD when it is empty.
ProxyRoute RouteFromScript(const std::string& url, const std::wstring& configUrl, const UrlParts& parts)
{
    ProxyRoute route;
    if (configUrl.empty()) {
        std::lock_guard<std::mutex> hold(g_detectLock);
        if (g_detectFailed)
            return route;
    }
    HINTERNET session = WinHttpOpen(L"Veltra", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session)
        return route;
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (configUrl.empty()) {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    } else {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = configUrl.c_str();
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    const std::wstring address = Widen(url);
    if (WinHttpGetProxyForUrl(session, address.c_str(), &options, &info)) {
        if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY)
            route = RouteFromList(Narrow(info.lpszProxy), Narrow(info.lpszProxyBypass), parts);
    } else if (configUrl.empty()) {
        std::lock_guard<std::mutex> hold(g_detectLock);
        g_detectFailed = true;
    }
    if (info.lpszProxy)
        GlobalFree(info.lpszProxy);
    if (info.lpszProxyBypass)
        GlobalFree(info.lpszProxyBypass);
    WinHttpCloseHandle(session);
    return route;
}

} // namespace

ProxyRoute FindProxyFor(const std::string& url)
{
    UrlParts parts;
    if (!SplitUrl(url, parts))
        return ProxyRoute();
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    const bool read = WinHttpGetIEProxyConfigForCurrentUser(&config) != FALSE;
    const std::string proxy = Narrow(config.lpszProxy);
    const std::string bypass = Narrow(config.lpszProxyBypass);
    const std::wstring script = config.lpszAutoConfigUrl ? config.lpszAutoConfigUrl : L"";
    const bool detect = read && config.fAutoDetect;
    for (LPWSTR text : {config.lpszProxy, config.lpszProxyBypass, config.lpszAutoConfigUrl}) {
        if (text)
            GlobalFree(text);
    }

    if (!script.empty())
        return RouteFromScript(url, script, parts);
    if (!proxy.empty())
        return RouteFromList(proxy, bypass, parts);
    // WinHTTP saw no manual proxy: the values the settings dialog writes.
    const ManualSettings manual = ReadInternetSettings();
    if (manual.enabled && !manual.servers.empty())
        return RouteFromList(manual.servers, manual.bypass, parts);
    if (detect)
        return RouteFromScript(url, std::wstring(), parts);
    return ProxyRoute();
}

} // namespace platform
