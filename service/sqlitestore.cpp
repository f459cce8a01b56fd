// The SQLite backend: one file, one connection shared by every request
// thread under a lock, statements prepared once and kept.
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include "service/migrations.h"
#include "service/sqlitereleases.h"
#include "service/store.h"

namespace {


// The file holds password hashes, session keys and everyone's save data:
// it is created readable by its owner only, and a file made earlier by
// other means is closed to others (SQLite gives its WAL and shared memory
// files the same permissions).
bool MakePrivateFile(const std::string& path, std::string& error)
{
    // The mode counts only when the open creates the file, so a new file is private from its first
    // moment while an existing one keeps its old mode until the fchmod below.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // Works on the open descriptor rather than the path, so the file changed is the very file that
    // was opened.
    const bool owned = ::fchmod(fd, 0600) == 0;
    // Saved at once, because close may set errno itself before the message is built.
    const int chmodError = errno;
    ::close(fd);
    if (!owned) {
        error = "cannot make " + path + " readable by its owner only: " + std::strerror(chmodError);
        return false;
    }
    // A companion left by an earlier run has its own mode, which closing the main file does not
    // change. For "a.db" these are "a.db-wal" and "a.db-shm".
    for (const char* companion : {"-wal", "-shm"})
        ::chmod((path + companion).c_str(), 0600); // absent ones need nothing
    return true;
}

// Public methods take m_lock for their whole run, as the connection, the kept statements and
// m_lastError are shared by all threads. The private helpers and SqliteReleases take no lock and
// rely on the caller holding it. The mutex is not recursive, so code running under it, callbacks
// included, must not call a public method.
class SqliteBackend : public StoreBackend {
public:
    // Takes ownership of the connection; the destructor closes it.
    explicit SqliteBackend(sqlite3* db) : m_db(db) {}
    ~SqliteBackend() override
    {
        // Kept statements belong to the connection and must be finalized first: sqlite3_close_v2
        // puts off the real close for as long as one is left. A text that failed to prepare has a
        // null entry, which sqlite3_finalize ignores.
        for (auto& entry : m_statements)
            sqlite3_finalize(entry.second);
        sqlite3_close_v2(m_db);
    }

    bool Configure();
    bool Migrate(int targetVersion) override;
    int SchemaVersion() override;
    // This backend keeps no note of the schema in use. ServiceStore chooses the publishing path
    // from the version it recorded itself.
    void UseSchema(int) override {}
    std::string LastError() override;
    bool AddUser(const std::string& email, const std::string& name, const PasswordHash& password) override;
    Lookup FindUserByEmail(const std::string& email, UserRecord& out) override;
    bool CreateSession(std::int64_t userId, std::int64_t now, std::int64_t expiresAt, const std::string& key) override;
    SessionState FindSession(const std::string& key, std::int64_t now, UserRecord& user) override;
    bool EndSession(const std::string& key) override;
    bool PublishPatch(const std::string& fromMd5, const PatchRecord& patch) override;
    Lookup FindPatch(const std::string& fromMd5, PatchRecord& out) override;
    // The change callback is handed on while the lock is held, so it must work on the list it is
    // given and not call the store.
    bool ChangeReleases(const std::string& fromMd5, const ReleaseChange& change) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_releases.Change(fromMd5, change);
    }
    bool ListReleases(std::vector<ReleaseRecord>& out) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_releases.List(out);
    }
    Lookup AddReport(const ReportRecord& report) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_releases.AddReport(report);
    }
    bool CountReports(std::int64_t releaseId, std::vector<std::pair<int, std::int64_t>>& byCode) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_releases.CountReports(releaseId, byCode);
    }
    bool AddOffers(const std::vector<OfferCounts>& offers) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_releases.AddOffers(offers);
    }
    bool ReadOffers(std::int64_t releaseId, OfferCounts& out) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_releases.ReadOffers(releaseId, out);
    }
    bool SetCurrentDigest(const std::string& md5) override;
    Lookup GetCurrentDigest(std::string& md5) override;
    bool FindVersion(const std::string& installedMd5, VersionFacts& out) override;
    bool PutSave(std::int64_t userId, const SaveRecord& save) override;
    Lookup ReadSave(std::int64_t userId, const SaveBodyPlace& place) override;
    Lookup GetSaveTime(std::int64_t userId, std::int64_t& updatedAt) override;
    bool UpdateThrottle(const std::vector<std::string>& keys, const ThrottleChange& change) override;
    bool ForgetThrottle(std::int64_t now) override;

