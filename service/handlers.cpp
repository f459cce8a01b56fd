#include "service/handlers.h"

#include <atomic>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <strings.h>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include <httplib.h>
#include <openssl/crypto.h>

#include "service/byterange.h"
#include "service/documentwriter.h"
#include "service/logwriter.h"
#include "service/metrics.h"
#include "service/passwords.h"
#include "service/requestfields.h"
#include "service/requestlog.h"
#include "service/returncodes.h"
#include "service/signedanswers.h"
#include "service/rollout.h"
#include "service/store.h"

const char* const kPatchFilePrefix = "/patches/files/";
const char* const kCookieName = "veltra_session";

namespace {

const char* const kDocumentType = "application/x-msgpack";
const char* const kSignInPath = "/products/12/sign_in.mpac";
const char* const kVersionPath = "/products/12/patches/next.mpac";
const char* const kNoticePath = "/products/12/notice";
const char* const kSaveListPath = "/products/12/save_data.mpac";
const char* const kSaveDownloadPath = "/products/12/save_data/1/download.mpac";
const char* const kSaveUploadPath = "/products/12/save_data/upload.mpac";
const char* const kSessionPath = "/products/12/session.mpac";
const std::size_t kFileChunk = 64 * 1024;

thread_local std::chrono::steady_clock::time_point t_requestStart;
// The reply's return code, for the log and the metrics.
thread_local int t_returnCode = ServiceMetrics::kNoReturnCode;

void SendDocument(httplib::Response& res, const DocumentWriter& document, int status = 200)
{
    t_returnCode = static_cast<int>(document.IntOr("return_code", ServiceMetrics::kNoReturnCode));
    res.status = status;
    res.set_content(document.Pack(), kDocumentType);
}

// A large packed document in memory of its own: not cleared before it is
// written, unlike a string's.
struct PackedReply {
    void Allocate(std::size_t bytesSize)
    {
        bytes.reset(new char[bytesSize]);
        size = bytesSize;
    }
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
};

// Sends the document from where it lies (set_content would copy it); the
// response keeps it until the last byte is written.
void SendPacked(httplib::Response& res, std::shared_ptr<const PackedReply> reply)
{
    t_returnCode = savedownload::kDelivered;
    res.status = 200;
    const std::size_t size = reply->size;
    res.set_content_provider(size, kDocumentType,
                             [reply](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(reply->bytes.get() + offset, length);
                             });
}

void SendCode(httplib::Response& res, int returnCode)
{
    SendDocument(res, DocumentWriter().Int("return_code", returnCode));
}

bool SecretsEqual(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The return code an endpoint uses for a request it could not even read
// (body too large, malformed form): its "transfer error" where it has one.
int RefusedRequestCode(int status, const std::string& path)
{
    if (status == 404)
        return kNoSuchRequest;
    if (status == 503) { // busy: the request was fine, the service could not take it now
        if (path == kSignInPath)
            return signin::kServiceError;
        if (path == kVersionPath)
            return version::kServiceError;
        if (path == kSaveUploadPath)
            return saveupload::kServiceError;
    }
    if (path == kSignInPath)
        return signin::kBadRequest;
    if (path == kVersionPath)
        return version::kBadRequest;
    if (path == kSaveUploadPath)
        return saveupload::kNotADocument;
    if (path == kSaveListPath)
        return savelist::kServiceError;
    if (path == kSaveDownloadPath)
        return savedownload::kServiceError;
    return kNoSuchRequest;
}

// A file name directly inside the patch folder: no separators, no "." or
// "..", nothing hidden.
bool IsPlainFileName(const std::string& name)
{
    return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string CookieFrom(const httplib::Request& req)
{
    const std::string header = req.get_header_value("Cookie");
    const std::string prefix = std::string(kCookieName) + "=";
    std::size_t at = 0;
    while ((at = header.find(prefix, at)) != std::string::npos) {
        if (at == 0 || header[at - 1] == ' ' || header[at - 1] == ';') {
            const std::size_t begin = at + prefix.size();
            const std::string value = header.substr(begin, header.find(';', begin) - begin);
            if (IsMd5Hex(value)) // same shape as the cookies we issue: 32 hex digits
                return value;
        }
        at += prefix.size();
    }
    return std::string();
}

// The session a sign-out names: a "session_key" parameter, or a cookie
// that holds a session key.
std::string NamedSession(const httplib::Request& req, const std::string& cookie)
{
    const std::string key = req.get_param_value("session_key");
    return key.empty() ? cookie : key;
}

} // namespace

ServiceHandlers::ServiceHandlers(ServiceStore& store, ServiceConfig config)
    : m_store(store), m_config(std::move(config)), m_throttle(store, m_config.signInThrottle), m_log(m_config.metrics)
{
    if (!m_config.clock)
        m_config.clock = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
    HashPassword(RandomHex(16), kPasswordIterations, m_decoyHash);
    m_offers = std::make_unique<OfferLedger>(store, m_config.offerFlushSeconds);
    m_reportLimit = std::make_unique<ReportLimit>();
}

ServiceHandlers::~ServiceHandlers() = default;

std::uint64_t ServiceHandlers::BodyLimit(const std::string& method, const std::string& path) const
{
    const std::uint64_t limit = m_config.maxBody;
    if (method == "POST" && path == kSaveUploadPath)
        return limit;
    return std::min(limit, kSmallBodyLimit);
}

bool ServiceHandlers::IsQuick(const std::string& method, const std::string& path) const
{
    return method == "GET" && (path == kVersionPath || path == kSaveListPath || path == kNoticePath);
}

std::string ServiceHandlers::Refusal(bool secure, int status, const std::string& method, const std::string& path,
                                     const std::string& client) const
{
    RequestRecord record;
    record.scheme = secure ? "https" : "http";
    record.method = method;
    record.path = httplib::detail::decode_url(path, false);
    record.client = client;
    record.status = status;
    record.returnCode = RefusedRequestCode(status, path);
    m_log.Record(record);
    return DocumentWriter().Int("return_code", record.returnCode).Pack();
}

void ServiceHandlers::ReplaceAppKey(std::string key)
{
    std::lock_guard<std::mutex> lock(m_appKeyLock);
    m_config.appKey = std::move(key);
}

void ServiceHandlers::ReplaceStatementSigner(std::shared_ptr<const StatementSigner> signer)
{
    std::atomic_store(&m_config.statementSigner, std::shared_ptr<const StatementSigner>(std::move(signer)));
}

void ServiceHandlers::CapRefused() const
{
    if (m_config.metrics)
        ++m_config.metrics->capRefusals;
}

std::string ServiceHandlers::AppKey() const
{
    std::lock_guard<std::mutex> lock(m_appKeyLock);
    return m_config.appKey;
}

std::int64_t ServiceHandlers::Now() const
{
    return m_config.clock();
}

void ServiceHandlers::Install(httplib::Server& server, bool secure)
{
    using Handler = httplib::Server::Handler;
    using Method = void (ServiceHandlers::*)(const httplib::Request&, httplib::Response&);
    auto bind = [this](Method method) {
        return Handler([this, method](const httplib::Request& req, httplib::Response& res) { (this->*method)(req, res); });
    };
    // The save calls carry a session key: over plain HTTP (older launchers)
    // they are counted, and refused when the service is told so.
    auto bindSaveCall = [this, secure, &bind](Method method, int expiredCode) {
        if (secure)
            return bind(method);
        return Handler([this, method, expiredCode](const httplib::Request& req, httplib::Response& res) {
            if (!RefusePlainSession(req, res, expiredCode))
                (this->*method)(req, res);
        });
    };
    server.set_payload_max_length(m_config.maxBody);
    server.Get(kNoticePath, bind(&ServiceHandlers::Notice));
    server.Get(std::string(kPatchFilePrefix) + "(.+)", bind(&ServiceHandlers::PatchFile));
    server.Get(kVersionPath, bind(&ServiceHandlers::VersionCheck));
    server.Get(kSaveListPath, bindSaveCall(&ServiceHandlers::SaveList, savelist::kSessionExpired));
    server.Get(kSaveDownloadPath, bindSaveCall(&ServiceHandlers::SaveDownload, savedownload::kSessionExpired));
    server.Post(kSaveUploadPath, bindSaveCall(&ServiceHandlers::SaveUpload, saveupload::kSessionExpired));
    if (secure) {
        server.Post(kSignInPath, bind(&ServiceHandlers::SignIn));
        server.Delete(kSignInPath, bind(&ServiceHandlers::SignOut));
        server.Delete(kSessionPath, bind(&ServiceHandlers::EndSession));
        server.Post(kUpdateReportPath, bind(&ServiceHandlers::UpdateReport));
    }

    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        t_requestStart = std::chrono::steady_clock::now();
        t_returnCode = ServiceMetrics::kNoReturnCode;
        const auto fixed = m_config.answerCodes.find(req.path);
        if (fixed != m_config.answerCodes.end()) {
            SendCode(res, fixed->second);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Refusals made by the HTTP layer itself (413, 400, 404) still carry a
    // document, so a client reading the body finds a return code.
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request& req, httplib::Response& res) {
            if (!res.body.empty())
                return httplib::Server::HandlerResponse::Unhandled;
            t_returnCode = RefusedRequestCode(res.status, req.path);
            res.set_content(DocumentWriter().Int("return_code", t_returnCode).Pack(), kDocumentType);
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_post_routing_handler([secure](const httplib::Request& req, httplib::Response& res) {
        std::string cookie = CookieFrom(req);
        if (cookie.empty())
            cookie = RandomHex(16);
        res.set_header("Set-Cookie", std::string(kCookieName) + "=" + cookie + "; Path=/; HttpOnly" +
                                         (secure ? "; Secure" : ""));
        // The library closes an HTTP/1.0 connection after the reply but would
        // still announce keep-alive; say what actually happens.
        if (req.version == "HTTP/1.0" && strcasecmp(req.get_header_value("Connection").c_str(), "keep-alive") != 0)
            res.set_header("Connection", "close");
    });
    const char* scheme = secure ? "https" : "http";
    server.set_logger([this, scheme](const httplib::Request& req, const httplib::Response& res) {
        RequestRecord record;
        record.scheme = scheme;
        record.method = req.method;
        record.path = req.path;
        record.target = req.target;
        record.client = req.remote_addr;
        record.status = res.status;
        record.returnCode = t_returnCode;
        record.elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                                t_requestStart);
        m_log.Record(record);
    });
}

void ServiceHandlers::Notice(const httplib::Request&, httplib::Response& res)
{
    std::ifstream file(m_config.noticePath, std::ios::binary);
    if (m_config.noticePath.empty() || !file) {
        res.status = 404;
        res.set_content("<html><body>no notice</body></html>", "text/html; charset=utf-8");
        return;
    }
    std::string html((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    res.set_content(html, "text/html; charset=utf-8");
}

void ServiceHandlers::PatchFile(const httplib::Request& req, httplib::Response& res)
{
    namespace fs = std::filesystem;
    const std::string name = req.matches[1];
    std::error_code error;
    const fs::path root = fs::weakly_canonical(m_config.patchDir, error);
    if (m_config.patchDir.empty() || error || !IsPlainFileName(name)) {
        res.status = 404;
        return;
    }
    // Resolving links as well keeps a link inside the folder from reaching
    // out of it.
    const fs::path file = fs::weakly_canonical(root / name, error);
    if (error || file.parent_path() != root || !fs::is_regular_file(file, error)) {
        res.status = 404;
        return;
    }
    const std::uintmax_t size = fs::file_size(file, error);
    auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
    if (error || !*stream) {
        res.status = 404;
        return;
    }
    // One range at most: several are merged into the one span that covers
    // them, so a request cannot ask for more bytes than the file holds.
    std::uint64_t first = 0;
    std::uint64_t last = size == 0 ? 0 : size - 1;
    res.set_header("Accept-Ranges", "bytes");
    switch (ResolveRange(req.get_header_value("Range"), size, first, last)) {
    case RangeResult::Unsatisfiable:
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        res.set_content("", "application/octet-stream");
        return;
    case RangeResult::Partial:
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                            std::to_string(size));
        break;
    case RangeResult::Whole:
        break;
    }
    const std::uint64_t sent = size == 0 ? 0 : last - first + 1;
    // The file is read chunk by chunk as the socket takes it, never whole.
    res.set_content_provider(
        static_cast<std::size_t>(sent), "application/octet-stream",
        [stream, first](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            offset += static_cast<std::size_t>(first);
            std::vector<char> chunk(std::min(length, kFileChunk));
            stream->clear();
            stream->seekg(static_cast<std::streamoff>(offset));
            stream->read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            const std::streamsize got = stream->gcount();
            if (got <= 0)
                return false;
            return sink.write(chunk.data(), static_cast<std::size_t>(got));
        });
}

void ServiceHandlers::VersionCheck(const httplib::Request& req, httplib::Response& res)
{
    PatchRecord patch;
    // The cohort is an addition older programs do not send; one that is
    // not a number from 0 to 99 counts as none.
    const std::string cohortText = req.get_param_value("cohort");
    int cohort = -1;
    if (!cohortText.empty() && cohortText.size() <= 2 && cohortText.find_first_not_of("0123456789") == std::string::npos)
        cohort = std::stoi(cohortText);
    const int code =
        req.has_param("md5") ? NextPatch(req.get_param_value("md5"), cohort, patch) : version::kBadRequest;
    if (code != version::kNext)
        patch = PatchRecord();
    // All four fields always, so the client can read a complete reply. A
    // storage failure is the service's, not the installation's: HTTP 503
    // tells the programs to go on without the service instead of ending.
    DocumentWriter reply;
    reply.Int("return_code", code).Text("md5", patch.md5).Text("version", patch.version).Text("url", patch.urls);
    t_returnCode = code;
    res.status = code == version::kServiceError ? 503 : 200;
    // A reload may replace the signer meanwhile: this answer keeps the one it took.
    const std::shared_ptr<const StatementSigner> signer = std::atomic_load(&m_config.statementSigner);
    res.set_content(PackVersionReply(reply, signer.get(), req, Now()), kDocumentType);
}

void ServiceHandlers::SignIn(const httplib::Request& req, httplib::Response& res)
{
    auto reply = [&res](int code, const std::string& sessionKey = std::string(),
                        const std::string& userName = std::string()) {
        SendDocument(res, DocumentWriter()
                              .Int("return_code", code)
                              .Text("session_key", sessionKey)
                              .Text("user_name", userName));
    };
    std::string body;
    if (req.has_file("data"))
        body = req.get_file_value("data").content;
    else if (req.has_param("data"))
        body = req.get_param_value("data");
    std::map<std::string, std::string> fields;
    if (ReadStringFields(body, {"access_token", "machine_name", "name", "password"}, fields) != FieldsResult::Ok) {
        reply(signin::kBadRequest);
        return;
    }
    // Without a configured key nothing matches, not even an empty token.
    const std::string appKey = AppKey();
    if (appKey.empty() || !SecretsEqual(fields["access_token"], appKey)) {
        reply(signin::kWrongAppKey);
        return;
    }
    const std::string& account = fields["name"];
    const std::chrono::milliseconds wait = m_throttle.Admit(account, req.remote_addr);
    if (wait.count() > 0) {
        if (m_config.metrics)
            ++m_config.metrics->throttleRefusals;
        Log(LogLevel::Warning, "sign-in throttle: client=" + LoggablePath(req.remote_addr) + " waits " +
                                   std::to_string((wait.count() + 999) / 1000) + " s");
        // Refused without a look at the password, so waiting is the only way on.
        res.set_header("Retry-After", std::to_string((wait.count() + 999) / 1000));
        reply(signin::kTooManyAttempts);
        return;
    }
    UserRecord user;
    const Lookup found = m_store.FindUserByEmail(account, user);
    if (found == Lookup::Failed) {
        reply(signin::kServiceError);
        return;
    }
    // An unknown address costs the same hashing as a known one, so the
    // answer time does not tell which addresses have accounts.
    const bool known = found == Lookup::Found;
    const bool matches = VerifyPassword(fields["password"], known ? user.password : m_decoyHash) && known;
    if (!matches) {
        m_throttle.Failed(account, req.remote_addr);
        reply(known ? signin::kWrongPassword : signin::kUnknownUser);
        return;
    }
    m_throttle.Succeeded(account, req.remote_addr);
    std::string sessionKey;
    if (!m_store.CreateSession(user.id, Now(), m_config.sessionTtl, sessionKey)) {
        reply(signin::kServiceError);
        return;
    }
    reply(signin::kSignedIn, sessionKey, user.name);
}

void ServiceHandlers::SignOut(const httplib::Request& req, httplib::Response& res)
{
    // The launcher follows every sign-in post with this, sending only the
    // cookie of the sign-in reply, which names no session: its session stays
    // valid for the rest of its run. A request that names a session by its
    // key (parameter or cookie) ends it.
    const std::string key = NamedSession(req, CookieFrom(req));
    if (!key.empty() && !m_store.EndSession(key)) {
        SendCode(res, signin::kServiceError);
        return;
    }
    SendCode(res, 0);
}

void ServiceHandlers::EndSession(const httplib::Request& req, httplib::Response& res)
{
    // The launcher names the session it lets go of: that one ends, no other.
    const std::string key = req.get_param_value("session_key");
    if (key.empty()) {
        SendCode(res, session::kBadRequest);
        return;
    }
    SendCode(res, m_store.EndSession(key) ? session::kEnded : session::kServiceError);
}

bool ServiceHandlers::RefusePlainSession(const httplib::Request& req, httplib::Response& res, int expiredCode)
{
    const bool refuse = m_config.refusePlainSessions;
    m_plainSessions.Count(req.method, req.path, refuse);
    if (!refuse)
        return false;
    // The key crossed the wire in clear: whoever read it must not use it
    // over HTTPS either.
    std::string key = req.get_param_value("session_key");
    std::map<std::string, std::string> fields;
    if (req.method == "POST" && ReadStringFields(req.body, {"body", "md5", "session_key"}, fields) == FieldsResult::Ok)
        key = fields["session_key"];
    if (!key.empty())
        m_store.EndSession(key);
    SendCode(res, expiredCode);
    res.status = 403;
    return true;
}

void ServiceHandlers::SaveList(const httplib::Request& req, httplib::Response& res)
{
    UserRecord user;
    if (m_store.FindSession(req.get_param_value("session_key"), Now(), user) != SessionState::Valid) {
        SendCode(res, savelist::kSessionExpired);
        return;
    }
    if (!req.has_param("user_id") || req.get_param_value("user_id") != user.name) {
        SendCode(res, savelist::kOtherUser);
        return;
    }
    std::int64_t updatedAt = 0;
    std::vector<DocumentWriter> items;
    switch (m_store.GetSaveTime(user.id, updatedAt)) {
    case Lookup::Failed:
        SendCode(res, savelist::kServiceError);
        return;
    case Lookup::Found:
        items.push_back(DocumentWriter().Int("updated_at", updatedAt));
        break;
    case Lookup::Missing:
        break;
    }
    SendDocument(res, DocumentWriter().Int("return_code", savelist::kOk).MapArray("save_data", std::move(items)));
}

void ServiceHandlers::SaveDownload(const httplib::Request& req, httplib::Response& res)
{
    UserRecord user;
    if (m_store.FindSession(req.get_param_value("session_key"), Now(), user) != SessionState::Valid) {
        SendCode(res, savedownload::kSessionExpired);
        return;
    }
    if (!req.has_param("user_id") || req.get_param_value("user_id") != user.name) {
        SendCode(res, savedownload::kOtherUser);
        return;
    }
    // The reply is laid out first and the package read from the store into
    // its place: it is held once, however large, and sent from there.
    auto reply = std::make_shared<PackedReply>();
    std::size_t bodyAt = 0;
    std::string md5;
    const Lookup found = m_store.ReadSave(user.id, [&](const std::string& digest, std::int64_t, std::size_t size) {
        md5 = digest;
        const std::string head =
            DocumentWriter().Int("return_code", savedownload::kDelivered).Text("md5", digest).PackHead("body", size);
        bodyAt = head.size();
        reply->Allocate(head.size() + size);
        head.copy(reply->bytes.get(), head.size());
        return reply->bytes.get() + bodyAt;
    });
    switch (found) {
    case Lookup::Failed:
        SendCode(res, savedownload::kServiceError);
        return;
    case Lookup::Missing:
        SendCode(res, savedownload::kNoData);
        return;
    case Lookup::Found:
        break;
    }
    if (Md5Hex(reply->bytes.get() + bodyAt, reply->size - bodyAt) != md5) {
        SendCode(res, savedownload::kBroken);
        return;
    }
    SendPacked(res, std::move(reply));
}

void ServiceHandlers::SaveUpload(const httplib::Request& req, httplib::Response& res)
{
    std::map<std::string, std::string> fields;
    switch (ReadStringFields(req.body, {"body", "md5", "session_key"}, fields)) {
    case FieldsResult::NotADocument:
        SendCode(res, saveupload::kNotADocument);
        return;
    case FieldsResult::Missing:
    case FieldsResult::WrongType:
        SendCode(res, saveupload::kBadField);
        return;
    case FieldsResult::Ok:
        break;
    }
    UserRecord user;
    if (m_store.FindSession(fields["session_key"], Now(), user) != SessionState::Valid) {
        SendCode(res, saveupload::kSessionExpired);
        return;
    }
    SaveRecord save;
    save.body = std::move(fields["body"]);
    save.md5 = Md5Hex(save.body);
    if (save.md5.empty() || save.md5 != fields["md5"]) {
        SendCode(res, saveupload::kDigestMismatch);
        return;
    }
    save.updatedAt = Now();
    if (!m_store.PutSave(user.id, save)) {
        SendCode(res, saveupload::kServiceError);
        return;
    }
    SendCode(res, saveupload::kStored);
}
