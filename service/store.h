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

// What a version check needs, read in one go: the current digest and the
// patch for the installed digest, each when there is one.
struct VersionFacts {
    bool hasCurrent = false;
    std::string current;
    bool hasPatch = false;
    PatchRecord patch;
};
enum class SessionState { Valid, Unknown, Expired, Failed };

// Where a stored package's bytes go, given its digest, time and size;
// nullptr leaves them unread.
using SaveBodyPlace = std::function<char*(const std::string& md5, std::int64_t updatedAt, std::size_t size)>;
// Changes the throttle records of a set of keys (absent ones come empty, in
// the order of the keys); true: write them back.
using ThrottleChange = std::function<bool(std::vector<ThrottleRecord>& records)>;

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

    virtual bool PublishPatch(const std::string& fromMd5, const PatchRecord& patch) = 0;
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
    static constexpr int kSchemaVersion = 4; // the steps of service/migrations.h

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

    bool PublishPatch(const std::string& fromMd5, const PatchRecord& patch);
    Lookup FindPatch(const std::string& fromMd5, PatchRecord& out);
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
};

// The backends (sqlitestore.cpp, postgresstore.cpp). Each opens the
// database or sets `error`; the caller migrates it.
std::unique_ptr<StoreBackend> OpenSqliteBackend(const std::string& path, std::string& error);
std::unique_ptr<StoreBackend> OpenPostgresBackend(const std::string& uri, std::string& error);
