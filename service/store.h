#pragma once
// The reference service's storage: accounts, sessions, the patch table, the
// save data of every user and the sign-in throttle's counts. Everything that
// several instances of the service must agree on lives here, so any instance
// can answer any request.
//
// Two backends behind one interface: an SQLite file (the default; one
// connection used by every request thread in turn, admin commands open the
// same file from another process) and a PostgreSQL database, named by a
// "postgresql://" URI, which any number of instances share.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "service/passwords.h"

struct UserRecord {
    std::int64_t id = 0;
    std::string email;
    std::string name;
    PasswordHash password;
};

struct PatchRecord {
    std::string md5;     // digest of the patch file
    std::string version;
    std::string urls;    // one or more addresses joined with ","
};

// One release: what an installation with a given digest is offered next,
// and how far it is rolled out. A release is (installed digest, version);
// publishing the same pair again replaces it, and the replaced row stays as
// history.
struct ReleaseRecord {
    std::int64_t id = 0;     // 0: not stored yet
    std::string fromMd5;
    PatchRecord patch;
    std::int64_t size = -1;  // bytes of the patch file; -1: not known
    std::string signedBy;    // id of the key that signed it, hexadecimal; empty: unsigned
    // "live", "paused" and "halted" may be offered again; "replaced" and
    // "withdrawn" never are.
    std::string status = "live";
    int percent = 100;       // of the installations, 0 to 100
    int haltAfter = 20;      // reports needed before the automatic halt looks
    int haltPermille = 250;  // failures among them that halt it, per thousand
    std::int64_t publishedAt = 0; // seconds since 1970-01-01 UTC
    std::string command;     // the command line that published it
    std::int64_t replaces = 0; // the release this one replaced; 0: none
};

// One installation's report of a release it tried.
struct ReportRecord {
    std::int64_t releaseId = 0;
    std::string installId;
    int code = 0;            // the updater's result: 0 installed, else its error code
    std::int64_t seconds = 0;
    std::string platform;
    std::int64_t reportedAt = 0;
};

// Offers of one release per cohort, as the version checks made them.
struct OfferCounts {
    std::int64_t releaseId = 0;
    std::int64_t perCohort[100] = {};
};

struct SaveRecord {
    std::string md5;
    std::string body;
    std::int64_t updatedAt = 0; // seconds since 1970-01-01 UTC
};

// One count of the sign-in throttle. Times in milliseconds since
// 1970-01-01 UTC, so every instance reads them alike.
struct ThrottleRecord {
    int failures = 0;
    std::int64_t notBefore = 0;
    std::int64_t lastFailure = 0;
    // When the record may be deleted; 0: there is none (or delete it).
    std::int64_t expiresAt = 0;
};

enum class Lookup { Found, Missing, Failed };

// What a version check needs, read in one go: the current digest, when there
// is one, and every release for the installed digest, oldest first (a digest
// whose releases were all pulled is still one the service knows).
struct VersionFacts {
    bool hasCurrent = false;
    std::string current;
    std::vector<ReleaseRecord> releases;
};
enum class SessionState { Valid, Unknown, Expired, Failed };

// Where a stored package's bytes go, given its digest, time and size;
// nullptr leaves them unread.
using SaveBodyPlace = std::function<char*(const std::string& md5, std::int64_t updatedAt, std::size_t size)>;
// Changes the throttle records of a set of keys (absent ones come empty, in
// the order of the keys); true: write them back.
using ThrottleChange = std::function<bool(std::vector<ThrottleRecord>& records)>;
// Changes the releases of one installed digest (every row, oldest first);
// rows added with id 0 are inserted. True: write them back.
using ReleaseChange = std::function<bool(std::vector<ReleaseRecord>& releases)>;

// What a backend implements. Every call is safe from any thread.
class StoreBackend {
public:
    virtual ~StoreBackend() = default;

    virtual bool Migrate(int targetVersion) = 0;
    virtual int SchemaVersion() = 0;
    // The database is used at this schema, without migrating it.
    virtual void UseSchema(int version) = 0;
    virtual std::string LastError() = 0;

    virtual bool AddUser(const std::string& email, const std::string& name, const PasswordHash& password) = 0;
    virtual Lookup FindUserByEmail(const std::string& email, UserRecord& out) = 0;

    virtual bool CreateSession(std::int64_t userId, std::int64_t now, std::int64_t expiresAt, const std::string& key) = 0;
    virtual SessionState FindSession(const std::string& key, std::int64_t now, UserRecord& user) = 0;
    virtual bool EndSession(const std::string& key) = 0;

    // The table of the schemas before releases; only a store opened at one
    // of them writes it.
    virtual bool PublishPatch(const std::string& fromMd5, const PatchRecord& patch) = 0;
    // Reads the releases of the digest, lets `change` decide and writes them
    // back in one transaction no other instance can interleave with.
    virtual bool ChangeReleases(const std::string& fromMd5, const ReleaseChange& change) = 0;
    virtual bool ListReleases(std::vector<ReleaseRecord>& out) = 0;
    // Found: stored and counted; Missing: that installation had reported
    // that release already.
    virtual Lookup AddReport(const ReportRecord& report) = 0;
    // The reports of a release by result code.
    virtual bool CountReports(std::int64_t releaseId, std::vector<std::pair<int, std::int64_t>>& byCode) = 0;
    virtual bool AddOffers(const std::vector<OfferCounts>& offers) = 0;
    virtual bool ReadOffers(std::int64_t releaseId, OfferCounts& out) = 0;
    virtual Lookup FindPatch(const std::string& fromMd5, PatchRecord& out) = 0;
    virtual bool SetCurrentDigest(const std::string& md5) = 0;
    virtual Lookup GetCurrentDigest(std::string& md5) = 0;
    // One statement, one lock or round trip: the version check is the
    // request every start of the game makes.
    virtual bool FindVersion(const std::string& installedMd5, VersionFacts& out) = 0;