private:
    bool Exec(const char* sql);
    bool Fail(const std::string& what);
    SqliteStatement Prepare(const char* sql) { return SqliteStatement(m_db, m_statements, sql); }
    bool ReadThrottle(const std::vector<std::string>& keys, std::vector<ThrottleRecord>& records);
    bool WriteThrottle(const std::vector<std::string>& keys, const std::vector<ThrottleRecord>& records);

    // Declaration order matters from here down: m_releases is initialized from m_db, so it has to
    // come after it.
    sqlite3* m_db;
    std::mutex m_lock;
    SqliteStatementCache m_statements;
    std::string m_lastError;
    // Holds references to the statement cache and the error text, so a reason set by
    // SqliteReleases is what LastError returns. Declared last, it is also destroyed before the
    // members it refers to.
    SqliteReleases m_releases{m_db, m_statements, m_lastError};
};

// Reads the connection's latest message, so call it under the lock and before another SQLite call
// can replace that message. It returns false in every case, which lets callers write "Run() ||
// Fail(...)".
bool SqliteBackend::Fail(const std::string& what)
{
    m_lastError = what + ": " + sqlite3_errmsg(m_db);
    return false;
}

// Returns a copy made under the lock, since another thread may be rewriting the text. Success does
// not clear it, so it means something only after a failed call.
std::string SqliteBackend::LastError()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lastError;
}

// Runs a text of one or more statements and stops at the first that fails; those before it stay
// done unless a transaction around them is rolled back.
bool SqliteBackend::Exec(const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    m_lastError = message ? message : "sqlite3_exec failed";
    // SQLite allocated the message, so SQLite must free it; null is accepted.
    sqlite3_free(message);
    return false;
}

bool SqliteBackend::Configure()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Admin commands write from another process while the server runs.
    sqlite3_busy_timeout(m_db, 5000);
    // Pages are read with read calls, never through a mapping of the file:
    // a file shrunk by another process under a mapping ends the reader with
    // SIGBUS, where a read only fails.
    return Exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL; PRAGMA mmap_size=0;");
}

// Brings the file up to targetVersion in one transaction: either every step is kept or none. A
// file already at or above the target, but not above kSchemaVersion, runs no step and the commit
// just ends the transaction.
bool SqliteBackend::Migrate(int targetVersion)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The read and the steps run in one write transaction, so two processes
    // opening a fresh file do not both migrate it.
    if (!Exec("BEGIN IMMEDIATE"))
        return false;
    // Stays -1 if the read fails; a fresh file reads as 0, SQLite's default for user_version.
    int current = -1;
    {
        // The inner scope resets this read before the steps run, as an unfinished statement on the
        // connection can make a schema change fail as locked.
        SqliteStatement query = Prepare("PRAGMA user_version");
        if (query.Step() == SQLITE_ROW)
            current = static_cast<int>(query.ColumnInt(0));
    }
    if (current < 0) {
        Exec("ROLLBACK");
        return Fail("cannot read the schema version");
    }
    // Steps only lead upwards, so a file beyond the newest known schema is left as it is.
    if (current > ServiceStore::kSchemaVersion) {
        Exec("ROLLBACK");
        m_lastError = "the database was written by a newer service (schema " + std::to_string(current) + ")";
        return false;
    }
    // The entry at index n leads from schema n to n + 1. From 2 to 4, entries 2 and 3 run and
    // user_version becomes 3, then 4. The entries must therefore keep their order, with new ones
    // added at the end.
    for (int version = current; version < targetVersion; ++version) {
        const std::string bump = "PRAGMA user_version=" + std::to_string(version + 1);
        if (!Exec(kMigrations[version].sqlite) || !Exec(bump.c_str())) {
            // Copied before the rollback, which would overwrite m_lastError if it failed too.
            const std::string error = m_lastError;
            Exec("ROLLBACK");
            m_lastError = "migration to schema " + std::to_string(version + 1) + " failed: " + error;
            return false;
        }
    }
    return Exec("COMMIT");
}

// Gives 0 for a file that was never migrated and -1 when the version cannot be read.
int SqliteBackend::SchemaVersion()
{
    std::lock_guard<std::mutex> lock(m_lock);
    SqliteStatement query = Prepare("PRAGMA user_version");
    return query.Step() == SQLITE_ROW ? static_cast<int>(query.ColumnInt(0)) : -1;
}

