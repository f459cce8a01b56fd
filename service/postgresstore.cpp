// The PostgreSQL backend: a small pool of libpq connections, statements
// prepared once per connection, every parameter and result in binary form
// (bytes pass unchanged, numbers need no parsing).
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>

#include <endian.h>
#include <libpq-fe.h>

#include "service/postgresvalues.h"
#include "service/sharedreads.h"
#include "service/migrations.h"
#include "service/store.h"
#include "service/versioncache.h"

namespace {

// The first schema whose triggers announce changes of the versions.
constexpr int kVersionNoticesSchema = 4;
// Any fixed number: the lock that keeps two instances from migrating at once.
constexpr long long kMigrationLock = 0x56656c7472610001LL;
// Connections per process; requests beyond wait for one to come free.
constexpr std::size_t kPoolSize = 8;

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;
using pgvalues::Column;
using pgvalues::ColumnInt32;
using pgvalues::ColumnInt64;
using pgvalues::Params;

// One connection with the statements it has prepared so far.
struct Connection {
    // Owned by this object. It stays nullptr until Take connects, and PQfinish accepts nullptr.
    PGconn* conn = nullptr;
    // Session::Run adds a name after a successful prepare. Prepared statements belong to the
    // server session and survive a rollback, so the set stays true until the connection closes; a
    // new connection starts with an empty one.
    std::set<std::string> prepared;
    ~Connection() { PQfinish(conn); }
};

// Take passes ownership of a connection to the caller, who must bring it back through Give,
// because m_open goes on counting a lent connection until then. Connections are opened lazily,
// when a Take finds none idle, up to kPoolSize. One mutex guards both m_idle and m_open.
class Pool {
public:
    explicit Pool(std::string uri) : m_uri(std::move(uri)) {}

    // A connection for the caller alone, or nullptr with `error` set.
    std::unique_ptr<Connection> Take(std::string& error)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_idle.empty() && m_open >= kPoolSize)
            ++Statistics().poolWaits;
        // The condition is tested again after each wake-up, since another thread may have got the
        // connection or the slot first. With 8 connections lent out, a ninth caller sleeps here,
        // without a time limit, until Give returns one or Drop frees a slot.
        m_free.wait(lock, [this] { return !m_idle.empty() || m_open < kPoolSize; });
        if (!m_idle.empty()) {
            // The connection given back last goes out first, so under light load the same few
            // connections, with their statements already prepared, are used again.
            std::unique_ptr<Connection> connection = std::move(m_idle.back());
            m_idle.pop_back();
            return connection;
        }
        // The slot is counted before the lock is released: the slow connect then blocks no other
        // thread, and the others cannot open a ninth connection in the meantime.
        ++m_open;
        lock.unlock();
        auto connection = std::make_unique<Connection>();
        connection->conn = PQconnectdb(m_uri.c_str());
        if (PQstatus(connection->conn) != CONNECTION_OK) {
            error = std::string("cannot connect to PostgreSQL: ") + PQerrorMessage(connection->conn);
            // Returns the slot reserved above. Without this, each failed connect would shrink the
            // pool by one for good, and after eight of them every caller would wait forever.
            Drop();
            return nullptr;
        }
        // Notices ("already exists, skipping") are no business of the log.
        PQsetNoticeProcessor(connection->conn, [](void*, const char*) {}, nullptr);
        return connection;
    }

    // A broken connection is dropped; the next Take opens a fresh one.
    void Give(std::unique_ptr<Connection> connection)
    {
        // A connection still inside a transaction, for instance after a failed ROLLBACK, is closed
        // as well. The next borrower would otherwise run its statements within that transaction,
        // and its locks would stay held.
        if (PQstatus(connection->conn) != CONNECTION_OK || PQtransactionStatus(connection->conn) != PQTRANS_IDLE) {
            // Closed before Drop frees the slot, so that a waiter does not open the replacement
            // while this one is still connected.
            connection.reset();
            Drop();
            return;
        }
        std::lock_guard<std::mutex> lock(m_lock);
        m_idle.push_back(std::move(connection));
        m_free.notify_one();
    }

