#include "service/handlers.h"

#include <chrono>
#include <cstdio>
#include <strings.h>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#include <httplib.h>
#include <openssl/crypto.h>

#include "service/documentwriter.h"
#include "service/passwords.h"
#include "service/requestfields.h"
#include "service/returncodes.h"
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
const std::size_t kFileChunk = 64 * 1024;

void SendDocument(httplib::Response& res, const DocumentWriter& document)
{
    res.status = 200;
    res.set_content(document.Pack(), kDocumentType);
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

// The request line for the log, without the values that must not be logged.
std::string LoggablePath(const httplib::Request& req)
{
    std::string line = req.path;
    char separator = '?';
    for (const auto& param : req.params) {
        line += separator;
        line += param.first;
        line += '=';
        line += param.first == "session_key" ? std::string("***") : param.second;
        separator = '&';
    }
    return line;
}

thread_local std::chrono::steady_clock::time_point t_requestStart;

} // namespace

ServiceHandlers::ServiceHandlers(ServiceStore& store, ServiceConfig config)
    : m_store(store), m_config(std::move(config))
{
    if (!m_config.clock)
        m_config.clock = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
}

std::int64_t ServiceHandlers::Now() const
{
    return m_config.clock();
}

void ServiceHandlers::Install(httplib::Server& server, bool secure)
{
    using Handler = httplib::Server::Handler;
    auto bind = [this](void (ServiceHandlers::*method)(const httplib::Request&, httplib::Response&)) {
        return Handler([this, method](const httplib::Request& req, httplib::Response& res) { (this->*method)(req, res); });
    };
    server.set_payload_max_length(m_config.maxBody);
    server.Get(kNoticePath, bind(&ServiceHandlers::Notice));
    server.Get(std::string(kPatchFilePrefix) + "(.+)", bind(&ServiceHandlers::PatchFile));
    server.Get(kVersionPath, bind(&ServiceHandlers::VersionCheck));
    server.Get(kSaveListPath, bind(&ServiceHandlers::SaveList));
    server.Get(kSaveDownloadPath, bind(&ServiceHandlers::SaveDownload));
    server.Post(kSaveUploadPath, bind(&ServiceHandlers::SaveUpload));
    if (secure) {
        server.Post(kSignInPath, bind(&ServiceHandlers::SignIn));
        server.Delete(kSignInPath, bind(&ServiceHandlers::SignOut));
    }

    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        t_requestStart = std::chrono::steady_clock::now();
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
            res.set_content(DocumentWriter().Int("return_code", RefusedRequestCode(res.status, req.path)).Pack(), kDocumentType);
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_post_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        std::string cookie = CookieFrom(req);
        if (cookie.empty())
            cookie = RandomHex(16);
        res.set_header("Set-Cookie", std::string(kCookieName) + "=" + cookie + "; Path=/; HttpOnly");
        // The library closes an HTTP/1.0 connection after the reply but would
        // still announce keep-alive; say what actually happens.
        if (req.version == "HTTP/1.0" && strcasecmp(req.get_header_value("Connection").c_str(), "keep-alive") != 0)
            res.set_header("Connection", "close");
    });
    const char* scheme = secure ? "https" : "http";
    server.set_logger([scheme](const httplib::Request& req, const httplib::Response& res) {
        const auto elapsed = std::chrono::steady_clock::now() - t_requestStart;
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
        std::fprintf(stderr, "veltra-service: %s %s %s %d %lldms\n", scheme, req.method.c_str(),
                     LoggablePath(req).c_str(), res.status, ms);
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
    // The file is read chunk by chunk as the socket takes it, never whole.
    res.set_content_provider(
        static_cast<std::size_t>(size), "application/octet-stream",
        [stream](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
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
    const int code = req.has_param("md5") ? NextPatch(req.get_param_value("md5"), patch) : version::kBadRequest;
    if (code != version::kNext)
        patch = PatchRecord();
    // All four fields always, so the client can read a complete reply.
    SendDocument(res, DocumentWriter()
                          .Int("return_code", code)
                          .Text("md5", patch.md5)
                          .Text("version", patch.version)
                          .Text("url", patch.urls));
}

int ServiceHandlers::NextPatch(const std::string& installedMd5, PatchRecord& patch)
{
    std::string current;
    switch (m_store.GetCurrentDigest(current)) {
    case Lookup::Failed:
        return version::kServiceError;
    case Lookup::Found:
        if (current == installedMd5)
            return version::kCurrent;
        break;
    case Lookup::Missing:
        break;
    }
    switch (m_store.FindPatch(installedMd5, patch)) {
    case Lookup::Found:
        return version::kNext;
    case Lookup::Missing:
        return version::kUnknown;
    case Lookup::Failed:
        break;
    }
    return version::kServiceError;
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
    if (m_config.appKey.empty() || !SecretsEqual(fields["access_token"], m_config.appKey)) {
        reply(signin::kWrongAppKey);
        return;
    }
    UserRecord user;
    switch (m_store.FindUserByEmail(fields["name"], user)) {
    case Lookup::Missing:
        reply(signin::kUnknownUser);
        return;
    case Lookup::Failed:
        reply(signin::kServiceError);
        return;
    case Lookup::Found:
        break;
    }
    if (!VerifyPassword(fields["password"], user.password)) {
        reply(signin::kWrongPassword);
        return;
    }
    std::string sessionKey;
    if (!m_store.CreateSession(user.id, Now(), m_config.sessionTtl, sessionKey)) {
        reply(signin::kServiceError);
        return;
    }
    reply(signin::kSignedIn, sessionKey, user.name);
}

void ServiceHandlers::SignOut(const httplib::Request&, httplib::Response& res)
{
    // The client follows every sign-in post with this and ignores the answer;
    // the session stays valid for the rest of the launcher run.
    SendCode(res, 0);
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
    SaveRecord save;
    switch (m_store.GetSave(user.id, save)) {
    case Lookup::Failed:
        SendCode(res, savedownload::kServiceError);
        return;
    case Lookup::Missing:
        SendCode(res, savedownload::kNoData);
        return;
    case Lookup::Found:
        break;
    }
    if (Md5Hex(save.body) != save.md5) {
        SendCode(res, savedownload::kBroken);
        return;
    }
    SendDocument(res, DocumentWriter().Int("return_code", savedownload::kDelivered).Text("md5", save.md5).Text("body", save.body));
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
