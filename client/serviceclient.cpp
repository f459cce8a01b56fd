#include "client/serviceclient.h"

#include <algorithm>

#include <wx/buffer.h>
#include <wx/protocol/http.h>
#include <wx/stream.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include "buildsettings.h"
#include "common/errorcodes.h"
#include "common/lasterror.h"
#include "platform/proxy.h"
#include "platform/testoverrides.h"

namespace {

// The jar is small; the first prime above 100 keeps it to one allocation.
constexpr std::size_t kJarBuckets = 101;

unsigned short PortSetting(const char* variable, long builtIn)
{
    wxString text;
    long port = 0;
    // The tests' service; the programs players get ask the built-in one.
    if (platform::HonoursTestOverrides() && wxGetEnv(variable, &text) && text.ToLong(&port) && port > 0 &&
        port <= 65535)
        return static_cast<unsigned short>(port);
    return static_cast<unsigned short>(builtIn);
}

bool IsUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
        || c == '-' || c == '.' || c == '_' || c == '~';
}

// Reads the response body to its end (Content-Length or connection close),
// at most limit bytes: a longer one, or one announcing more, fails at once.
// The announced length is reserved up front (within the limit), so a reply is
// never copied to a grown buffer.
bool ReadWholeStream(wxInputStream& stream, std::vector<std::uint8_t>& out, std::size_t limit,
                     const ReplyProgress& progress)
{
    // The Content-Length; 0 or the largest size_t when there is none.
    const std::size_t announced = stream.GetSize();
    const bool known = announced != 0 && announced != ~std::size_t(0);
    if (announced != ~std::size_t(0) && announced > limit)
        return false;
    if (announced != 0 && announced <= limit)
        out.reserve(announced);
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        stream.Read(chunk.data(), chunk.size());
        const size_t got = stream.LastRead();
        if (got > limit - out.size())
            return false;
        out.insert(out.end(), chunk.data(), chunk.data() + got);
        if (progress && known && got > 0)
            progress(out.size(), announced);
        if (stream.Eof())
            return true;
        if (!stream.IsOk())
            return false;
    }
}

std::mutex g_instanceMutex;
ServiceClient* g_instance = nullptr;

} // namespace

// ---------------------------------------------------------------------------

wxString GetServiceHost()
{
    wxString host;
    if (platform::HonoursTestOverrides() && wxGetEnv("VELTRA_SERVICE_HOST", &host) && !host.empty())
        return host;
    return wxString::FromUTF8(VELTRA_SERVICE_HOST);
}

unsigned short GetServiceHttpPort()
{
    return PortSetting("VELTRA_SERVICE_HTTP_PORT", VELTRA_SERVICE_HTTP_PORT);
}

unsigned short GetServiceHttpsPort()
{
    return PortSetting("VELTRA_SERVICE_HTTPS_PORT", VELTRA_SERVICE_HTTPS_PORT);
}

wxString MakeServiceHttpsUrl(const wxString& path)
{
    wxString url = wxS("https://") + GetServiceHost();
    const unsigned short port = GetServiceHttpsPort();
    if (port != 443)
        url << wxS(":") << port;
    return url + path;
}

wxString ServiceHttpAuthority()
{
    wxString authority = GetServiceHost();
    const unsigned short port = GetServiceHttpPort();
    if (port != 80)
        authority << wxS(":") << port;
    return authority;
}

wxString PercentEncode(const wxString& value)
{
    static const char kHex[] = "0123456789ABCDEF";
    const wxScopedCharBuffer utf8 = value.utf8_str();
    std::string out;
    out.reserve(utf8.length() * 3);
    for (size_t i = 0; i < utf8.length(); ++i) {
        const auto c = static_cast<unsigned char>(utf8.data()[i]);
        if (IsUnreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0f]);
        }
    }
    return wxString::FromAscii(out.c_str());
}

// ---------------------------------------------------------------------------

namespace {

std::mutex g_curlSetUpLock;
bool g_curlSetUp = false;

} // namespace

bool PrepareCurl()
{
    const std::lock_guard<std::mutex> hold(g_curlSetUpLock);
    if (!g_curlSetUp)
        g_curlSetUp = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    return g_curlSetUp;
}