private:
    // Frees the slot of a connection that is closed or never came up, and wakes one waiter, which
    // may then connect by itself. It takes m_lock, so the caller must not hold it.
    void Drop()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        --m_open;
        m_free.notify_one();
    }

    const std::string m_uri;
    std::mutex m_lock;
    std::condition_variable m_free;
    std::vector<std::unique_ptr<Connection>> m_idle;
    // Counts idle, lent and still connecting ones together, and never exceeds kPoolSize.
    std::size_t m_open = 0;
};

class PostgresBackend;

// A connection taken from the pool for one operation, given back on scope
// exit.
class Session {
public:
    // Blocks while the pool is exhausted. If connecting fails, the object exists without a
    // connection, and Run and Exec then fail without touching the last error, which still tells
    // why the connect failed. The operations here hold one Session at a time; a thread that took a
    // second could wait for a connection that other threads in the same position hold.
    explicit Session(PostgresBackend& backend);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool Ok() const { return m_connection != nullptr; }
    // Runs the named statement (prepared on first use on this connection);
    // nullptr on failure, with the backend's last error set.
    Result Run(const char* name, const char* sql, const Params& params = Params());
    bool Exec(const char* sql);

private:
    // The backend must outlive the session, whose destructor still uses its pool.
    PostgresBackend& m_backend;
    std::unique_ptr<Connection> m_connection;
};

// Operations borrow a connection through a Session and turn a null result into false or Failed,
// with the reason left in m_lastError. Writes of a single statement go through Command, while
// Migrate and UpdateThrottle open a transaction by hand because their steps must hold together.
// The object must not move, since m_versionReads keeps a lambda that holds its address.
class PostgresBackend : public StoreBackend {
public:
    explicit PostgresBackend(const std::string& uri)
        : m_pool(uri),
          m_versionCache(uri),
          m_versionReads([this](const std::string& md5, VersionFacts& out) { return ReadVersion(md5, out); })
    {
    }

    bool Migrate(int targetVersion) override;
    int SchemaVersion() override;
    // Sets the same flag as Migrate, but from the version the caller names; the database is not
    // asked. Below 4, FindVersion leaves the cache alone.
    void UseSchema(int version) override { m_versionNotices = version >= kVersionNoticesSchema; }
    std::string LastError() override
    {
        std::lock_guard<std::mutex> lock(m_errorLock);
        return m_lastError;
    }
    bool AddUser(const std::string& email, const std::string& name, const PasswordHash& password) override;
    Lookup FindUserByEmail(const std::string& email, UserRecord& out) override;
    bool CreateSession(std::int64_t userId, std::int64_t now, std::int64_t expiresAt, const std::string& key) override;
    SessionState FindSession(const std::string& key, std::int64_t now, UserRecord& user) override;
    bool EndSession(const std::string& key) override;
    bool PublishPatch(const std::string& fromMd5, const PatchRecord& patch) override;
    Lookup FindPatch(const std::string& fromMd5, PatchRecord& out) override;
    bool SetCurrentDigest(const std::string& md5) override;
    Lookup GetCurrentDigest(std::string& md5) override;
    bool FindVersion(const std::string& installedMd5, VersionFacts& out) override;
    bool PutSave(std::int64_t userId, const SaveRecord& save) override;
    Lookup ReadSave(std::int64_t userId, const SaveBodyPlace& place) override;
    Lookup GetSaveTime(std::int64_t userId, std::int64_t& updatedAt) override;
    bool UpdateThrottle(const std::vector<std::string>& keys, const ThrottleChange& change) override;
    bool ForgetThrottle(std::int64_t now) override;

