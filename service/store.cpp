#include "service/store.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

namespace {

// Each step takes the schema from version i to i + 1. Never edit a step that
// has shipped: add a new one.
const char* const kMigrations[] = {
    // 1: accounts, sessions, patch table, settings.
    "CREATE TABLE users ("
    "  id INTEGER PRIMARY KEY,"
    "  email TEXT NOT NULL UNIQUE,"
    "  name TEXT NOT NULL,"
    "  salt BLOB NOT NULL,"
    "  hash BLOB NOT NULL,"
    "  iterations INTEGER NOT NULL);"
    "CREATE TABLE sessions ("
    "  key TEXT PRIMARY KEY,"
    "  user_id INTEGER NOT NULL REFERENCES users(id),"
    "  expires_at INTEGER NOT NULL);"
    "CREATE TABLE patches ("
    "  from_md5 TEXT PRIMARY KEY,"
    "  md5 TEXT NOT NULL,"
    "  version TEXT NOT NULL,"
    "  urls TEXT NOT NULL);"
    "CREATE TABLE settings ("
    "  key TEXT PRIMARY KEY,"
    "  value TEXT NOT NULL);",
    // 2: save data per user, and an index so expired sessions can be swept.
    "CREATE TABLE save_data ("
    "  user_id INTEGER PRIMARY KEY REFERENCES users(id),"
    "  md5 TEXT NOT NULL,"
    "  body BLOB NOT NULL,"
    "  updated_at INTEGER NOT NULL);"
    "CREATE INDEX sessions_by_expiry ON sessions(expires_at);",
};
static_assert(sizeof(kMigrations) / sizeof(kMigrations[0]) == ServiceStore::kSchemaVersion,
              "one migration step per schema version");

// One prepared statement, finalised on scope exit.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) { m_ok = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) == SQLITE_OK; }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Ok() const { return m_ok; }
    Statement& Text(int index, const std::string& value)
    {
        m_ok = m_ok && sqlite3_bind_text(m_stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) == SQLITE_OK;
        return *this;
    }
    // SQLITE_STATIC when the value outlives the statement: large blobs are
    // then not copied.
    Statement& Blob(int index, const std::string& value, sqlite3_destructor_type lifetime = SQLITE_TRANSIENT)
    {
        m_ok = m_ok && sqlite3_bind_blob64(m_stmt, index, value.data(), value.size(), lifetime) == SQLITE_OK;
        return *this;
    }
    Statement& Int(int index, std::int64_t value)
    {
        m_ok = m_ok && sqlite3_bind_int64(m_stmt, index, value) == SQLITE_OK;
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step() { return m_ok ? sqlite3_step(m_stmt) : SQLITE_ERROR; }
    bool Run() { return Step() == SQLITE_DONE; }

    std::string ColumnBytes(int column) const
    {
        const void* data = sqlite3_column_blob(m_stmt, column);
        const int size = sqlite3_column_bytes(m_stmt, column);
        return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
    }
    std::int64_t ColumnInt(int column) const { return sqlite3_column_int64(m_stmt, column); }
    // Ends the current row, so the connection is free for other reads.
    void Reset() { sqlite3_reset(m_stmt); }

private:
    sqlite3_stmt* m_stmt = nullptr;
    bool m_ok = false;
};

} // namespace

ServiceStore::~ServiceStore()
{
    sqlite3_close_v2(m_db);
}

bool ServiceStore::Fail(const std::string& what)
{
    m_lastError = what + ": " + (m_db ? sqlite3_errmsg(m_db) : "no database");
    return false;
}

std::string ServiceStore::LastError()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lastError;
}

bool ServiceStore::Exec(const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    m_lastError = message ? message : "sqlite3_exec failed";
    sqlite3_free(message);
    return false;
}

bool ServiceStore::Open(const std::string& path, int targetVersion)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_db) {
        m_lastError = "already open";
        return false;
    }
    // The file holds password hashes, session keys and everyone's save data:
    // create it readable by its owner only (SQLite gives its WAL and shared
    // memory files the same permissions).
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        m_lastError = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // A file made earlier by other means may be open to others: close it.
    const bool owned = ::fchmod(fd, 0600) == 0;
    const int chmodError = errno;
    ::close(fd);
    if (!owned) {
        m_lastError = "cannot make " + path + " readable by its owner only: " + std::strerror(chmodError);
        return false;
    }
    for (const char* companion : {"-wal", "-shm"})
        ::chmod((path + companion).c_str(), 0600); // absent ones need nothing
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK)
        return Fail("cannot open " + path);
    // Admin commands write from another process while the server runs.
    sqlite3_busy_timeout(m_db, 5000);
    // Pages are read through a mapping of the file where they can be: a save
    // package is thousands of pages, each otherwise a read call of its own.
    // (A mapped file must not shrink under a reader; nothing here vacuums.)
    if (!Exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL; "
              "PRAGMA mmap_size=268435456;"))
        return false;
    return Migrate(targetVersion);
}

