/*
 * Keeps releases, the reports on them and the counts of offers in PostgreSQL. The free functions
 * do the work on a session they are given; the methods of PostgresReleaseStore borrow a session
 * and pass it on. Changes that take several statements run between BEGIN and COMMIT, and a failed
 * statement rolls them all back. Results are replaced only after their query succeeded, so a
 * failed read leaves the caller's old contents.
 */
#include "service/postgresreleases.h"

using pgvalues::Column;
using pgvalues::ColumnInt64;
using pgvalues::Params;


// Appends one record for each row without clearing out. It reads 14 columns by position, starting
// at first, so a query can put columns of its own before them; a change to the column list in
// VELTRA_PG_RELEASE_COLUMNS must be matched here by hand.
void ReadPgReleaseRows(const PGresult* rows, int first, std::vector<ReleaseRecord>& out)
{
    for (int row = 0; row < PQntuples(rows); ++row) {
        ReleaseRecord release;
        release.id = ColumnInt64(rows, row, first);
        release.fromMd5 = Column(rows, row, first + 1);
        release.patch = {Column(rows, row, first + 3), Column(rows, row, first + 2), Column(rows, row, first + 4)};
        release.size = ColumnInt64(rows, row, first + 5);
        release.signedBy = Column(rows, row, first + 6);
        release.status = Column(rows, row, first + 7);
        release.percent = static_cast<int>(ColumnInt64(rows, row, first + 8));
        release.haltAfter = static_cast<int>(ColumnInt64(rows, row, first + 9));
        release.haltPermille = static_cast<int>(ColumnInt64(rows, row, first + 10));
        release.publishedAt = ColumnInt64(rows, row, first + 11);
        release.command = Column(rows, row, first + 12);
        release.replaces = ColumnInt64(rows, row, first + 13);
        out.push_back(std::move(release));
    }
}

namespace {

// Runs inside the caller's transaction. The lock key is the first 16 hexadecimal digits of an MD5,
// which fill exactly the 64 bits of a bigint; two digests that share a key would merely wait for
// each other. The lock ends with the transaction, so COMMIT or ROLLBACK frees it. Row locks would
// not do, since a digest without releases has no row to lock.
bool ReleasesInTransaction(PgStatements& session, const std::string& fromMd5, const ReleaseChange& change)
{
    // One digest's releases change under its lock, so two commands cannot
    // both see "no such release" and both add it.
    if (!session.Run("lock_releases", "SELECT pg_advisory_xact_lock(('x' || substr(md5($1::bytea), 1, 16))::bit(64)::bigint)",
                     Params().Bytes("releases:" + fromMd5)))
        return false;
    PgResult result = session.Run("read_releases", "SELECT " VELTRA_PG_RELEASE_COLUMNS " FROM releases WHERE from_md5 = $1 ORDER BY id",
                                Params().Bytes(fromMd5));
    if (!result)
        return false;
    std::vector<ReleaseRecord> releases;
    ReadPgReleaseRows(result.get(), 0, releases);
    // The callback sees the digest's releases in id order and may edit or append; false means
    // there is nothing to write, which still counts as success. It runs with the lock held, so
    // changing the same digest through another session from inside it would wait for ever.
    if (!change(releases))
        return true;
    for (ReleaseRecord& release : releases) {
        // An id of 0 marks a release the callback appended. For stored ones only status, percent
        // and the two halt settings are written, so edits to their other fields are not saved.
        if (release.id != 0) {
            if (!session.Run("change_release",
                             "UPDATE releases SET status = $2, percent = $3, halt_after = $4, halt_permille = $5 "
                             "WHERE id = $1",
                             Params().Int64(release.id).Bytes(release.status).Int64(release.percent)
                                 .Int64(release.haltAfter).Int64(release.haltPermille)))
                return false;
            continue;
        }
        PgResult added = session.Run("add_release",
                                   "INSERT INTO releases(from_md5, version, md5, urls, size, signed_by, status, percent, "
                                   "halt_after, halt_permille, published_at, command, replaces) "
                                   "VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13) RETURNING id",
                                   Params().Bytes(fromMd5).Bytes(release.patch.version).Bytes(release.patch.md5)
                                       .Bytes(release.patch.urls).Int64(release.size).Bytes(release.signedBy)
                                       .Bytes(release.status).Int64(release.percent).Int64(release.haltAfter)
                                       .Int64(release.haltPermille).Int64(release.publishedAt).Bytes(release.command)
                                       .Int64(release.replaces));
        if (!added || PQntuples(added.get()) != 1)
            return added ? session.Fail("add_release: no id") : false;
        release.id = ColumnInt64(added.get(), 0, 0);
        release.fromMd5 = fromMd5;
    }
    return true;
}

} // namespace

bool ChangePgReleases(PgStatements& session, const std::string& fromMd5, const ReleaseChange& change)
{
    if (!session.Exec("BEGIN"))
        return false;
    if (!ReleasesInTransaction(session, fromMd5, change)) {
        // Copied first because ROLLBACK runs on the same session and may replace the error; Fail()
        // then puts the original cause back.
        const std::string error = session.LastError();
        session.Exec("ROLLBACK");
        return session.Fail(error);
    }
    return session.Exec("COMMIT");
}