    // Returns false so that a caller can fail and report in one return statement. The lock is
    // needed because operations on several threads write the same string.
    bool Fail(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(m_errorLock);
        m_lastError = what;
        return false;
    }
    Pool& Connections() { return m_pool; }

private:
    bool Command(const char* name, const char* sql, const Params& params);
    int CurrentVersion(Session& session);
    bool ThrottleInTransaction(Session& session, const std::vector<std::string>& keys, const ThrottleChange& change);
    bool ReadVersion(const std::string& installedMd5, VersionFacts& out);

    Pool m_pool;
    // Filled only on a schema whose triggers announce every change.
    VersionCache m_versionCache;
    // False until Migrate or UseSchema sets it, so until then every version check goes past the
    // cache.
    bool m_versionNotices = false;
    // The version check is most of the traffic, nearly all with the same few
    // digests: concurrent checks share a round trip to the database.
    SharedReads<std::string, VersionFacts> m_versionReads;
    std::mutex m_errorLock;
    std::string m_lastError;
};

Session::Session(PostgresBackend& backend) : m_backend(backend)
{
    std::string error;
    m_connection = backend.Connections().Take(error);
    if (!m_connection)
        backend.Fail(error);
}

Session::~Session()
{
    if (m_connection)
        m_backend.Connections().Give(std::move(m_connection));
}

// The name alone decides whether a statement is already prepared, so one name must always go with
// the same SQL: a second text under a known name would never reach the server.
Result Session::Run(const char* name, const char* sql, const Params& params)
{
    // A unique_ptr with a function pointer as its deleter has no default constructor, so the empty
    // result must name PQclear too.
    Result none(nullptr, PQclear);
    if (!m_connection)
        return none;
    PGconn* conn = m_connection->conn;
    if (m_connection->prepared.count(name) == 0) {
        // No parameter types are given, so the server infers them from the SQL. The binary values
        // must then have the width it expects: Int64 for an 8-byte column, Int32 for a 4-byte one.
        Result prepared(PQprepare(conn, name, sql, 0, nullptr), PQclear);
        if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
            m_backend.Fail(std::string("cannot prepare ") + name + ": " + PQerrorMessage(conn));
            return none;
        }
        // Recorded after success only, so a statement that could not be prepared is tried again on
        // the next call.
        m_connection->prepared.insert(name);
    }
    std::vector<const char*> values;
    // The pointers lead into params and the strings it refers to, which must all stay alive until
    // PQexecPrepared returns.
    params.Resolve(values);
    Result result(PQexecPrepared(conn, name, params.Count(), values.data(), params.Lengths(), params.Formats(), 1),
                  PQclear);
    const ExecStatusType status = PQresultStatus(result.get());
    // A SELECT ends with TUPLES_OK, even with no rows, and a write without RETURNING with
    // COMMAND_OK. For a null result PQresultStatus gives a fatal error, so that case also lands
    // here.
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        m_backend.Fail(std::string(name) + ": " + PQerrorMessage(conn));
        return none;
    }
    return result;
}

// Sends plain text without parameters, which lets one string hold several statements separated by
// semicolons, as the version record in Migrate does. Rows are thrown away.
bool Session::Exec(const char* sql)
{
    if (!m_connection)
        return false;
    Result result(PQexec(m_connection->conn, sql), PQclear);
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        return m_backend.Fail(PQerrorMessage(m_connection->conn));
    return true;
}

// True means that the statement ran, not that it touched a row: deleting a key that does not exist
// also succeeds.
bool PostgresBackend::Command(const char* name, const char* sql, const Params& params)
{
    Session session(*this);
    return session.Run(name, sql, params) != nullptr;
}

// Returns -1 when the query fails and 0 when the table has no row, which is how Migrate finds a
// table it has just created.
int PostgresBackend::CurrentVersion(Session& session)
{
    Result result = session.Run("schema_version", "SELECT version FROM veltra_schema");
    if (!result)
        return -1;
    return PQntuples(result.get()) == 1 ? ColumnInt32(result.get(), 0, 0) : 0;
}

