#include "updater/patchtransport.h"

#include <algorithm>
#include <memory>

#include <curl/curl.h>
#include <wx/protocol/http.h>
#include <wx/uri.h>
#include <wx/url.h>

#include "common/logging.h"

namespace {
constexpr std::size_t kChunkBytes = 4095;
constexpr const char* kUnit = "patchtransport";

struct CurlContext {
    BodyReceiver* receiver;
    CURL* curl;
    bool begun = false;
};

bool BeginWithAnnouncedLength(CurlContext& context)
{
    context.begun = true;
    curl_off_t length = -1;
    curl_easy_getinfo(context.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return context.receiver->Begin(length);
}

// Runs inside curl_easy_perform.
std::size_t WriteToReceiver(char* bytes, std::size_t size, std::size_t count, void* data)
{
    auto* context = static_cast<CurlContext*>(data);
    // The headers are in before the first byte: the length is known now.
    if (!context->begun && !BeginWithAnnouncedLength(*context))
        return 0;
    const std::size_t length = size * count;
    return context->receiver->Accept(bytes, length) ? length : 0;
}

} // namespace

bool IsHttpsAddress(const wxString& address)
{
    return address.Lower().StartsWith(wxS("https://"));
}

bool IsDownloadableAddress(const wxString& address)
{
    if (IsHttpsAddress(address)) {
        wxURI uri;
        return uri.Create(address) && uri.HasServer() && !uri.GetServer().empty();
    }
    wxURL url(address);
    return url.GetError() == wxURL_NOERR;
}

ReceiveOutcome ReceiveOverHttp(const wxString& address, BodyReceiver& receiver)
{
    wxURL url(address);
    // Sockets used off the main thread must block.
    url.GetProtocol().SetFlags(wxSOCKET_BLOCK);
    std::unique_ptr<wxInputStream> stream(url.GetInputStream());
    auto* http = dynamic_cast<wxHTTP*>(&url.GetProtocol());
    // An error page is no patch.
    if (http && http->GetResponse() >= 400)
        return ReceiveOutcome::Refused;
    if (!stream || !stream->IsOk())
        return ReceiveOutcome::Unreachable;

    // The Content-Length, read here in 64 bits: the toolkit's stream reads it
    // as an int, which turns lengths of 2 GiB and more into nonsense (4 GiB
    // becomes 0). The size check after the transfer then fails instead of
    // passing.
    std::int64_t total = -1;
    wxULongLong_t length = 0;
    if (http && http->GetHeader(wxS("Content-Length")).ToULongLong(&length))
        total = static_cast<std::int64_t>(length);
    else if (!http && stream->GetSize() != static_cast<size_t>(-1))
        total = static_cast<std::int64_t>(stream->GetSize());
    if (!receiver.Begin(total))
        return ReceiveOutcome::Received;

    char buffer[kChunkBytes + 1];
    std::int64_t done = 0;
    while (!stream->Eof()) {
        // With no announced length the difference wraps to a huge number.
        const std::uint64_t left = static_cast<std::uint64_t>(total - done);
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunkBytes));
        const std::size_t got = stream->Read(buffer, chunk).LastRead();
        if (got == 0 || !receiver.Accept(buffer, got))
            break;
        done += static_cast<std::int64_t>(got);
    }
    return ReceiveOutcome::Received;
}

ReceiveOutcome ReceiveOverHttps(const wxString& address, const wxString& caBundlePath, BodyReceiver& receiver)
{
    CURL* curl = curl_easy_init();
    if (!curl)
        return ReceiveOutcome::Unreachable;
    CurlContext context{&receiver, curl};
    const wxScopedCharBuffer url = address.utf8_str();
    const wxScopedCharBuffer caBundle = caBundlePath.utf8_str();
    curl_easy_setopt(curl, CURLOPT_URL, url.data());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caBundlePath.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caBundle.data());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // A transfer that stalls for a minute is given up (counts as too short).
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteToReceiver);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &context);

    const CURLcode result = curl_easy_perform(curl);
    ReceiveOutcome outcome = ReceiveOutcome::Received;
    if (result != CURLE_OK && !context.begun) {
        VELTRA_LOG_STATUS(kUnit, "ReceiveOverHttps", "%s", curl_easy_strerror(result));
        outcome = result == CURLE_HTTP_RETURNED_ERROR ? ReceiveOutcome::Refused : ReceiveOutcome::Unreachable;
    } else if (!context.begun) {
        // A body of no bytes: the headers are all there is.
        BeginWithAnnouncedLength(context);
    }
    curl_easy_cleanup(curl);
    return outcome;
}

ReceiveOutcome ReceiveBody(const wxString& address, const wxString& caBundlePath, BodyReceiver& receiver)
{
    return IsHttpsAddress(address) ? ReceiveOverHttps(address, caBundlePath, receiver)
                                   : ReceiveOverHttp(address, receiver);
}
