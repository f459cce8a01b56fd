/*
 * One libcurl transfer runs on the calling thread and feeds its answer to a BodyReceiver.
 * ReceiveBody() sets the options and performs the request; meanwhile libcurl calls TakeHeader()
 * for header lines, WriteToReceiver() for body pieces and CheckReceiver() from time to time, and
 * all three share one CurlContext. The receiver's Begin() is held back until the first body piece,
 * when the headers are complete. OutcomeOf() reads the context's flags before the libcurl result,
 * because a deliberate stop also ends as a libcurl error.
 */
#include "updater/patchtransport.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include <curl/curl.h>
#include <wx/uri.h>
#include <wx/url.h>

#include "common/logging.h"
#include "client/serviceclient.h"

namespace {
constexpr const char* kPatchTransportUnit = "patchtransport";
// Large reads keep the per-piece work (events, copies) small beside the bytes.
constexpr long kReceiveBufferBytes = 256 * 1024;

// Lives on the stack of ReceiveBody() and reaches the callbacks as a raw pointer, so it must
// outlast curl_easy_perform.
struct CurlContext {
    BodyReceiver* receiver = nullptr;
    CURL* curl = nullptr;
    ResponseInfo response; // the headers of the last response so far
    bool begun = false;
    bool stopped = false;  // the receiver said no
    bool notBody = false;  // the answer was an error or a redirection
};

bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    const std::size_t length = std::strlen(prefix);
    if (text.size() < length)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

// nameLength counts the name with its colon, so 5 for ETag. The quotes of a tag stay, since
// If-Range has to send it back unchanged.
std::string HeaderValue(const std::string& line, std::size_t nameLength)
{
    std::string value = line.substr(nameLength);
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
}

// "bytes 100-199/1000" or "bytes */1000".
void ParseContentRange(const std::string& value, ResponseInfo& response)
{
    if (!StartsWithNoCase(value, "bytes "))
        return;
    const std::string range = value.substr(6);
    // For bytes 100-199/1000 the number after the slash gives a fullSize of 1000, and strtoll
    // stops at the dash, which gives an offset of 100. A star leaves its field untouched.
    const std::size_t slash = range.find('/');
    if (slash == std::string::npos)
        return;
    const std::string size = range.substr(slash + 1);
    if (size != "*")
        response.fullSize = std::strtoll(size.c_str(), nullptr, 10);
    if (range[0] != '*')
        response.offset = std::strtoll(range.c_str(), nullptr, 10);
}

// Runs inside curl_easy_perform for each header line.
std::size_t TakeHeader(char* bytes, std::size_t size, std::size_t count, void* data)
{
    auto* context = static_cast<CurlContext*>(data);
    const std::string line(bytes, size * count);
    if (StartsWithNoCase(line, "HTTP/")) {
        context->response = ResponseInfo(); // a new response (after a 100, or through a proxy's tunnel)
    } else if (StartsWithNoCase(line, "ETag:")) {
        context->response.etag = HeaderValue(line, 5);
    } else if (StartsWithNoCase(line, "Last-Modified:")) {
        context->response.lastModified = HeaderValue(line, 14);
    } else if (StartsWithNoCase(line, "Content-Range:")) {
        ParseContentRange(HeaderValue(line, 14), context->response);
    }
    return size * count;
}

// The headers are all in: the status and the sizes are known.
bool Begin(CurlContext& context)
{
    context.begun = true;
    ResponseInfo& response = context.response;
    curl_easy_getinfo(context.curl, CURLINFO_RESPONSE_CODE, &response.status);
    if (response.status < 200 || response.status > 299) {
        context.notBody = true;
        return false;
    }
    // A 206 carries its offset and the whole size in Content-Range; any other success is taken as
    // the whole file, whose size is the Content-Length, or -1 when the server sent none.
    if (response.status != 206) {
        response.offset = 0;
        curl_off_t length = -1;
        curl_easy_getinfo(context.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        response.fullSize = length;
    }
    if (!context.receiver->Begin(response)) {
        context.stopped = true;
        return false;
    }
    return true;
}

std::size_t WriteToReceiver(char* bytes, std::size_t size, std::size_t count, void* data)
{
    auto* context = static_cast<CurlContext*>(data);
    if (!context->begun && !Begin(*context))
        return 0;
    const std::size_t length = size * count;
    if (!context->receiver->Accept(bytes, length)) {
        context->stopped = true;
        return 0;
    }
    return length;
}

// libcurl calls this while connecting and while no data arrives as well, so a cancellation takes
// effect without waiting for the next piece; a nonzero result aborts the transfer.
int CheckReceiver(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* context = static_cast<CurlContext*>(data);
    if (context->receiver->KeepGoing())
        return 0;
    context->stopped = true;
    return 1;
}

void SetOptions(CURL* curl, const ReceiveRequest& request, const std::string& url, CurlContext& context)
{
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, IsHttpsAddress(request.address) ? "https" : "http");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl copies string options, so the temporary UTF-8 buffer may go at the end of the
    // statement.
    if (!request.caBundlePath.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, static_cast<const char*>(request.caBundlePath.utf8_str()));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, request.connectSeconds);
    // Less than 1 byte per second for stallSeconds ends the transfer. No limit on the total time
    // is set here, so a slow download that keeps moving goes on.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, request.stallSeconds);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &TakeHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &context);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteToReceiver);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &context);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CheckReceiver);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &context);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    UseSystemProxy(curl, url);
}