// Everything runs in one transaction, so a failure at any step leaves the schema and its recorded
// version as they were.
bool PostgresBackend::Migrate(int targetVersion)
{
    Session session(*this);
    // The lock keeps two instances starting together from both migrating.
    const std::string lock = "SELECT pg_advisory_xact_lock(" + std::to_string(kMigrationLock) + ")";
    // The lock lasts until the transaction ends, so BEGIN must come first. The version is read
    // after the lock: an instance that had to wait then sees what the other one committed and has
    // nothing left to migrate.
    if (!session.Exec("BEGIN") || !session.Exec(lock.c_str()) ||
        !session.Exec("CREATE TABLE IF NOT EXISTS veltra_schema (version INTEGER NOT NULL)")) {
        session.Exec("ROLLBACK");
        return false;
    }
    const int current = CurrentVersion(session);
    if (current < 0 || current > ServiceStore::kSchemaVersion) {
        // The message is copied before the ROLLBACK, which would replace it if it failed itself.
        const std::string error = current < 0 ? LastError()
                                              : "the database was written by a newer service (schema " +
                                                    std::to_string(current) + ")";
        session.Exec("ROLLBACK");
        return Fail(error);
    }
    // Entry n leads from schema n to n + 1. From 2 to a target of 4, entries 2 and 3 run, and a
    // failure of entry 2 is reported as migration to schema 3. With the target already reached,
    // the loop does nothing.
    for (int version = current; version < targetVersion; ++version) {
        if (!session.Exec(kMigrations[version].postgres)) {
            const std::string error = LastError();
            session.Exec("ROLLBACK");
            return Fail("migration to schema " + std::to_string(version + 1) + " failed: " + error);
        }
    }
    // The table is emptied first so that it holds exactly one row, as CurrentVersion expects. The
    // larger number is kept, so a target below the current schema does not lower the record.
    const std::string record = "DELETE FROM veltra_schema; INSERT INTO veltra_schema VALUES(" +
                               std::to_string(std::max(current, targetVersion)) + ")";
    if (!session.Exec(record.c_str()) || !session.Exec("COMMIT")) {
        session.Exec("ROLLBACK");
        return false;
    }
    // Set after the COMMIT, because only then are the triggers that the cache depends on sure to
    // be in place.
    m_versionNotices = std::max(current, targetVersion) >= kVersionNoticesSchema;
    return true;
}

int PostgresBackend::SchemaVersion()
{
    Session session(*this);
    // A database nothing was migrated into yet has no table of versions.
    Result exists = session.Run("schema_table", "SELECT (to_regclass('veltra_schema') IS NOT NULL)::int4");
    // Returning here avoids querying a missing table, which would be an error. If this check
    // itself fails, CurrentVersion is still tried and gives -1 when it fails too.
    if (exists && PQntuples(exists.get()) == 1 && ColumnInt32(exists.get(), 0, 0) == 0)
        return 0;
    return CurrentVersion(session);
}

bool PostgresBackend::AddUser(const std::string& email, const std::string& name, const PasswordHash& password)
{
    return Command("add_user", "INSERT INTO users(email, name, salt, hash, iterations) VALUES($1, $2, $3, $4, $5)",
                   Params().Bytes(email).Bytes(name).Bytes(password.salt).Bytes(password.hash).Int32(password.iterations));
}

Lookup PostgresBackend::FindUserByEmail(const std::string& email, UserRecord& out)
{
    Session session(*this);
    Result result = session.Run("find_user", "SELECT id, email, name, salt, hash, iterations FROM users WHERE email = $1",
                                Params().Bytes(email));
    if (!result)
        return Lookup::Failed;
    // The output is written only when a row was found; on Missing or Failed the caller's record
    // stays as it was.
    if (PQntuples(result.get()) == 0)
        return Lookup::Missing;
    const PGresult* row = result.get();
    out.id = ColumnInt64(row, 0, 0);
    out.email = Column(row, 0, 1);
    out.name = Column(row, 0, 2);
    out.password.salt = Column(row, 0, 3);
    out.password.hash = Column(row, 0, 4);
    out.password.iterations = ColumnInt32(row, 0, 5);
    return Lookup::Found;
}