bool SqliteBackend::AddUser(const std::string& email, const std::string& name, const PasswordHash& password)
{
    std::lock_guard<std::mutex> lock(m_lock);
    SqliteStatement insert = Prepare("INSERT INTO users(email, name, salt, hash, iterations) VALUES(?1, ?2, ?3, ?4, ?5)");
    // Salt and hash are bound as blobs because they are raw bytes. Parameters count from 1 here,
    // while result columns count from 0. A bind that fails makes the whole chain fail, and Run
    // then returns false without stepping.
    insert.Text(1, email).Text(2, name).Blob(3, password.salt).Blob(4, password.hash).Int(5, password.iterations);
    // A row refused by a table constraint ends here as well, with SQLite's reason in the error
    // text.
    return insert.Run() || Fail("cannot add the user");
}

// Fills out only when a row is found; Missing and Failed leave it untouched.
Lookup SqliteBackend::FindUserByEmail(const std::string& email, UserRecord& out)
{
    std::lock_guard<std::mutex> lock(m_lock);
    SqliteStatement query = Prepare("SELECT id, email, name, salt, hash, iterations FROM users WHERE email = ?1");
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

bool SqliteBackend::CreateSession(std::int64_t userId, std::int64_t now, std::int64_t expiresAt, const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Sweeping here keeps the table small without a timer thread.
    SqliteStatement sweep = Prepare("DELETE FROM sessions WHERE expires_at < ?1");
    sweep.Int(1, now);
    // The result is ignored on purpose: a failed sweep need not stop a sign-in, as FindSession
    // checks the expiry of the rows left behind.
    sweep.Run();
    SqliteStatement insert = Prepare("INSERT INTO sessions(key, user_id, expires_at) VALUES(?1, ?2, ?3)");
    insert.Text(1, key).Int(2, userId).Int(3, expiresAt);
    return insert.Run() || Fail("cannot store the session");
}

// Ending a session that does not exist succeeds too, since a delete that matches no row still runs
// to its end.
bool SqliteBackend::EndSession(const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_lock);
    SqliteStatement remove = Prepare("DELETE FROM sessions WHERE key = ?1");
    remove.Text(1, key);
    return remove.Run() || Fail("cannot end the session");
}

// Expired is reported only while the row is still there; once a later CreateSession has swept it,
// the same key is Unknown. The user is filled only for Valid, and without the password fields.
SessionState SqliteBackend::FindSession(const std::string& key, std::int64_t now, UserRecord& user)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The inner join yields no row for a session whose user is gone, so such a key counts as
    // Unknown.
    SqliteStatement query = Prepare("SELECT sessions.expires_at, users.id, users.email, users.name FROM sessions "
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

// Writes the patches table, which has one row per from_md5: publishing again for the same digest
// overwrites the earlier patch. ServiceStore comes here only for a schema below kReleasesSchema.
bool SqliteBackend::PublishPatch(const std::string& fromMd5, const PatchRecord& patch)
{
    std::lock_guard<std::mutex> lock(m_lock);
    SqliteStatement upsert = Prepare("INSERT INTO patches(from_md5, md5, version, urls) VALUES(?1, ?2, ?3, ?4) "
                               "ON CONFLICT(from_md5) DO UPDATE SET md5 = excluded.md5, version = excluded.version, "
                               "urls = excluded.urls");
    upsert.Text(1, fromMd5).Text(2, patch.md5).Text(3, patch.version).Text(4, patch.urls);
    return upsert.Run() || Fail("cannot publish the patch");
}

Lookup SqliteBackend::FindPatch(const std::string& fromMd5, PatchRecord& out)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_releases.NewestLive(fromMd5, out);
}

bool SqliteBackend::SetCurrentDigest(const std::string& md5)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The digest is one row under a fixed key, so setting it again replaces the value instead of
    // adding a row.
    SqliteStatement upsert = Prepare("INSERT INTO settings(key, value) VALUES('current_md5', ?1) "
                               "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    upsert.Text(1, md5);
    return upsert.Run() || Fail("cannot set the current digest");
}

