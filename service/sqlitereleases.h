#pragma once
// The SQLite backend's releases, offers and reports. Each call runs under
// the backend's lock on its one connection; false (or Failed) with the
// reason in `error`.

#include <string>
#include <utility>
#include <vector>

#include "service/sqlitestatement.h"
#include "service/store.h"


class SqliteReleases {
public:
    SqliteReleases(sqlite3* db, SqliteStatementCache& statements, std::string& error)
        : m_db(db), m_statements(statements), m_error(error)
    {
    }

    bool Change(const std::string& fromMd5, const ReleaseChange& change);
    bool List(std::vector<ReleaseRecord>& out);
    // Every release of the digest, oldest first, without the signing key and
    // the publishing command (see List).
    bool OfDigest(const std::string& fromMd5, std::vector<ReleaseRecord>& out);
    Lookup NewestLive(const std::string& fromMd5, PatchRecord& out);
    Lookup AddReport(const ReportRecord& report);
    bool CountReports(std::int64_t releaseId, std::vector<std::pair<int, std::int64_t>>& byCode);
    bool AddOffers(const std::vector<OfferCounts>& offers);
    bool ReadOffers(std::int64_t releaseId, OfferCounts& out);

private:
    SqliteStatement Prepare(const char* sql) { return SqliteStatement(m_db, m_statements, sql); }
    bool Fail(const std::string& what);
    bool Exec(const char* sql);
    bool Read(SqliteStatement& query, std::vector<ReleaseRecord>& out);
    bool Write(const std::string& fromMd5, std::vector<ReleaseRecord>& releases);

    sqlite3* m_db;
    SqliteStatementCache& m_statements;
    std::string& m_error;
};