ReceiveOutcome OutcomeOf(CURLcode result, const CurlContext& context, long status)
{
    if (context.stopped)
        return ReceiveOutcome::Stopped;
    // A 404 or a 302 gives Refused and a 503 gives ServerError. The status is tested as well
    // because an error without a body does not reach Begin().
    if (context.notBody || status >= 300)
        return status >= 500 ? ReceiveOutcome::ServerError : ReceiveOutcome::Refused;
    if (result == CURLE_OK)
        return ReceiveOutcome::Complete;
    // Headers without a body count as cut: the server did answer.
    return status == 0 ? ReceiveOutcome::Unreachable : ReceiveOutcome::Cut;
}

} // namespace

bool IsHttpsAddress(const wxString& address)
{
    return address.Lower().StartsWith(wxS("https://"));
}

bool IsDownloadableAddress(const wxString& address)
{
    // wxURL accepts only schemes with a registered protocol handler, so https addresses are
    // checked by their syntax through wxURI.
    if (IsHttpsAddress(address)) {
        wxURI uri;
        return uri.Create(address) && uri.HasServer() && !uri.GetServer().empty();
    }
    wxURL url(address);
    return url.GetError() == wxURL_NOERR && address.Lower().StartsWith(wxS("http://"));
}

ReceiveOutcome ReceiveBody(const ReceiveRequest& request, BodyReceiver& receiver, long* statusOut)
{
    // Without a handle nothing is sent, and statusOut keeps the caller's value.
    CURL* curl = PrepareCurl() ? curl_easy_init() : nullptr;
    if (!curl)
        return ReceiveOutcome::Unreachable;
    CurlContext context;
    context.receiver = &receiver;
    context.curl = curl;
    const std::string url = request.address.utf8_string();
    SetOptions(curl, request, url, context);
    // A from of 4000 becomes the open range 4000-, which asks for everything after the first 4,000
    // bytes. If-Range makes a server whose file has changed send the whole file with a 200 rather
    // than a part that does not fit.
    const std::string range = std::to_string(request.from) + "-";
    curl_slist* headers = nullptr;
    if (request.from > 0) {
        curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
        if (!request.ifRange.empty()) {
            headers = curl_slist_append(headers, ("If-Range: " + request.ifRange).c_str());
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        }
    }

    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // A body of no bytes: the headers are all there is.
    if (result == CURLE_OK && !context.begun && status >= 200 && status <= 299)
        Begin(context);
    // Worked out after the late Begin() above, which may have set stopped.
    const ReceiveOutcome outcome = OutcomeOf(result, context, status);
    if (outcome != ReceiveOutcome::Complete && outcome != ReceiveOutcome::Stopped)
        VELTRA_LOG_STATUS(kPatchTransportUnit, "ReceiveBody", "HTTP[%ld] %s", status, curl_easy_strerror(result));
    if (statusOut)
        *statusOut = status;
    // libcurl does not copy the header list, so it is freed only after the handle is done with it.
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    return outcome;
}
