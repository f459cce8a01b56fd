#pragma once
// A kept prepared SQLite statement, shared by the SQLite backend's units.

#include <cstdint>
#include <map>
#include <string>

#include <sqlite3.h>

using SqliteStatementCache = std::map<const char*, sqlite3_stmt*>;

// A kept prepared statement in use: bound on the way in, reset on scope
// exit. Statements are keyed by their text's address, so each call site's
// literal is prepared once.
class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, SqliteStatementCache& cache, const char* sql)
    {
        sqlite3_stmt*& kept = cache[sql];
        if (!kept && sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &kept, nullptr) != SQLITE_OK) {
            sqlite3_finalize(kept);
            kept = nullptr;
        }
        m_stmt = kept;
        m_ok = m_stmt != nullptr;
    }
    ~SqliteStatement()
    {
        if (m_stmt) {
            sqlite3_reset(m_stmt);
            sqlite3_clear_bindings(m_stmt);
        }
    }
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    SqliteStatement& Text(int index, const std::string& value)
    {
        m_ok = m_ok && sqlite3_bind_text(m_stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) == SQLITE_OK;
        return *this;
    }
    // SQLITE_STATIC when the value outlives the statement's use: large blobs
    // are then not copied.
    SqliteStatement& Blob(int index, const std::string& value, sqlite3_destructor_type lifetime = SQLITE_TRANSIENT)
    {
        m_ok = m_ok && sqlite3_bind_blob64(m_stmt, index, value.data(), value.size(), lifetime) == SQLITE_OK;
        return *this;
    }
    SqliteStatement& Int(int index, std::int64_t value)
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
    int ColumnType(int column) const { return sqlite3_column_type(m_stmt, column); }
    // Ends the current row, so the connection is free for other reads.
    void Reset() { sqlite3_reset(m_stmt); }

private:
    sqlite3_stmt* m_stmt = nullptr;
    bool m_ok = false;
};
