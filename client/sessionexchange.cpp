/*
 * Runs each HTTPS request on a fresh HttpsClient while holding ServiceClient's request lock: the
 * shared jar's cookies go out with it, libcurl's result tells whether the service was reached, and
 * if so the jar is refilled from the client's cookies. SessionExchange hands back the raw body,
 * while EndServiceSession reads a return code out of it. The CA bundle path is a global behind a
 * mutex of its own, read as each client is built.
 */
#include "client/sessionexchange.h"

#include <algorithm>
#include <mutex>

#include "common/errorcodes.h"
#include "common/lasterror.h"
#include "common/logging.h"
#include "common/servicedocument.h"

const wchar_t* const kSessionPath = L"/products/12/session.mpac";

namespace {

// The content type the plain-HTTP exchange sends with every body: the
// service reads the body as it is, whatever the type says.
const char* const kBodyContentType = "text/html; charset=utf-8";

std::mutex g_caBundleLock;
wxString g_caBundle;

// Nothing was exchanged with the service: the jar stays as it was.
bool NeverReachedService(CURLcode result)
{
    // Other results, a timeout or a failed TLS handshake among them, count as reached, so the
    // callers refresh the jar after them.
    return result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_HOST
           || result == CURLE_COULDNT_RESOLVE_PROXY;
}

// An HTTPS client for one request of the session, with the jar's cookies.
void PrepareClient(HttpsClient& client, ServiceClient& service)
{
    client.SetTimeout(service.Timeout());
    service.SetCurlCookies(client);
}

} // namespace

void SetSessionCaBundle(const wxString& path)
{
    const std::lock_guard<std::mutex> hold(g_caBundleLock);
    // Clone makes a deep copy, so the setting thread and the reading threads share no string
    // buffer.
    g_caBundle = path.Clone();
}

wxString GetSessionCaBundle()
{
    const std::lock_guard<std::mutex> hold(g_caBundleLock);
    return g_caBundle.Clone();
}

bool SessionExchange(const wxString& path, const wxMemoryBuffer& postBody, std::vector<std::uint8_t>& reply,
                     std::size_t replyLimit, const ReplyProgress& progress)
{
    ServiceClient& service = ServiceClient::Get();
    // Held from reading the jar until the reply's cookies are in it; the mutex is recursive, so
    // the ServiceClient calls below can lock it again.
    const std::lock_guard<std::recursive_mutex> hold(service.RequestLock());
    reply.clear();

    HttpsClient client(GetSessionCaBundle());
    PrepareClient(client, service);
    client.SetReplyLimit(replyLimit);
    if (progress)
        client.SetReplyProgress(progress);
    const wxString url = MakeServiceHttpsUrl(path);
    // The return values are dropped because they are true for a 2xx status alone, while a 3xx
    // counts as success here; result and status are judged below.
    if (postBody.IsEmpty())
        client.Get(url, reply);
    else
        client.PostBody(url, postBody.GetData(), postBody.GetDataLen(), kBodyContentType, reply);

    // Must come before TakeCurlCookies, which empties the jar first: a refused connection would
    // otherwise lose the session's cookies.
    if (NeverReachedService(client.GetResult())) {
        reply.clear();
        SetLastErrorInfo(kErrorHostUnreachable, wxString());
        return false;
    }
    service.TakeCurlCookies(client, true);
    // As over plain HTTP: whatever is not an error status goes to the reader.
    const long status = client.GetResponseCode();
    // A complete 302 reply passes with its body; a 404 fails, and so does status 0, when no
    // response line came.
    if (client.GetResult() == CURLE_OK && status >= 100 && status < 400)
        return true;
    VELTRA_LOG_STATUS("sessionexchange", "SessionExchange", "HTTP[%d] %s", static_cast<int>(status),
                      client.GetErrorString());
    reply.clear();
    SetLastErrorInfo(kErrorRequestFailed, wxString());
    return false;
}

bool EndServiceSession(const wxString& sessionKey, long boundMilliseconds)
{
    if (sessionKey.empty())
        return false;
    ServiceClient& service = ServiceClient::Get();
    const std::lock_guard<std::recursive_mutex> hold(service.RequestLock());

    HttpsClient client(GetSessionCaBundle());
    PrepareClient(client, service);
    client.SetTotalTimeout(boundMilliseconds);
    std::vector<std::uint8_t> reply;
    const wxString url = MakeServiceHttpsUrl(wxString(kSessionPath) + wxS("?session_key=") + PercentEncode(sessionKey));
    // Delete's own verdict is used here, so unlike in SessionExchange a 302 gives false.
    const bool answered = client.Delete(url, reply);
    if (!NeverReachedService(client.GetResult()))
        service.TakeCurlCookies(client, true);
    if (!answered)
        return false;
    ReplyDocument document;
    // A 2xx status is not enough: the body must parse and hold return_code 0.
    std::int32_t code = -1;
    return document.Parse(reply.data(), reply.size()) && document.GetInt("return_code", code) && code == 0;
}