bool ServiceStore::Migrate(int targetVersion)
{
    if (targetVersion < 0 || targetVersion > kSchemaVersion) {
        m_lastError = "no such schema version";
        return false;
    }
    // The read and the steps run in one write transaction, so two processes
    // opening a fresh file do not both migrate it.
    if (!Exec("BEGIN IMMEDIATE"))
        return false;
    Statement query(m_db, "PRAGMA user_version");
    if (query.Step() != SQLITE_ROW) {
        Exec("ROLLBACK");
        return Fail("cannot read the schema version");
    }
    const int current = static_cast<int>(query.ColumnInt(0));
    if (current > kSchemaVersion) {
        Exec("ROLLBACK");
        m_lastError = "the database was written by a newer service (schema " + std::to_string(current) + ")";
        return false;
    }
    for (int version = current; version < targetVersion; ++version) {
        const std::string bump = "PRAGMA user_version=" + std::to_string(version + 1);
        if (!Exec(kMigrations[version]) || !Exec(bump.c_str())) {
            const std::string error = m_lastError;
            Exec("ROLLBACK");
            m_lastError = "migration to schema " + std::to_string(version + 1) + " failed: " + error;
            return false;
        }
    }
    return Exec("COMMIT");
}

int ServiceStore::SchemaVersion()
{
    std::lock_guard<std::mutex> lock(m_lock);
    Statement query(m_db, "PRAGMA user_version");
    return query.Step() == SQLITE_ROW ? static_cast<int>(query.ColumnInt(0)) : -1;
}

bool ServiceStore::AddUser(const std::string& email, const std::string& name, const PasswordHash& password)
{
    std::lock_guard<std::mutex> lock(m_lock);
    Statement insert(m_db, "INSERT INTO users(email, name, salt, hash, iterations) VALUES(?1, ?2, ?3, ?4, ?5)");
    insert.Text(1, email).Text(2, name).Blob(3, password.salt).Blob(4, password.hash).Int(5, password.iterations);
    return insert.Run() || Fail("cannot add the user");
}

Lookup ServiceStore::FindUserByEmail(const std::string& email, UserRecord& out)
{
    std::lock_guard<std::mutex> lock(m_lock);
    Statement query(m_db, "SELECT id, email, name, salt, hash, iterations FROM users WHERE email = ?1");
    query.Text(1, email);
    switch (query.Step()) {
    case SQLITE_ROW:
        out.id = query.ColumnInt(0);
        out.email = query.ColumnBytes(1);
        out.name = query.ColumnBytes(2);
        out.password.salt = query.ColumnBytes(3);
        out.password.hash = query.ColumnBytes(4);
        out.password.iterations = static_cast<int>(query.ColumnInt(5));
        return Lookup::Found;
    case SQLITE_DONE:
        return Lookup::Missing;
    default:
        Fail("cannot look the user up");
        return Lookup::Failed;
    }
}

bool ServiceStore::CreateSession(std::int64_t userId, std::int64_t now, std::int64_t ttlSeconds, std::string& key)
{
    const std::string fresh = RandomHex(16);
    if (fresh.empty()) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lastError = "no random bytes for a session key";
        return false;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    // Sweeping here keeps the table small without a timer thread.
    Statement sweep(m_db, "DELETE FROM sessions WHERE expires_at < ?1");
    sweep.Int(1, now);
    sweep.Run();
    Statement insert(m_db, "INSERT INTO sessions(key, user_id, expires_at) VALUES(?1, ?2, ?3)");
    insert.Text(1, fresh).Int(2, userId).Int(3, now + ttlSeconds);
    if (!insert.Run())
        return Fail("cannot store the session");
    key = fresh;
    return true;
}

bool ServiceStore::EndSession(const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_lock);
    Statement remove(m_db, "DELETE FROM sessions WHERE key = ?1");
    remove.Text(1, key);
    if (!remove.Run())
        return Fail("cannot end the session");
    return true;
}

SessionState ServiceStore::FindSession(const std::string& key, std::int64_t now, UserRecord& user)
{
    std::lock_guard<std::mutex> lock(m_lock);
    Statement query(m_db,
                    "SELECT sessions.expires_at, users.id, users.email, users.name FROM sessions "
                    "JOIN users ON users.id = sessions.user_id WHERE sessions.key = ?1");
    query.Text(1, key);
    switch (query.Step()) {
    case SQLITE_ROW:
        // Whole seconds: a session stays valid through its last second, so
        // it lives at least its full lifetime whenever in a second it began.
        if (query.ColumnInt(0) < now)
            return SessionState::Expired;
        user.id = query.ColumnInt(1);
        user.email = query.ColumnBytes(2);
        user.name = query.ColumnBytes(3);
        return SessionState::Valid;
    case SQLITE_DONE:
        return SessionState::Unknown;
    default:
        Fail("cannot look the session up");
        return SessionState::Failed;
    }
}

bool ServiceStore::PublishPatch(const std::string& fromMd5, const PatchRecord& patch)
{
    std::lock_guard<std::mutex> lock(m_lock);
    Statement upsert(m_db,
                     "INSERT INTO patches(from_md5, md5, version, urls) VALUES(?1, ?2, ?3, ?4) "
                     "ON CONFLICT(from_md5) DO UPDATE SET md5 = excluded.md5, version = excluded.version, "
                     "urls = excluded.urls");
    upsert.Text(1, fromMd5).Text(2, patch.md5).Text(3, patch.version).Text(4, patch.urls);
    return upsert.Run() || Fail("cannot publish the patch");
}

