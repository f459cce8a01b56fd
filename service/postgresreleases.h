#pragma once
// The PostgreSQL backend's releases, offers and reports, on a connection
// the backend lends (postgresstore.cpp). Each returns false (or Failed) with
// the backend's last error set.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <libpq-fe.h>

#include "service/postgresvalues.h"
#include "service/store.h"

using PgResult = std::unique_ptr<PGresult, decltype(&PQclear)>;

// What the statements need of a connection taken from the pool.
class PgStatements {
public:
    virtual ~PgStatements() = default;
    // Runs the named statement (prepared on first use on this connection);
    // nullptr on failure.
    virtual PgResult Run(const char* name, const char* sql, const pgvalues::Params& params) = 0;
    virtual bool Exec(const char* sql) = 0;
    // Sets the backend's last error; false.
    virtual bool Fail(const std::string& what) = 0;
    virtual std::string LastError() = 0;
};


// The columns ReadPgReleaseRows reads, in its order.
#define VELTRA_PG_RELEASE_COLUMNS                                                                              \
    "releases.id, from_md5, version, releases.md5, urls, size, signed_by, status, percent, halt_after, "      \
    "halt_permille, published_at, command, replaces"

// The rows of a result whose columns from `first` on are VELTRA_PG_RELEASE_COLUMNS.
void ReadPgReleaseRows(const PGresult* rows, int first, std::vector<ReleaseRecord>& out);

// The release methods of the PostgreSQL backend, each on a connection it
// borrows for the call.
class PostgresReleaseStore : public StoreBackend {
public:
    bool ChangeReleases(const std::string& fromMd5, const ReleaseChange& change) override;
    bool ListReleases(std::vector<ReleaseRecord>& out) override;
    Lookup AddReport(const ReportRecord& report) override;
    bool CountReports(std::int64_t releaseId, std::vector<std::pair<int, std::int64_t>>& byCode) override;
    bool AddOffers(const std::vector<OfferCounts>& offers) override;
    bool ReadOffers(std::int64_t releaseId, OfferCounts& out) override;

protected:
    // A connection from the pool, given back when the object goes.
    virtual std::unique_ptr<PgStatements> Borrow() = 0;
};

bool ChangePgReleases(PgStatements& statements, const std::string& fromMd5, const ReleaseChange& change);
bool ListPgReleases(PgStatements& statements, std::vector<ReleaseRecord>& out);
Lookup AddPgReport(PgStatements& statements, const ReportRecord& report);
bool CountPgReports(PgStatements& statements, std::int64_t releaseId, std::vector<std::pair<int, std::int64_t>>& byCode);
bool AddPgOffers(PgStatements& statements, const std::vector<OfferCounts>& offers);
bool ReadPgOffers(PgStatements& statements, std::int64_t releaseId, OfferCounts& out);
