#pragma once
// The reference service's storage: one SQLite file holding accounts,
// sessions, the patch table and the save data of every user. One connection,
// used by every request thread in turn; admin commands open the same file
// from another process, which WAL mode and a busy time-out allow.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "service/passwords.h"

struct sqlite3;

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

enum class Lookup { Found, Missing, Failed };
enum class SessionState { Valid, Unknown, Expired, Failed };

class ServiceStore {
public:
    // The schema this code writes; older files are migrated on Open.
    static constexpr int kSchemaVersion = 2;

    ServiceStore() = default;
    ~ServiceStore();
    ServiceStore(const ServiceStore&) = delete;
    ServiceStore& operator=(const ServiceStore&) = delete;

    // Opens or creates the file and migrates it up to targetVersion (tests
    // stop early to build an old file).
    bool Open(const std::string& path, int targetVersion = kSchemaVersion);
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

    bool PutSave(std::int64_t userId, const SaveRecord& save);
    Lookup GetSave(std::int64_t userId, SaveRecord& out);
    // Where a stored package's bytes go, given its digest, time and size;
    // nullptr leaves them unread.
    using SaveBodyPlace = std::function<char*(const std::string& md5, std::int64_t updatedAt, std::size_t size)>;
    // Reads the package straight from the database into the place `place`
    // returns, under one lock: a download's reply is laid out around it
    // instead of the package passing through copies. Failed also when the
    // place is refused.
    Lookup ReadSave(std::int64_t userId, const SaveBodyPlace& place);
    // The time of the last upload, without reading the package.
    Lookup GetSaveTime(std::int64_t userId, std::int64_t& updatedAt);

private:
    bool Migrate(int targetVersion);
    bool Exec(const char* sql);
    bool Fail(const std::string& what);

    sqlite3* m_db = nullptr;
    std::mutex m_lock;
    std::string m_lastError;
};