bool ListPgReleases(PgStatements& session, std::vector<ReleaseRecord>& out)
{
    PgResult result = session.Run("list_releases", "SELECT " VELTRA_PG_RELEASE_COLUMNS " FROM releases ORDER BY from_md5, id", Params());
    if (!result)
        return false;
    out.clear();
    ReadPgReleaseRows(result.get(), 0, out);
    return true;
}

Lookup AddPgReport(PgStatements& session, const ReportRecord& report)
{
    PgResult result = session.Run("add_report",
                                "INSERT INTO release_reports(release_id, install_id, code, seconds, platform, reported_at) "
                                "VALUES($1, $2, $3, $4, $5, $6) ON CONFLICT DO NOTHING RETURNING 1",
                                Params().Int64(report.releaseId).Bytes(report.installId).Int64(report.code)
                                    .Int64(report.seconds).Bytes(report.platform).Int64(report.reportedAt));
    if (!result)
        return Lookup::Failed;
    // A row that conflicts with a stored one is skipped and returns nothing: Found means the
    // report is new, Missing that it was there already.
    return PQntuples(result.get()) == 1 ? Lookup::Found : Lookup::Missing;
}

bool CountPgReports(PgStatements& session, std::int64_t releaseId, std::vector<std::pair<int, std::int64_t>>& byCode)
{
    PgResult result = session.Run("count_reports",
                                "SELECT code, count(*)::bigint FROM release_reports WHERE release_id = $1 "
                                "GROUP BY code ORDER BY code",
                                Params().Int64(releaseId));
    if (!result)
        return false;
    byCode.clear();
    for (int row = 0; row < PQntuples(result.get()); ++row)
        byCode.emplace_back(static_cast<int>(ColumnInt64(result.get(), row, 0)), ColumnInt64(result.get(), row, 1));
    return true;
}

// Adds to the stored counts instead of replacing them: 40 stored and 5 passed give 45. The caller
// must therefore pass only offers that were not stored before. One transaction covers the batch,
// so when an insert fails none of it is counted.
bool AddPgOffers(PgStatements& session, const std::vector<OfferCounts>& offers)
{
    if (!session.Exec("BEGIN"))
        return false;
    for (const OfferCounts& offer : offers) {
        for (int cohort = 0; cohort < 100; ++cohort) {
            if (offer.perCohort[cohort] == 0)
                continue;
            if (!session.Run("add_offers",
                             "INSERT INTO release_offers(release_id, cohort, count) VALUES($1, $2, $3) "
                             "ON CONFLICT(release_id, cohort) DO UPDATE SET count = release_offers.count + excluded.count",
                             Params().Int64(offer.releaseId).Int64(cohort).Int64(offer.perCohort[cohort]))) {
                const std::string error = session.LastError();
                session.Exec("ROLLBACK");
                return session.Fail(error);
            }
        }
    }
    return session.Exec("COMMIT");
}

bool ReadPgOffers(PgStatements& session, std::int64_t releaseId, OfferCounts& out)
{
    PgResult result = session.Run("read_offers", "SELECT cohort, count FROM release_offers WHERE release_id = $1",
                                Params().Int64(releaseId));
    if (!result)
        return false;
    out = OfferCounts();
    out.releaseId = releaseId;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        const std::int64_t cohort = ColumnInt64(result.get(), row, 0);
        // Keeps a cohort number outside 0 to 99 in the table from writing past perCohort. Cohorts
        // without a row, which AddPgOffers() leaves out when their count is zero, keep what
        // OfferCounts() starts with.
        if (cohort >= 0 && cohort < 100)
            out.perCohort[cohort] = ColumnInt64(result.get(), row, 1);
    }
    return true;
}


// What Borrow() returns lives until the end of the full expression, so the whole transaction,
// callback included, runs on one borrowed session. The methods below rely on the same.
bool PostgresReleaseStore::ChangeReleases(const std::string& fromMd5, const ReleaseChange& change)
{
    return ChangePgReleases(*Borrow(), fromMd5, change);
}

bool PostgresReleaseStore::ListReleases(std::vector<ReleaseRecord>& out)
{
    return ListPgReleases(*Borrow(), out);
}

Lookup PostgresReleaseStore::AddReport(const ReportRecord& report)
{
    return AddPgReport(*Borrow(), report);
}

bool PostgresReleaseStore::CountReports(std::int64_t releaseId, std::vector<std::pair<int, std::int64_t>>& byCode)
{
    return CountPgReports(*Borrow(), releaseId, byCode);
}

bool PostgresReleaseStore::AddOffers(const std::vector<OfferCounts>& offers)
{
    return AddPgOffers(*Borrow(), offers);
}

bool PostgresReleaseStore::ReadOffers(std::int64_t releaseId, OfferCounts& out)
{
    return ReadPgOffers(*Borrow(), releaseId, out);
}
