#pragma once
// The two transports to the online service and the process-wide cookie jar.
//
// ServiceClient carries every plain-HTTP request (the toolkit's wxHTTP,
// HTTP/1.0: the version check) and owns the jar; HttpsClient (libcurl)
// carries the sign-in and every request with a session key
// (client/sessionexchange.h). Both take turns through ServiceClient's request
// lock, so a request's cookies and the jar refresh after it never mix with
// another request's.
//
// Start-up duty of every program, on the main thread, before any worker
// runs (the toolkit's initialisation is not thread-safe):
//   wxSocketBase::Initialize();             // wxHTTP's sockets, used from workers
// libcurl is set up by the first transfer that needs it (PrepareCurl); at the
// end: ServiceClient::Destroy(); ReleaseCurl();

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <wx/arrstr.h>
#include <wx/buffer.h>
#include <wx/hashmap.h>
#include <wx/stopwatch.h>
#include <wx/string.h>

// ---------------------------------------------------------------------------
// Service address: build settings, each overridable by the environment
// variable of the same name (read on every call, so a test can move it).

wxString GetServiceHost();                 // VELTRA_SERVICE_HOST
unsigned short GetServiceHttpPort();       // VELTRA_SERVICE_HTTP_PORT
unsigned short GetServiceHttpsPort();      // VELTRA_SERVICE_HTTPS_PORT
// "https://host/path", or "https://host:port/path" when the port is not 443.
wxString MakeServiceHttpsUrl(const wxString& path);
// "host", or "host:port" when the plain-HTTP port is not 80.
wxString ServiceHttpAuthority();

// libcurl's process-wide set-up, made once by the first transfer rather than
// at start (on Linux that is also when the library is loaded, see
// client/curlondemand_posix.cpp): false when it failed. Any thread; a
// transfer calls it before its first libcurl call.
bool PrepareCurl();
// Undoes PrepareCurl's set-up, if it was made; the next transfer makes it
// again. Only when no transfer runs.
void ReleaseCurl();

// Sends the handle's requests to url the way the system's proxy settings say
// (platform/proxy.h), whatever libcurl would read from the environment.
void UseSystemProxy(CURL* curl, const std::string& url);

// RFC 3986 percent-encoding of a query value's UTF-8 bytes: letters, digits
// and "-._~" stay, every other byte becomes "%XX" (upper-case hexadecimal).
wxString PercentEncode(const wxString& value);

// ---------------------------------------------------------------------------
// Every service request a worker makes lasts at least this long from the
// worker's start, so that the windows' progress displays stay readable.
constexpr long kMinimumRequestMilliseconds = 3000;
// Each connect, read and write wait of a request, on both transports.
constexpr long kRequestTimeoutSeconds = 10;

// The most bytes of a reply, unless a request allows more (the save download).
constexpr std::size_t kDefaultReplyLimit = 1024 * 1024;

// Told on the requesting thread after each piece of a reply's body that
// announced its length: the bytes so far and that length.
using ReplyProgress = std::function<void(std::size_t received, std::size_t total)>;

// ---------------------------------------------------------------------------
// One HTTPS request context over libcurl (client/httpsclient.cpp): in-memory
// cookie engine, peer and host-name verification, no redirects; a multipart
// form, a body of its own or none.
class HttpsClient {
public:
    // An empty path keeps libcurl's default trust store; verification stays on.
    explicit HttpsClient(const wxString& caBundlePath);
    ~HttpsClient();
    HttpsClient(const HttpsClient&) = delete;
    HttpsClient& operator=(const HttpsClient&) = delete;

    // The request's cookie string ("a=1;b=2;"); non-ASCII characters become "_".
    void SetCookies(const wxString& cookieText);
    // One form part with no file name and no content type of its own.
    void AddFormField(const std::string& name, const void* bytes, std::size_t length);

    // Posts the form; true when the transfer succeeded and the status is 2xx.
    bool Post(const wxString& url, std::vector<std::uint8_t>& reply);
    // Repeats the last URL with the method "DELETE" and no body; reply discarded.
    bool Delete();

    // The same requests with a body of their own instead of a form: a GET, a
    // POST of length bytes at body with that content type (sent from where
    // they lie: they must outlive the call), and a body-less DELETE whose
    // reply is kept. True as Post.
    bool Get(const wxString& url, std::vector<std::uint8_t>& reply);
    bool PostBody(const wxString& url, const void* body, std::size_t length, const std::string& contentType,
                  std::vector<std::uint8_t>& reply);
    bool Delete(const wxString& url, std::vector<std::uint8_t>& reply);

