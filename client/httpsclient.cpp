#include <algorithm>

#include "client/serviceclient.h"

namespace {

// libcurl takes the cookie string as bytes; a non-ASCII character in a cookie
// would otherwise go out in whatever encoding the conversion picked.
std::string ToAsciiWithUnderscores(const wxString& text)
{
    std::string out;
    out.reserve(text.length());
    for (const wxUniChar c : text)
        out.push_back(c.IsAscii() ? static_cast<char>(c.GetValue()) : '_');
    return out;
}

size_t DiscardBody(char*, size_t size, size_t count, void*)
{
    return size * count;
}

} // namespace

HttpsClient::HttpsClient(const wxString& caBundlePath)
    : m_curl(PrepareCurl() ? curl_easy_init() : nullptr)
{
    m_sink.curl = m_curl;
    if (!m_curl) {
        m_lastResult = CURLE_FAILED_INIT;
        return;
    }
    // An empty cookie file name turns on the cookie engine without reading a
    // file; no cookie jar is set, so nothing is written at clean-up.
    curl_easy_setopt(m_curl, CURLOPT_COOKIEFILE, "");
    if (!caBundlePath.empty())
        curl_easy_setopt(m_curl, CURLOPT_CAINFO, static_cast<const char*>(caBundlePath.utf8_str()));
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(m_curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Workers run this; name resolution must not use signals.
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    SetTimeout(kRequestTimeoutSeconds);
}

void HttpsClient::SetTimeout(long seconds)
{
    if (!m_curl)
        return;
    curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT, seconds);
    // Less than a byte a second for that long ends the transfer.
    curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_TIME, seconds);
}

void HttpsClient::SetTotalTimeout(long milliseconds)
{
    if (m_curl)
        curl_easy_setopt(m_curl, CURLOPT_TIMEOUT_MS, milliseconds);
}

void HttpsClient::SetReplyLimit(std::size_t limit)
{
    m_sink.limit = limit;
    // An announced length above the limit ends the request before its body.
    if (m_curl)
        curl_easy_setopt(m_curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
}

void HttpsClient::SetStopCondition(std::function<bool()> stop)
{
    if (!m_curl)
        return;
    m_stop = std::move(stop);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFOFUNCTION, &HttpsClient::OnTransferProgress);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(m_curl, CURLOPT_NOPROGRESS, m_stop || m_progress ? 0L : 1L);
}

void HttpsClient::SetReplyProgress(ReplyProgress progress)
{
    if (!m_curl)
        return;
    m_progress = std::move(progress);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFOFUNCTION, &HttpsClient::OnTransferProgress);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(m_curl, CURLOPT_NOPROGRESS, m_stop || m_progress ? 0L : 1L);
}

int HttpsClient::OnTransferProgress(void* self, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t,
                                    curl_off_t)
{
    const auto* client = static_cast<HttpsClient*>(self);
    if (client->m_progress && downloadTotal > 0 && downloaded > 0)
        client->m_progress(static_cast<std::size_t>(downloaded), static_cast<std::size_t>(downloadTotal));
    return client->m_stop && client->m_stop() ? 1 : 0;
}

HttpsClient::~HttpsClient()
{
    if (m_curl)
        curl_easy_cleanup(m_curl);
    // The form and the headers may be freed only once no handle uses them.
    curl_mime_free(m_form);
    curl_slist_free_all(m_headers);
}

void HttpsClient::SetCookies(const wxString& cookieText)
{
    if (m_curl)
        curl_easy_setopt(m_curl, CURLOPT_COOKIE, ToAsciiWithUnderscores(cookieText).c_str());
}

void HttpsClient::AddFormField(const std::string& name, const void* bytes, std::size_t length)
{
    if (!m_curl)
        return;
    if (!m_form)
        m_form = curl_mime_init(m_curl);
    curl_mimepart* part = curl_mime_addpart(m_form);
    curl_mime_name(part, name.c_str());
    curl_mime_data(part, static_cast<const char*>(bytes), length);
}