void ReleaseCurl()
{
    const std::lock_guard<std::mutex> hold(g_curlSetUpLock);
    if (g_curlSetUp)
        curl_global_cleanup();
    g_curlSetUp = false;
}

void UseSystemProxy(CURL* curl, const std::string& url)
{
    // The one lookup decides; libcurl must not read the environment on its
    // own, not even its no_proxy list ("" bypasses nothing).
    const platform::ProxyRoute route = platform::FindProxyFor(url);
    const std::string proxy = route.Url();
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    curl_easy_setopt(curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
}

// ---------------------------------------------------------------------------
// ServiceHttp: wxHTTP keeps a request's headers, post body and method, and a
// response's cookies, until something replaces them. These hooks make every
// exchange start clean and let a 4xx/5xx response's cookies count.

class ServiceHttp : public wxHTTP {
public:
    ServiceHttp()
    {
        // Never run a GUI event loop while waiting on the socket, whichever
        // thread the exchange runs on.
        SetFlags(wxSOCKET_BLOCK);
    }

    // Without this, a request that failed before its body went out would
    // leave that body (and "Content-Length") for the next GET, and a failed
    // response would leave the previous response's cookies behind.
    void BeginRequest()
    {
        ClearHeaders();
        ClearCookies();
        m_read = false;
        ReleasePostBody();
        m_contentType.clear();
        m_method.clear();
        // wxHTTP keeps the last status when a reply has no status line.
        m_http_response = 0;
    }

    // A fresh buffer, not Clear(): the body's bytes, shared with the caller's
    // buffer, are let go rather than kept (emptied) until the next request.
    void ReleasePostBody() { m_postBuffer = wxMemoryBuffer(); }

    // A status line was read (wxHTTP takes a reply without one for an old
    // HTTP/0.9 answer and hands its bytes out as the body).
    bool HasStatusLine() const { return m_http_response != 0; }

    // The body is all there: as long as its Content-Length says, when it
    // says anything (else it runs to the end of the connection).
    bool IsWholeBody(std::size_t received)
    {
        wxULongLong_t length = 0;
        const wxString header = GetHeader(wxS("Content-Length"));
        return header.empty() || (header.ToULongLong(&length) && length == received);
    }

    // wxHTTP stops after the status line of a 4xx/5xx response; the rest of
    // its headers (and the cookies among them) are still on the socket. The
    // body is read and dropped too: wxProtocol reads lines ahead and keeps
    // the surplus in the socket object, where it would outlive the
    // connection and prefix the next response's status line.
    void ReadErrorResponse()
    {
        if (!ParseHeaders())
            return;
        long length = -1;
        if (!GetHeader(wxS("Content-Length")).ToLong(&length))
            length = -1;
        char chunk[4096];
        for (long total = 0; length < 0 || total < length; total += static_cast<long>(LastCount())) {
            const long wanted = length < 0 ? static_cast<long>(sizeof chunk)
                                           : std::min<long>(sizeof chunk, length - total);
            Read(chunk, static_cast<wxUint32>(wanted));
            if (LastCount() == 0)
                break;
        }
    }

    const wxStringToStringHashMap& ResponseCookies() const { return m_cookies; }
};

// ---------------------------------------------------------------------------
// ServiceClient

ServiceClient::ServiceClient()
    : m_http(std::make_unique<ServiceHttp>()), m_cookies(kJarBuckets)
{
}

ServiceClient::~ServiceClient() = default;

ServiceClient& ServiceClient::Get()
{
    std::lock_guard<std::mutex> guard(g_instanceMutex);
    if (!g_instance)
        g_instance = new ServiceClient;
    return *g_instance;
}

void ServiceClient::Destroy()
{
    std::lock_guard<std::mutex> guard(g_instanceMutex);
    delete g_instance;
    g_instance = nullptr;
}

void ServiceClient::SetTimeout(long seconds)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_timeoutSeconds = seconds;
}

long ServiceClient::Timeout()
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_timeoutSeconds;
}

bool ServiceClient::Exchange(const wxString& path, const std::vector<std::uint8_t>* postBody,
                             std::vector<std::uint8_t>& reply)
{
    wxMemoryBuffer body;
    if (postBody && !postBody->empty())
        body.AppendData(postBody->data(), postBody->size());
    return Exchange(path, body, reply);
}

