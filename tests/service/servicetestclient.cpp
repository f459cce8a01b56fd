#include "tests/service/servicetestclient.h"

#include <cctype>
#include <climits>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>
#include <openssl/evp.h>

namespace {

// libcurl may call this several times for one body, so it appends. Returning anything other than
// the full byte count would make libcurl abort the transfer.
size_t CollectBody(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

} // namespace

const char* const kUploadPath = "/products/12/save_data/upload.mpac";

// On a failed transfer the reply keeps its defaults: status 0, returnCode -1, parsed false. An
// answer that is not a document still has its status and cookies filled in.
SignInReply PostSignIn(const ReferenceService& service, const std::string& formData)
{
    SignInReply reply;
    CURL* curl = curl_easy_init();
    if (!curl)
        return reply;
    std::string body;
    const std::string url = service.HttpsUrl("/products/12/sign_in.mpac");
    curl_mime* form = curl_mime_init(curl);
    curl_mimepart* field = curl_mime_addpart(form);
    curl_mime_name(field, "data");
    // The explicit size keeps NUL bytes in the packed document; libcurl copies the data into the
    // form.
    curl_mime_data(field, formData.data(), formData.size());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
    curl_easy_setopt(curl, CURLOPT_CAINFO, service.CaPath().c_str());
    // Naming a cookie file turns on libcurl's cookie engine, without which CURLINFO_COOKIELIST
    // below would have nothing to report.
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "-");
    curl_easy_setopt(curl, CURLOPT_COOKIEJAR, "-");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // CURLOPT_FAILONERROR is not set, so an HTTP error status also counts as CURLE_OK and its body
    // is read.
    if (curl_easy_perform(curl) == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
        curl_slist* cookies = nullptr;
        // The list belongs to the caller and is freed after copying. Each entry is one cookie,
        // joined here with line ends.
        curl_easy_getinfo(curl, CURLINFO_COOKIELIST, &cookies);
        for (curl_slist* line = cookies; line; line = line->next)
            reply.cookies += std::string(line->data) + "\n";
        curl_slist_free_all(cookies);
        ReplyDocument document;
        if (ParseReply(body, document)) {
            reply.parsed = true;
            reply.hasAllFields = document.Has("return_code") && document.Has("session_key") && document.Has("user_name");
            document.GetInt("return_code", reply.returnCode);
            document.GetBytes("session_key", reply.sessionKey);
            document.GetBytes("user_name", reply.userName);
        }
    }
    // The form may be freed only once the transfer is over, because the handle refers to it until
    // then.
    curl_mime_free(form);
    curl_easy_cleanup(curl);
    return reply;
}

SignInReply SignIn(const ReferenceService& service, const std::string& email, const std::string& password)
{
    return PostSignIn(service, SignInDocument(service.AppKey(), email, password));
}

// The return code is read from whatever body arrived, even after a failed transfer, and is
// INT32_MIN if that is not a document with the field.
long DeleteSignIn(const ReferenceService& service, std::int32_t& returnCode)
{
    CURL* curl = curl_easy_init();
    std::string body;
    long status = 0;
    const std::string url = service.HttpsUrl("/products/12/sign_in.mpac");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Replaces only the method name of what is otherwise a GET, so no request body is sent.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
    curl_easy_setopt(curl, CURLOPT_CAINFO, service.CaPath().c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    returnCode = ReturnCode(body);
    return status;
}

HttpsReply HttpsRequest(const ReferenceService& service, const std::string& method, const std::string& pathAndQuery,
                        const std::string& body)
{
    HttpsReply reply;
    CURL* curl = curl_easy_init();
    if (!curl)
        return reply;
    const std::string url = service.HttpsUrl(pathAndQuery);
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/html; charset=utf-8");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, service.CaPath().c_str());
    if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    } else if (method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    return reply;
}

bool ParseReply(const std::string& body, ReplyDocument& document)
{
    return document.Parse(body.data(), body.size());
}

std::int32_t ReturnCode(const std::string& body)
{
    ReplyDocument document;
    std::int32_t code = INT32_MIN;
    // Returns the constant and not code, so the result does not depend on what a failed GetInt
    // leaves behind.
    if (!ParseReply(body, document) || !document.GetInt("return_code", code))
        return INT32_MIN;
    return code;
}

// The digest is a separate argument so that a test can pair a body with a wrong one. The body is
// added by length and may hold any bytes.
std::string UploadDocument(const std::string& sessionKey, const std::string& body, const std::string& md5)
{
    RequestDocument document;
    document.AddText("session_key", wxString::FromUTF8(sessionKey));
    document.AddBytes("body", body.data(), body.size());
    document.AddText("md5", wxString::FromUTF8(md5));
    const std::vector<std::uint8_t> packed = document.Pack();
    return std::string(packed.begin(), packed.end());
}

// Sixteen digest bytes become 32 lower-case digits, high half first: 0x9d gives "9d".
std::string Md5Of(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0x0f];
    }
    return text;
}

std::string QueryValue(const std::string& value)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // The byte has to be unsigned: a negative char is not allowed in isalnum, and shifted it would
    // index before the digit table. 0xE9 becomes %E9.
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            text += static_cast<char>(c);
        } else {
            text += '%';
            text += digits[c >> 4];
            text += digits[c & 0x0f];
        }
    }
    return text;
}

httplib::Result HttpGet(const ReferenceService& service, const std::string& pathAndQuery)
{
    httplib::Client client(service.Host(), service.HttpPort());
    client.set_keep_alive(false);
    return client.Get(pathAndQuery.c_str());
}

httplib::Result HttpPostDocument(const ReferenceService& service, const std::string& path, const std::string& body)
{
    httplib::Client client(service.Host(), service.HttpPort());
    return client.Post(path.c_str(), body, "text/html; charset=utf-8");
}

std::string SaveListPath(const std::string& sessionKey, const std::string& userId)
{
    return "/products/12/save_data.mpac?session_key=" + QueryValue(sessionKey) + "&user_id=" + QueryValue(userId);
}

std::string SaveDownloadPath(const std::string& sessionKey, const std::string& userId)
{
    return "/products/12/save_data/1/download.mpac?session_key=" + QueryValue(sessionKey) +
           "&user_id=" + QueryValue(userId);
}

std::string RawHttpExchange(const ReferenceService& service, const std::string& request, bool* closedByServer)
{
    if (closedByServer)
        *closedByServer = false;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return std::string();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(service.HttpPort()));
    // Only a numeric IPv4 address is understood here, so the service's host must not be a name.
    inet_pton(AF_INET, service.Host().c_str(), &address.sin_addr);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // The limit applies to each recv, not to the whole exchange; a server that keeps sending
        // slowly can hold the call longer.
        timeval timeout{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        // A partial send counts as a failure and nothing is read. MSG_NOSIGNAL turns a closed
        // connection into an error instead of a SIGPIPE that would end the test process.
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            ssize_t got;
            while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0)
                reply.append(buffer, static_cast<std::size_t>(got));
            // recv gives 0 only when the server closed in order; a timeout or a reset gives -1 and
            // leaves the flag false. Bytes received before that are still returned.
            if (closedByServer)
                *closedByServer = got == 0;
        }
    }
    close(fd);
    return reply;
}