size_t HttpsClient::OnReplyBytes(char* data, size_t size, size_t count, void* userData)
{
    auto* sink = static_cast<ReplySink*>(userData);
    std::vector<std::uint8_t>& buffer = *sink->buffer;
    const size_t bytes = size * count;
    if (buffer.empty()) {
        // The announced length is taken at once (within the limit), so the
        // reply is never copied to a grown buffer.
        curl_off_t announced = -1;
        if (curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > 0
            && static_cast<std::uint64_t>(announced) <= sink->limit)
            buffer.reserve(static_cast<std::size_t>(announced));
    }
    if (bytes > sink->limit - std::min(buffer.size(), sink->limit))
        return 0; // ends the transfer as a write error
    buffer.insert(buffer.end(), data, data + bytes);
    return bytes;
}

void HttpsClient::ReceiveInto(std::vector<std::uint8_t>* reply)
{
    m_sink.buffer = reply;
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, reply ? &HttpsClient::OnReplyBytes : &DiscardBody);
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, reply ? &m_sink : nullptr);
}

void HttpsClient::SetHeaders(std::initializer_list<std::string> headers)
{
    curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(m_headers);
    m_headers = nullptr;
    for (const std::string& header : headers)
        m_headers = curl_slist_append(m_headers, header.c_str());
    curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, m_headers);
}

bool HttpsClient::Perform()
{
    UseSystemProxy(m_curl, m_url);
    m_responseCode = 0;
    m_lastResult = curl_easy_perform(m_curl);
    curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &m_responseCode);
    return m_lastResult == CURLE_OK && m_responseCode >= 200 && m_responseCode <= 299;
}

bool HttpsClient::Post(const wxString& url, std::vector<std::uint8_t>& reply)
{
    if (!m_curl)
        return false;
    m_url = url.utf8_string();
    curl_easy_setopt(m_curl, CURLOPT_URL, m_url.c_str());
    if (m_form) {
        curl_easy_setopt(m_curl, CURLOPT_MIMEPOST, m_form);
    } else {
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE, 0L);
    }
    ReceiveInto(&reply);
    return Perform();
}

bool HttpsClient::Delete()
{
    if (!m_curl || m_url.empty())
        return false;
    // Back to a body-less request first, so the form (with the password in
    // it) is not sent a second time.
    curl_easy_setopt(m_curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, "DELETE");
    curl_easy_setopt(m_curl, CURLOPT_URL, m_url.c_str());
    ReceiveInto(nullptr);
    const bool ok = Perform();
    curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, nullptr);
    return ok;
}

bool HttpsClient::Get(const wxString& url, std::vector<std::uint8_t>& reply)
{
    if (!m_curl)
        return false;
    m_url = url.utf8_string();
    curl_easy_setopt(m_curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(m_curl, CURLOPT_URL, m_url.c_str());
    SetHeaders({});
    ReceiveInto(&reply);
    return Perform();
}

bool HttpsClient::PostBody(const wxString& url, const void* body, std::size_t length, const std::string& contentType,
                           std::vector<std::uint8_t>& reply)
{
    if (!m_curl)
        return false;
    m_url = url.utf8_string();
    curl_easy_setopt(m_curl, CURLOPT_URL, m_url.c_str());
    curl_easy_setopt(m_curl, CURLOPT_POST, 1L);
    curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
    curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, length != 0 ? body : "");
    // No "Expect: 100-continue" for a large body: the service reads a request
    // whole before it answers, so the client would only wait for nothing.
    SetHeaders({"Content-Type: " + contentType, "Expect:"});
    ReceiveInto(&reply);
    return Perform();
}

bool HttpsClient::Delete(const wxString& url, std::vector<std::uint8_t>& reply)
{
    if (!m_curl)
        return false;
    m_url = url.utf8_string();
    curl_easy_setopt(m_curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, "DELETE");
    curl_easy_setopt(m_curl, CURLOPT_URL, m_url.c_str());
    SetHeaders({});
    ReceiveInto(&reply);
    const bool ok = Perform();
    curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, nullptr);
    return ok;
}

wxString HttpsClient::GetErrorString() const
{
    return wxString::FromUTF8(curl_easy_strerror(m_lastResult));
}

wxArrayString HttpsClient::GetCookieList() const
{
    wxArrayString lines;
    curl_slist* cookies = nullptr;
    if (!m_curl || curl_easy_getinfo(m_curl, CURLINFO_COOKIELIST, &cookies) != CURLE_OK)
        return lines;
    for (const curl_slist* item = cookies; item; item = item->next)
        lines.Add(wxString::FromUTF8(item->data));
    curl_slist_free_all(cookies);
    return lines;
}