bool PostgresBackend::CreateSession(std::int64_t userId, std::int64_t now, std::int64_t expiresAt,
                                    const std::string& key)
{
    // Both statements use the same connection but no common transaction. A failed sweep stops the
    // insert, and rows already swept stay deleted if the insert fails.
    Session session(*this);
    // Sweeping here keeps the table small without a timer.
    return session.Run("sweep_sessions", "DELETE FROM sessions WHERE expires_at < $1", Params().Int64(now)) &&
           session.Run("add_session", "INSERT INTO sessions(key, user_id, expires_at) VALUES($1, $2, $3)",
                       Params().Bytes(key).Int64(userId).Int64(expiresAt));
}

SessionState PostgresBackend::FindSession(const std::string& key, std::int64_t now, UserRecord& user)
{
    Session session(*this);
    Result result = session.Run("find_session",
                                "SELECT sessions.expires_at, users.id, users.email, users.name FROM sessions "
                                "JOIN users ON users.id = sessions.user_id WHERE sessions.key = $1",
                                Params().Bytes(key));
    if (!result)
        return SessionState::Failed;
    if (PQntuples(result.get()) == 0)
        return SessionState::Unknown;
    // A session is still valid in the very second it expires: with expires_at 100 it passes at now
    // 100 and is Expired at 101. The sweep in CreateSession compares the same way, so it removes
    // no session that would pass here.
    if (ColumnInt64(result.get(), 0, 0) < now)
        return SessionState::Expired;
    // Only these three fields are filled; the password part of the user is neither read nor
    // changed.
    user.id = ColumnInt64(result.get(), 0, 1);
    user.email = Column(result.get(), 0, 2);
    user.name = Column(result.get(), 0, 3);
    return SessionState::Valid;
}

bool PostgresBackend::EndSession(const std::string& key)
{
    return Command("end_session", "DELETE FROM sessions WHERE key = $1", Params().Bytes(key));
}

bool PostgresBackend::PublishPatch(const std::string& fromMd5, const PatchRecord& patch)
{
    // Publishing again for the same from_md5 replaces the earlier patch, so a digest has at most
    // one.
    return Command("publish_patch",
                   "INSERT INTO patches(from_md5, md5, version, urls) VALUES($1, $2, $3, $4) "
                   "ON CONFLICT(from_md5) DO UPDATE SET md5 = excluded.md5, version = excluded.version, "
                   "urls = excluded.urls",
                   Params().Bytes(fromMd5).Bytes(patch.md5).Bytes(patch.version).Bytes(patch.urls));
}

Lookup PostgresBackend::FindPatch(const std::string& fromMd5, PatchRecord& out)
{
    Session session(*this);
    Result result = session.Run("find_patch", "SELECT md5, version, urls FROM patches WHERE from_md5 = $1",
                                Params().Bytes(fromMd5));
    if (!result)
        return Lookup::Failed;
    if (PQntuples(result.get()) == 0)
        return Lookup::Missing;
    out.md5 = Column(result.get(), 0, 0);
    out.version = Column(result.get(), 0, 1);
    out.urls = Column(result.get(), 0, 2);
    return Lookup::Found;
}