Lookup ServiceStore::FindPatch(const std::string& fromMd5, PatchRecord& out)
{
    std::lock_guard<std::mutex> lock(m_lock);
    Statement query(m_db, "SELECT md5, version, urls FROM patches WHERE from_md5 = ?1");
    query.Text(1, fromMd5);
    switch (query.Step()) {
    case SQLITE_ROW:
        out.md5 = query.ColumnBytes(0);
        out.version = query.ColumnBytes(1);
        out.urls = query.ColumnBytes(2);
        return Lookup::Found;
    case SQLITE_DONE:
        return Lookup::Missing;
    default:
        Fail("cannot look the patch up");
        return Lookup::Failed;
    }
}

bool ServiceStore::SetCurrentDigest(const std::string& md5)
{
    std::lock_guard<std::mutex> lock(m_lock);
    Statement upsert(m_db,
                     "INSERT INTO settings(key, value) VALUES('current_md5', ?1) "
                     "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    upsert.Text(1, md5);
    return upsert.Run() || Fail("cannot set the current digest");
}

Lookup ServiceStore::GetCurrentDigest(std::string& md5)
{
    std::lock_guard<std::mutex> lock(m_lock);
    Statement query(m_db, "SELECT value FROM settings WHERE key = 'current_md5'");
    switch (query.Step()) {
    case SQLITE_ROW:
        md5 = query.ColumnBytes(0);
        return Lookup::Found;
    case SQLITE_DONE:
        return Lookup::Missing;
    default:
        Fail("cannot read the current digest");
        return Lookup::Failed;
    }
}

bool ServiceStore::PutSave(std::int64_t userId, const SaveRecord& save)
{
    std::lock_guard<std::mutex> lock(m_lock);
    Statement upsert(m_db,
                     "INSERT INTO save_data(user_id, md5, body, updated_at) VALUES(?1, ?2, ?3, ?4) "
                     "ON CONFLICT(user_id) DO UPDATE SET md5 = excluded.md5, body = excluded.body, "
                     "updated_at = excluded.updated_at");
    upsert.Int(1, userId).Text(2, save.md5).Blob(3, save.body, SQLITE_STATIC).Int(4, save.updatedAt);
    return upsert.Run() || Fail("cannot store the save data");
}

Lookup ServiceStore::GetSave(std::int64_t userId, SaveRecord& out)
{
    return ReadSave(userId, [&out](const std::string& md5, std::int64_t updatedAt, std::size_t size) {
        out.md5 = md5;
        out.updatedAt = updatedAt;
        out.body.resize(size);
        return out.body.data();
    });
}

Lookup ServiceStore::ReadSave(std::int64_t userId, const SaveBodyPlace& place)
{
    std::lock_guard<std::mutex> lock(m_lock);
    Statement query(m_db, "SELECT md5, updated_at, length(body) FROM save_data WHERE user_id = ?1");
    query.Int(1, userId);
    switch (query.Step()) {
    case SQLITE_ROW:
        break;
    case SQLITE_DONE:
        return Lookup::Missing;
    default:
        Fail("cannot read the save data");
        return Lookup::Failed;
    }
    const std::string md5 = query.ColumnBytes(0);
    const std::int64_t updatedAt = query.ColumnInt(1);
    const std::int64_t size = query.ColumnInt(2);
    query.Reset();
    // The blob interface reads in one piece of at most INT_MAX bytes.
    if (size < 0 || size > INT_MAX) {
        Fail("stored save data too large");
        return Lookup::Failed;
    }
    char* at = place(md5, updatedAt, static_cast<std::size_t>(size));
    if (!at) {
        Fail("no room for the save data");
        return Lookup::Failed;
    }
    if (size == 0)
        return Lookup::Found;
    // The body column is read in place: user_id is the table's rowid.
    sqlite3_blob* blob = nullptr;
    const bool read = sqlite3_blob_open(m_db, "main", "save_data", "body", userId, 0, &blob) == SQLITE_OK &&
                      sqlite3_blob_bytes(blob) == size &&
                      sqlite3_blob_read(blob, at, static_cast<int>(size), 0) == SQLITE_OK;
    if (!read)
        Fail("cannot read the save data");
    sqlite3_blob_close(blob);
    return read ? Lookup::Found : Lookup::Failed;
}

Lookup ServiceStore::GetSaveTime(std::int64_t userId, std::int64_t& updatedAt)
{
    std::lock_guard<std::mutex> lock(m_lock);
    Statement query(m_db, "SELECT updated_at FROM save_data WHERE user_id = ?1");
    query.Int(1, userId);
    switch (query.Step()) {
    case SQLITE_ROW:
        updatedAt = query.ColumnInt(0);
        return Lookup::Found;
    case SQLITE_DONE:
        return Lookup::Missing;
    default:
        Fail("cannot read the save data time");
        return Lookup::Failed;
    }
}