    long GetResponseCode() const { return m_responseCode; }
    // libcurl's result of the last request (CURLE_OK: the transfer worked,
    // whatever its status).
    CURLcode GetResult() const { return m_lastResult; }
    // Each wait of a request, as the plain-HTTP client's: connecting, and
    // any stretch without a byte moving (default 10 seconds).
    void SetTimeout(long seconds);
    // The whole of each request at most this long, connection included
    // (default: no bound beyond the waits of SetTimeout).
    void SetTotalTimeout(long milliseconds);
    // The most bytes a reply may have (default kDefaultReplyLimit): a longer
    // one, announced or sent, ends the request as failed.
    void SetReplyLimit(std::size_t limit);
    // Asked about once a second during a request; true ends it as failed
    // (the worker's channel was revoked: nobody waits for the answer).
    void SetStopCondition(std::function<bool()> stop);
    // Told how far a reply that announced its length has come.
    void SetReplyProgress(ReplyProgress progress);

    // libcurl's text for the last result ("No error" after a good transfer).
    wxString GetErrorString() const;
    // The handle's cookies, one Netscape cookie-file line each (tab-separated).
    wxArrayString GetCookieList() const;

private:
    // Where a reply goes, and how much of it may.
    struct ReplySink {
        std::vector<std::uint8_t>* buffer = nullptr;
        std::size_t limit = kDefaultReplyLimit;
        CURL* curl = nullptr;
    };

    bool Perform();
    void ReceiveInto(std::vector<std::uint8_t>* reply);
    void SetHeaders(std::initializer_list<std::string> headers);
    static size_t OnReplyBytes(char* data, size_t size, size_t count, void* sink);
    static int OnTransferProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    CURL* m_curl = nullptr;
    std::function<bool()> m_stop;
    ReplyProgress m_progress;
    curl_mime* m_form = nullptr;
    curl_slist* m_headers = nullptr;
    ReplySink m_sink;
    std::string m_url;
    CURLcode m_lastResult = CURLE_OK;
    long m_responseCode = 0;
};

// ---------------------------------------------------------------------------
class ServiceHttp; // wxHTTP with the few protected hooks the exchange needs

class ServiceClient {
public:
    // The one client, created on first call from any thread (with an empty jar).
    static ServiceClient& Get();
    // Deletes it at program end, if it exists.
    static void Destroy();

    // One plain-HTTP request to the service host: GET, or POST with postBody.
    // False with 0x56 (host unreachable, jar untouched) or 0x57 (socket or
    // protocol failure, status 4xx/5xx; jar refreshed from that response).
    // A 3xx reply is not followed: its body lands in reply like any other.
    bool Exchange(const wxString& path, const std::vector<std::uint8_t>* postBody,
                  std::vector<std::uint8_t>& reply);
    // The same with a body laid out in the toolkit's buffer, which the request
    // shares instead of copying (for large bodies); an empty one sends a GET.
    // A reply longer than replyLimit bytes (announced or sent) fails with
    // 0x57 as soon as that shows; memory never grows past the limit.
    // progress, when given, follows the body as it arrives.
    bool Exchange(const wxString& path, const wxMemoryBuffer& postBody, std::vector<std::uint8_t>& reply,
                  std::size_t replyLimit = kDefaultReplyLimit, const ReplyProgress& progress = ReplyProgress());

    // Puts the jar into the next plain-HTTP request as the header "COOKIE".
    void SetCookieHeader();
    // Refreshes the jar from the cookies the last plain-HTTP response set.
    void TakeCookies(bool clear);
    void SetCurlCookies(HttpsClient& client);
    void TakeCurlCookies(HttpsClient& client, bool clear);

    // The request lock; re-entrant, so a holder may call the cookie functions.
    // Held for a scope with std::lock_guard on RequestLock().
    void Lock() { m_lock.lock(); }
    void Unlock() { m_lock.unlock(); }
    std::recursive_mutex& RequestLock() { return m_lock; }

    // "name=value;" for each jar entry; empty for an empty jar.
    wxString GetCookieHeaderText();
    // A copy of the jar, taken under the lock.
    wxStringToStringHashMap GetCookies();

    // Each connect, read and write wait of an exchange (default 10 seconds);
    // the HTTPS requests of the session (client/sessionexchange.h) take it too.
    void SetTimeout(long seconds);
    long Timeout();

private:
    ServiceClient();
    ~ServiceClient();
    ServiceClient(const ServiceClient&) = delete;
    ServiceClient& operator=(const ServiceClient&) = delete;

    std::unique_ptr<ServiceHttp> m_http;
    wxStringToStringHashMap m_cookies;
    std::recursive_mutex m_lock;
    long m_timeoutSeconds = kRequestTimeoutSeconds;
};