Lookup SqliteBackend::GetCurrentDigest(std::string& md5)
{
    std::lock_guard<std::mutex> lock(m_lock);
    SqliteStatement query = Prepare("SELECT value FROM settings WHERE key = 'current_md5'");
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

// Answers two questions under one hold of the lock: what the current digest is, and which releases
// exist for the installed one.
bool SqliteBackend::FindVersion(const std::string& installedMd5, VersionFacts& out)
{
    std::lock_guard<std::mutex> lock(m_lock);
    SqliteStatement query = Prepare("SELECT value FROM settings WHERE key = 'current_md5'");
    const int step = query.Step();
    if (step != SQLITE_ROW && step != SQLITE_DONE)
        return Fail("cannot look the version up");
    // No stored digest is a valid answer rather than a failure, so hasCurrent tells it apart from
    // an error.
    out.hasCurrent = step == SQLITE_ROW;
    out.current = out.hasCurrent ? query.ColumnBytes(0) : std::string();
    // Comes after the copy above, because column memory is gone once the statement is reset.
    query.Reset();
    return m_releases.OfDigest(installedMd5, out.releases);
}

bool SqliteBackend::PutSave(std::int64_t userId, const SaveRecord& save)
{
    std::lock_guard<std::mutex> lock(m_lock);
    SqliteStatement upsert = Prepare("INSERT INTO save_data(user_id, md5, body, updated_at) VALUES(?1, ?2, ?3, ?4) "
                               "ON CONFLICT(user_id) DO UPDATE SET md5 = excluded.md5, body = excluded.body, "
                               "updated_at = excluded.updated_at");
    // The body is bound without a copy. That holds because the caller's save outlives this
    // statement, whose destructor clears the binding before the method returns.
    upsert.Int(1, userId).Text(2, save.md5).Blob(3, save.body, SQLITE_STATIC).Int(4, save.updatedAt);
    return upsert.Run() || Fail("cannot store the save data");
}

// Works in two steps: a query for the facts and the size, then a direct read of the body into
// memory that the caller supplies through place. After a Failed the caller's buffer may have been
// provided but not filled.
Lookup SqliteBackend::ReadSave(std::int64_t userId, const SaveBodyPlace& place)
{
    std::lock_guard<std::mutex> lock(m_lock);
    SqliteStatement query = Prepare("SELECT md5, updated_at, length(body) FROM save_data WHERE user_id = ?1");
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
    // The values above are already copied, so the row can end before the caller's code runs and
    // the blob is opened.
    query.Reset();
    // The blob interface reads in one piece of at most INT_MAX bytes.
    if (size < 0 || size > INT_MAX) {
        Fail("stored save data too large");
        return Lookup::Failed;
    }
    // Called at most once, with the lock held, so place must not call the store. It must return
    // room for at least size bytes, or null to refuse.
    char* at = place(md5, updatedAt, static_cast<std::size_t>(size));
    if (!at) {
        Fail("no room for the save data");
        return Lookup::Failed;
    }
    // An empty body needs no read, but place has still been told the digest, the time and a size
    // of 0.
    if (size == 0)
        return Lookup::Found;
    // The body column is read in place: user_id is the table's rowid.
    sqlite3_blob* blob = nullptr;
    // The size is compared again because another process may have stored a new body since the
    // query; reading on the old size could cut it short or run past its end.
    const bool read = sqlite3_blob_open(m_db, "main", "save_data", "body", userId, 0, &blob) == SQLITE_OK &&
                      sqlite3_blob_bytes(blob) == size &&
                      sqlite3_blob_read(blob, at, static_cast<int>(size), 0) == SQLITE_OK;
    if (!read)
        Fail("cannot read the save data");
    // Also reached when the open failed: the handle is then null and closing it does nothing.
    sqlite3_blob_close(blob);
    return read ? Lookup::Found : Lookup::Failed;
}

Lookup SqliteBackend::GetSaveTime(std::int64_t userId, std::int64_t& updatedAt)
{
    std::lock_guard<std::mutex> lock(m_lock);
    SqliteStatement query = Prepare("SELECT updated_at FROM save_data WHERE user_id = ?1");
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

// Makes records match keys one to one, whatever it held before; a key without a row keeps a
// default record at its index.
bool SqliteBackend::ReadThrottle(const std::vector<std::string>& keys, std::vector<ThrottleRecord>& records)
{
    records.assign(keys.size(), ThrottleRecord());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Made anew in each round on purpose: the kept statement is the same one, and the
        // destructor resets it and clears its key before the next bind.
        SqliteStatement query = Prepare("SELECT failures, not_before, last_failure, expires_at FROM sign_in_throttle "
                                  "WHERE key = ?1");
        // Keys are bound as blobs here and in WriteThrottle. SQLite never treats a blob and a text
        // as equal, so the two must stay alike.
        query.Blob(1, keys[i]);
        const int step = query.Step();
        if (step == SQLITE_ROW) {
            records[i] = {static_cast<int>(query.ColumnInt(0)), query.ColumnInt(1), query.ColumnInt(2),
                          query.ColumnInt(3)};
        } else if (step != SQLITE_DONE) {
            return Fail("cannot read the sign-in counts");
        }
    }
    return true;
}

// Stores records[i] under keys[i], so records must still be at least as long as keys after the
// change callback. If a key is listed twice, the later record wins.
bool SqliteBackend::WriteThrottle(const std::vector<std::string>& keys, const std::vector<ThrottleRecord>& records)
{
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const ThrottleRecord& record = records[i];
        // An expiry of 0 marks a record to drop, so its row is deleted instead of kept as an empty
        // one.
        if (record.expiresAt == 0) {
            SqliteStatement remove = Prepare("DELETE FROM sign_in_throttle WHERE key = ?1");
            if (!remove.Blob(1, keys[i]).Run())
                return Fail("cannot clear a sign-in count");
            continue;
        }
        SqliteStatement upsert = Prepare("INSERT INTO sign_in_throttle(key, failures, not_before, last_failure, expires_at) "
                                   "VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(key) DO UPDATE SET "
                                   "failures = excluded.failures, not_before = excluded.not_before, "
                                   "last_failure = excluded.last_failure, expires_at = excluded.expires_at");
        upsert.Blob(1, keys[i]).Int(2, record.failures).Int(3, record.notBefore).Int(4, record.lastFailure);
        if (!upsert.Int(5, record.expiresAt).Run())
            return Fail("cannot store a sign-in count");
    }
    return true;
}