bool PostgresBackend::SetCurrentDigest(const std::string& md5)
{
    return Command("set_current",
                   "INSERT INTO settings(key, value) VALUES('current_md5', $1) "
                   "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                   Params().Bytes(md5));
}

Lookup PostgresBackend::GetCurrentDigest(std::string& md5)
{
    Session session(*this);
    Result result = session.Run("get_current", "SELECT value FROM settings WHERE key = 'current_md5'");
    if (!result)
        return Lookup::Failed;
    if (PQntuples(result.get()) == 0)
        return Lookup::Missing;
    md5 = Column(result.get(), 0, 0);
    return Lookup::Found;
}

bool PostgresBackend::FindVersion(const std::string& installedMd5, VersionFacts& out)
{
    // Without the triggers nothing would tell the cache that a row has changed, so each check goes
    // to the database, shared with concurrent ones.
    if (!m_versionNotices)
        return m_versionReads.Get(installedMd5, out);
    m_versionCache.Start();
    if (m_versionCache.Find(installedMd5, out))
        return true;
    // Taken before the read and handed to Store with the facts. Taken afterwards, it could already
    // include a change that arrived during the query, and older facts would be stored under it.
    const std::uint64_t generation = m_versionCache.Generation();
    if (!m_versionReads.Get(installedMd5, out))
        return false;
    m_versionCache.Store(generation, installedMd5, out);
    return true;
}

bool PostgresBackend::ReadVersion(const std::string& installedMd5, VersionFacts& out)
{
    Session session(*this);
    // The one-row subquery on the left of the join makes a row come back even when no patch
    // matches. For an unknown digest in an empty database, all four columns are NULL and both
    // flags become false.
    Result result = session.Run("find_version",
                                "SELECT (SELECT value FROM settings WHERE key = 'current_md5'), "
                                "patches.md5, patches.version, patches.urls "
                                "FROM (SELECT 1) AS one LEFT JOIN patches ON patches.from_md5 = $1",
                                Params().Bytes(installedMd5));
    // A null result already has its error set by Run, so only the wrong row count gets a message
    // here.
    if (!result || PQntuples(result.get()) != 1)
        return result ? Fail("find_version: no row") : false;
    const PGresult* row = result.get();
    // The flag must come from the NULL test, because Column gives an empty string for NULL and for
    // an empty value alike.
    out.hasCurrent = !PQgetisnull(row, 0, 0);
    out.current = Column(row, 0, 0);
    out.hasPatch = !PQgetisnull(row, 0, 1);
    out.patch = {Column(row, 0, 1), Column(row, 0, 2), Column(row, 0, 3)};
    return true;
}

bool PostgresBackend::PutSave(std::int64_t userId, const SaveRecord& save)
{
    return Command("put_save",
                   "INSERT INTO save_data(user_id, md5, body, updated_at) VALUES($1, $2, $3, $4) "
                   "ON CONFLICT(user_id) DO UPDATE SET md5 = excluded.md5, body = excluded.body, "
                   "updated_at = excluded.updated_at",
                   Params().Int64(userId).Bytes(save.md5).Bytes(save.body).Int64(save.updatedAt));
}

Lookup PostgresBackend::ReadSave(std::int64_t userId, const SaveBodyPlace& place)
{
    Session session(*this);
    Result result = session.Run("read_save", "SELECT md5, updated_at, body FROM save_data WHERE user_id = $1",
                                Params().Int64(userId));
    if (!result)
        return Lookup::Failed;
    if (PQntuples(result.get()) == 0)
        return Lookup::Missing;
    // The size is known before the copy, so place can provide room for exactly this many bytes.
    // The body goes there straight from the result, without a string in between.
    const std::size_t size = static_cast<std::size_t>(PQgetlength(result.get(), 0, 2));
    char* at = place(Column(result.get(), 0, 0), ColumnInt64(result.get(), 0, 1), size);
    // A nullptr from place refuses the data and ends the read as Failed, not as Missing.
    if (!at) {
        Fail("no room for the save data");
        return Lookup::Failed;
    }
    std::memcpy(at, PQgetvalue(result.get(), 0, 2), size);
    return Lookup::Found;
}

Lookup PostgresBackend::GetSaveTime(std::int64_t userId, std::int64_t& updatedAt)
{
    Session session(*this);
    Result result = session.Run("save_time", "SELECT updated_at FROM save_data WHERE user_id = $1",
                                Params().Int64(userId));
    if (!result)
        return Lookup::Failed;
    if (PQntuples(result.get()) == 0)
        return Lookup::Missing;
    updatedAt = ColumnInt64(result.get(), 0, 0);
    return Lookup::Found;
}

bool PostgresBackend::ThrottleInTransaction(Session& session, const std::vector<std::string>& keys,
                                            const ThrottleChange& change)
{
    // Each key's lock, in one order for every instance so two cannot
    // deadlock; an advisory lock also holds a key that has no row yet.
    std::vector<std::string> ordered(keys);
    // Only the locks follow the sorted order. For keys b, a the locks go a, b, while records[0]
    // still belongs to b, as the caller passed it.
    std::sort(ordered.begin(), ordered.end());
    for (const std::string& key : ordered) {
        // The first 16 hex digits of the key's MD5 give the 64-bit number the lock takes. Two keys
        // that happen to share it merely wait for each other. The locks are released when the
        // transaction ends.
        if (!session.Run("lock_throttle", "SELECT pg_advisory_xact_lock(('x' || substr(md5($1::bytea), 1, 16))::bit(64)::bigint)",
                         Params().Bytes(key)))
            return false;
    }
    // Runs parallel to keys, which the change must preserve. A key without a row keeps its default
    // record.
    std::vector<ThrottleRecord> records(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        Result result = session.Run("read_throttle",
                                    "SELECT failures, not_before, last_failure, expires_at FROM sign_in_throttle "
                                    "WHERE key = $1",
                                    Params().Bytes(keys[i]));
        if (!result)
            return false;
        if (PQntuples(result.get()) == 1)
            records[i] = {ColumnInt32(result.get(), 0, 0), ColumnInt64(result.get(), 0, 1),
                          ColumnInt64(result.get(), 0, 2), ColumnInt64(result.get(), 0, 3)};
    }
    // A change that returns false wants nothing written. That is no failure, so the caller still
    // commits, which releases the locks.
    if (!change(records))
        return true;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const ThrottleRecord& record = records[i];
        // An expiresAt of 0 asks for the row to be deleted; anything else is inserted or
        // overwrites the old row.
        const bool ok = record.expiresAt == 0
            ? session.Run("clear_throttle", "DELETE FROM sign_in_throttle WHERE key = $1", Params().Bytes(keys[i])) != nullptr
            : session.Run("write_throttle",
                          "INSERT INTO sign_in_throttle(key, failures, not_before, last_failure, expires_at) "
                          "VALUES($1, $2, $3, $4, $5) ON CONFLICT(key) DO UPDATE SET failures = excluded.failures, "
                          "not_before = excluded.not_before, last_failure = excluded.last_failure, "
                          "expires_at = excluded.expires_at",
                          Params().Bytes(keys[i]).Int32(record.failures).Int64(record.notBefore)
                              .Int64(record.lastFailure).Int64(record.expiresAt)) != nullptr;
        if (!ok)
            return false;
    }
    return true;
}

