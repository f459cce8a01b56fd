#pragma once
// The endpoints of the reference service on a cpp-httplib server.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/savelimits.h"
#include "service/passwords.h"
#include "service/requestlog.h"
#include "service/signinthrottle.h"

namespace httplib { class Server; struct Request; struct Response; }
class ServiceMetrics;
class ServiceStore;
class StatementSigner;
class OfferLedger;
class ReportLimit;
struct PatchRecord;
struct ReleaseRecord;
struct ReportRecord;

struct ServiceConfig {
    std::string appKey;          // the expected "access_token"
    std::int64_t sessionTtl = 86400; // seconds
    std::string noticePath;      // HTML file of the notice page; empty: none
    std::string patchDir;        // folder served under kPatchFilePrefix; empty: none
    std::size_t maxBody = kSaveDownloadLimit; // the save upload; every other request takes kSmallBodyLimit
    ThrottleSettings signInThrottle;
    // The save calls on the plain-HTTP listener, which older launchers send
    // their session keys with: answered (and counted in the log), or refused.
    bool refusePlainSessions = false;
    // Seconds since 1970-01-01 UTC; replaceable so tests need not wait.
    std::function<std::int64_t()> clock;
    // Tests only: a request for one of these paths is answered with just
    // this return code, before any other handling.
    std::map<std::string, int> answerCodes;
    // Signs the answer to every version check that sends a nonce; null:
    // every answer unsigned.
    std::shared_ptr<const StatementSigner> statementSigner;
    // Counts requests and refusals when set; outlives the handlers.
    ServiceMetrics* metrics = nullptr;
    // A version check without a cohort (an older program, or one without
    // an install id yet) counts as inside every rollout; otherwise only
    // inside complete ones.
    bool unknownInstallsIn = false;
    // How often the offers made are written to the store.
    int offerFlushSeconds = 60;
};

// The updater's report of a patch it tried, over HTTPS.
extern const char* const kUpdateReportPath;
// Patch files are served as kPatchFilePrefix + file name.
extern const char* const kPatchFilePrefix;
// The cookie every reply sets, so the clients' cookie jars have work to do.
extern const char* const kCookieName;
// The largest body of any request but the save upload: a sign-in form is a
// few hundred bytes.
constexpr std::uint64_t kSmallBodyLimit = 64 * 1024;

class ServiceHandlers {
public:
    ServiceHandlers(ServiceStore& store, ServiceConfig config);
    ~ServiceHandlers();

    // secure: the HTTPS listener, the only one that takes sign-ins (passwords
    // never travel in clear).
    void Install(httplib::Server& server, bool secure);

    // A reload's application key; sign-ins from now on are checked against it.
    void ReplaceAppKey(std::string key);
    // Any thread: later version answers are signed with signer (SIGHUP).
    void ReplaceStatementSigner(std::shared_ptr<const StatementSigner> signer);
    // Counts a connection the front closed because its address held its share.
    void CapRefused() const;

    // The body limit of a request, decided from its head alone.
    std::uint64_t BodyLimit(const std::string& method, const std::string& path) const;
    // Requests answered from a lookup or two, without a password check or a
    // large body.
    bool IsQuick(const std::string& method, const std::string& path) const;
    // The reply document for a request refused before it was read whole;
    // logs the refusal the way answered requests are logged.
    std::string Refusal(bool secure, int status, const std::string& method, const std::string& path,
                        const std::string& client) const;
    // Save calls that came over plain HTTP so far.
    std::uint64_t PlainSessionRequests() const { return m_plainSessions.Total(); }

private:
    void Notice(const httplib::Request& req, httplib::Response& res);
    void PatchFile(const httplib::Request& req, httplib::Response& res);
    void VersionCheck(const httplib::Request& req, httplib::Response& res);
    void SignIn(const httplib::Request& req, httplib::Response& res);
    void SignOut(const httplib::Request& req, httplib::Response& res);
    void EndSession(const httplib::Request& req, httplib::Response& res);
    // A save call on the plain-HTTP listener, expiredCode its "sign-in
    // expired" code: counted, then false when it may be answered; refused
    // (true, res filled) under refusePlainSessions.
    bool RefusePlainSession(const httplib::Request& req, httplib::Response& res, int expiredCode);
    void SaveList(const httplib::Request& req, httplib::Response& res);
    void SaveDownload(const httplib::Request& req, httplib::Response& res);
    void SaveUpload(const httplib::Request& req, httplib::Response& res);
    void UpdateReport(const httplib::Request& req, httplib::Response& res);

    // The version-check verdict for an installed digest and the cohort of
    // the installation (-1: none given); patch is filled when a next patch
    // is offered.
    int NextPatch(const std::string& installedMd5, int cohort, PatchRecord& patch);
    // Counts a report that passed its checks, and halts the release when
    // too many of its installations failed.
    int CountReport(const ReleaseRecord& release, ReportRecord report);
    std::int64_t Now() const;
    std::string AppKey() const;

    ServiceStore& m_store;
    ServiceConfig m_config;
    SignInThrottle m_throttle;
    // Unknown mail addresses are checked against this, so they take as long
    // to answer as known ones.
    PasswordHash m_decoyHash;
    PlainSessionCounter m_plainSessions;
    mutable RequestLog m_log;
    mutable std::mutex m_appKeyLock;
    std::unique_ptr<OfferLedger> m_offers;
    std::unique_ptr<ReportLimit> m_reportLimit;
};