bool SqliteBackend::UpdateThrottle(const std::vector<std::string>& keys, const ThrottleChange& change)
{
    // One connection under the lock: the read and the write cannot
    // interleave with another thread's; the transaction keeps admin
    // processes out as well.
    std::lock_guard<std::mutex> lock(m_lock);
    // Takes the write lock before the read. With a plain BEGIN two processes could both read 3
    // failures and both store 4.
    if (!Exec("BEGIN IMMEDIATE"))
        return false;
    std::vector<ThrottleRecord> records;
    // The callback edits the records in place and returns whether to store them. False is not an
    // error: nothing is written and the commit ends an unchanged transaction.
    const bool ok = ReadThrottle(keys, records) && (!change(records) || WriteThrottle(keys, records));
    if (!ok) {
        // SQLite may already have rolled back by itself after a serious error; the ROLLBACK then
        // fails and would replace the real reason.
        const std::string error = m_lastError;
        Exec("ROLLBACK");
        m_lastError = error;
        return false;
    }
    return Exec("COMMIT");
}

// A record stays through the second it expires in: one with expires_at 100 is kept at 100 and
// removed at 101.
bool SqliteBackend::ForgetThrottle(std::int64_t now)
{
    std::lock_guard<std::mutex> lock(m_lock);
    SqliteStatement sweep = Prepare("DELETE FROM sign_in_throttle WHERE expires_at < ?1");
    return sweep.Int(1, now).Run() || Fail("cannot forget old sign-in counts");
}

} // namespace

// Returns a configured backend that has not been migrated or checked for its schema; the caller
// does that next. On failure it returns null with the reason in error.
std::unique_ptr<StoreBackend> OpenSqliteBackend(const std::string& path, std::string& error)
{
    // Must come before the SQLite open, which would otherwise create a missing file with its own
    // default mode.
    if (!MakePrivateFile(path, error))
        return nullptr;
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        error = "cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        // A failed open may still hand back a handle, which holds the message read above and has
        // to be closed. Null is accepted.
        sqlite3_close_v2(db);
        return nullptr;
    }
    // From here the backend owns the connection, so the early return below closes it as well.
    auto backend = std::make_unique<SqliteBackend>(db);
    if (!backend->Configure()) {
        error = backend->LastError();
        return nullptr;
    }
    return backend;
}