// Reading, changing and writing happen under the keys' locks in one transaction, so two attempts
// on the same key cannot both start from the same count and lose one.
bool PostgresBackend::UpdateThrottle(const std::vector<std::string>& keys, const ThrottleChange& change)
{
    Session session(*this);
    if (!session.Exec("BEGIN"))
        return false;
    if (!ThrottleInTransaction(session, keys, change)) {
        // Saved first and set again afterwards, so that a failing ROLLBACK does not hide the real
        // cause.
        const std::string error = LastError();
        session.Exec("ROLLBACK");
        return Fail(error);
    }
    return session.Exec("COMMIT");
}

bool PostgresBackend::ForgetThrottle(std::int64_t now)
{
    return Command("forget_throttle", "DELETE FROM sign_in_throttle WHERE expires_at < $1", Params().Int64(now));
}

} // namespace

// On failure the reason is in error and no backend is returned, so there is no LastError to ask.
std::unique_ptr<StoreBackend> OpenPostgresBackend(const std::string& uri, std::string& error)
{
    auto backend = std::make_unique<PostgresBackend>(uri);
    // A first connection now, so a wrong address fails at start-up.
    std::unique_ptr<Connection> first = backend->Connections().Take(error);
    if (!first)
        return nullptr;
    // Must go back before the backend is handed out, or its slot would stay taken; the first
    // operation then finds it idle.
    backend->Connections().Give(std::move(first));
    return backend;
}