bool ServiceClient::Exchange(const wxString& path, const wxMemoryBuffer& postBody, std::vector<std::uint8_t>& reply,
                             std::size_t replyLimit, const ReplyProgress& progress)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    reply.clear();

    m_http->BeginRequest();
    m_http->SetHeader(wxS("Content-type"), wxS("text/html; charset=utf-8"));
    m_http->SetTimeout(m_timeoutSeconds);
    SetCookieHeader();

    // Through the system's proxy the request names the whole address and
    // the socket goes to the proxy; the "Host" header stays the service's.
    const wxString target = ServiceHttpAuthority();
    const platform::ProxyRoute proxy = platform::FindProxyFor(("http://" + target + path).utf8_string());
    const bool connected = proxy.direct ? m_http->Connect(GetServiceHost(), GetServiceHttpPort())
                                        : m_http->Connect(wxString::FromUTF8(proxy.host), proxy.port);
    if (!connected) {
        SetLastErrorInfo(kErrorHostUnreachable, wxString());
        return false;
    }
    if (!proxy.direct)
        m_http->SetHeader(wxS("Host"), target);
    const wxString requestTarget = proxy.direct ? path : wxS("http://") + target + path;
    if (!postBody.IsEmpty()) {
        // The toolkit's buffers share their bytes: the body is not copied.
        // The explicit "Content-type" above wins over this one.
        m_http->SetPostBuffer(wxS("multipart/form-data"), postBody);
    }

    // wxHTTP connects the socket here, then sends and reads the status line.
    std::unique_ptr<wxInputStream> stream(m_http->GetInputStream(requestTarget));
    bool ok = false;
    if (!stream) {
        if (m_http->GetError() == wxPROTO_CONNERR) {
            m_http->Close();
            SetLastErrorInfo(kErrorHostUnreachable, wxString());
            return false;
        }
        if (m_http->GetResponse() >= 400)
            m_http->ReadErrorResponse();
    } else {
        // Read to the end even when it will fail (but never past the limit;
        // the connection is closed below in any case): what the socket read
        // ahead must not prefix the next reply. A reply without a status line
        // or with its body cut short is a protocol failure, not a reply.
        const bool read = ReadWholeStream(*stream, reply, replyLimit, progress);
        ok = read && m_http->HasStatusLine() && m_http->IsWholeBody(reply.size());
        if (!ok)
            reply.clear();
    }
    if (!ok)
        SetLastErrorInfo(kErrorRequestFailed, wxString());

    TakeCookies(true);
    stream.reset();
    m_http->Close();
    m_http->ReleasePostBody();
    return ok;
}

void ServiceClient::SetCookieHeader()
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    const wxString text = GetCookieHeaderText();
    if (!text.empty())
        m_http->SetHeader(wxS("COOKIE"), text);
}

void ServiceClient::TakeCookies(bool clear)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (clear)
        m_cookies.clear();
    for (const auto& cookie : m_http->ResponseCookies())
        m_cookies[cookie.first] = cookie.second;
}

void ServiceClient::SetCurlCookies(HttpsClient& client)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (!m_cookies.empty())
        client.SetCookies(GetCookieHeaderText());
}

void ServiceClient::TakeCurlCookies(HttpsClient& client, bool clear)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (clear)
        m_cookies.clear();
    const wxArrayString lines = client.GetCookieList();
    for (const wxString& line : lines) {
        // Netscape layout: domain, tailmatch, path, secure, expires, name, value.
        wxStringTokenizer fields(line, wxS("\t"), wxTOKEN_RET_EMPTY_ALL);
        wxString name, value;
        for (int index = 0; fields.HasMoreTokens(); ++index) {
            const wxString field = fields.GetNextToken();
            if (index == 5)
                name = field;
            else if (index == 6)
                value = field;
        }
        if (!name.empty())
            m_cookies[name] = value;
    }
}

wxString ServiceClient::GetCookieHeaderText()
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    wxString text;
    for (const auto& cookie : m_cookies)
        text << cookie.first << wxS("=") << cookie.second << wxS(";");
    return text;
}

wxStringToStringHashMap ServiceClient::GetCookies()
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_cookies;
}