    virtual bool PutSave(std::int64_t userId, const SaveRecord& save) = 0;
    virtual Lookup ReadSave(std::int64_t userId, const SaveBodyPlace& place) = 0;
    virtual Lookup GetSaveTime(std::int64_t userId, std::int64_t& updatedAt) = 0;

    // Reads the records of the keys, lets `change` decide and writes them
    // back as one transaction that no other instance can interleave with.
    virtual bool UpdateThrottle(const std::vector<std::string>& keys, const ThrottleChange& change) = 0;
    // Deletes the records that expired before `now`.
    virtual bool ForgetThrottle(std::int64_t now) = 0;
};

// True when the location names a PostgreSQL database rather than a file.
bool IsPostgresLocation(const std::string& location);

// What every store of the process counts, for the metrics page.
struct StoreStatistics {
    std::atomic<std::uint64_t> failures{0};         // requests the database could not answer
    std::atomic<std::uint64_t> poolWaits{0};        // requests that waited for a pooled connection
    std::atomic<std::uint64_t> versionCacheHits{0}; // version checks answered from memory
};
StoreStatistics& Statistics();

class ServiceStore {
public:
    // The schema this code writes; older databases are migrated on Open.
    static constexpr int kSchemaVersion = 5; // the steps of service/migrations.h
    // The first schema that keeps releases and their history.
    static constexpr int kReleasesSchema = 5;

    ServiceStore() = default;
    ~ServiceStore();
    ServiceStore(const ServiceStore&) = delete;
    ServiceStore& operator=(const ServiceStore&) = delete;

    // Opens or creates the database at `location` (a file path, or a
    // "postgresql://" or "postgres://" URI) and migrates it up to
    // targetVersion (tests stop early to build an old one).
    bool Open(const std::string& location, int targetVersion = kSchemaVersion);
    // Opens the database without migrating it: it must hold this build's
    // schema or one up to kSchemasServedAhead newer (steps only add); the
    // error says which command to run otherwise.
    bool OpenCurrent(const std::string& location);
    // The schema of the database at `location` without migrating it (0 for
    // one nothing was migrated into), or -1 with `error`.
    static int SchemaVersionOf(const std::string& location, std::string& error);
    // Newer schemas this build serves as they are.
    static constexpr int kSchemasServedAhead = 1;
    int SchemaVersion();
    std::string LastError();

    bool AddUser(const std::string& email, const std::string& name, const PasswordHash& password);
    Lookup FindUserByEmail(const std::string& email, UserRecord& out);

    // A session made at `now` stays valid up to and including now + ttlSeconds.
    bool CreateSession(std::int64_t userId, std::int64_t now, std::int64_t ttlSeconds, std::string& key);
    SessionState FindSession(const std::string& key, std::int64_t now, UserRecord& user);
    // Removes the session; true also when there was none.
    bool EndSession(const std::string& key);

    // A live release at 100 %, replacing a live one of the same version.
    bool PublishPatch(const std::string& fromMd5, const PatchRecord& patch);
    // The newest live release of the digest.
    Lookup FindPatch(const std::string& fromMd5, PatchRecord& out);
    bool ChangeReleases(const std::string& fromMd5, const ReleaseChange& change);
    bool ListReleases(std::vector<ReleaseRecord>& out);
    Lookup AddReport(const ReportRecord& report);
    bool CountReports(std::int64_t releaseId, std::vector<std::pair<int, std::int64_t>>& byCode);
    bool AddOffers(const std::vector<OfferCounts>& offers);
    bool ReadOffers(std::int64_t releaseId, OfferCounts& out);
    bool SetCurrentDigest(const std::string& md5);
    Lookup GetCurrentDigest(std::string& md5);
    bool FindVersion(const std::string& installedMd5, VersionFacts& out);

    bool PutSave(std::int64_t userId, const SaveRecord& save);
    Lookup GetSave(std::int64_t userId, SaveRecord& out);
    using SaveBodyPlace = ::SaveBodyPlace;
    // Reads the package from the database into the place `place` returns:
    // a download's reply is laid out around it instead of the package
    // passing through copies. Failed also when the place is refused.
    Lookup ReadSave(std::int64_t userId, const SaveBodyPlace& place);
    // The time of the last upload, without reading the package.
    Lookup GetSaveTime(std::int64_t userId, std::int64_t& updatedAt);

    bool UpdateThrottle(const std::vector<std::string>& keys, const ThrottleChange& change);
    bool ForgetThrottle(std::int64_t now);

    // Called after every request the database could not answer, with what
    // was asked and the backend's reason (from whichever thread asked).
    void OnFailure(std::function<void(const char* what, const std::string& reason)> report);

private:
    bool Closed(const char* what);
    // Passes the outcome through, reporting a failure.
    bool Checked(bool ok, const char* what);
    Lookup Checked(Lookup result, const char* what);
    SessionState Checked(SessionState state, const char* what);

    std::function<void(const char*, const std::string&)> m_onFailure;

    std::unique_ptr<StoreBackend> m_backend;
    std::string m_openError;
    int m_openedVersion = 0;
};

// The backends (sqlitestore.cpp, postgresstore.cpp). Each opens the
// database or sets `error`; the caller migrates it.
std::unique_ptr<StoreBackend> OpenSqliteBackend(const std::string& path, std::string& error);
std::unique_ptr<StoreBackend> OpenPostgresBackend(const std::string& uri, std::string& error);
