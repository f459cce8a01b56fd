/*
 * Keeps releases, the reports on them and the counts of offers in SQLite tables, all over one
 * connection. Change reads a digest's releases, lets a callback edit them in memory and has Write
 * store the result, within one transaction; Read turns rows into records for it, List and
 * OfDigest. AddOffers wraps its own batch in a transaction as well. Failures leave their text in
 * m_error, which later failures overwrite, so the rollback paths save it first.
 */
#include "service/sqlitereleases.h"


namespace {

// The order matters: Read takes these columns by position, 0 to 13, and the insert in Write binds
// its values in the same order. A new column must be added in all those places and in OfDigest,
// which spells out its own list.
#define VELTRA_RELEASE_COLUMNS                                                                                 \
    "id, from_md5, version, md5, urls, size, signed_by, status, percent, halt_after, halt_permille, "         \
    "published_at, command, replaces"

} // namespace

// Always returns false, so callers can write "succeeded || Fail(...)". sqlite3_errmsg describes
// the connection's latest call, so this must run before any other statement does.
bool SqliteReleases::Fail(const std::string& what)
{
    m_error = what + ": " + sqlite3_errmsg(m_db);
    return false;
}

bool SqliteReleases::Exec(const char* sql)
{
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK || Fail(sql);
}

// Replaces what out held. On failure the rows read before the error remain in it, so callers must
// not use out after false.
bool SqliteReleases::Read(SqliteStatement& query, std::vector<ReleaseRecord>& out)
{
    out.clear();
    int step;
    while ((step = query.Step()) == SQLITE_ROW) {
        ReleaseRecord release;
        release.id = query.ColumnInt(0);
        release.fromMd5 = query.ColumnBytes(1);
        release.patch.version = query.ColumnBytes(2);
        release.patch.md5 = query.ColumnBytes(3);
        release.patch.urls = query.ColumnBytes(4);
        release.size = query.ColumnInt(5);
        release.signedBy = query.ColumnBytes(6);
        release.status = query.ColumnBytes(7);
        release.percent = static_cast<int>(query.ColumnInt(8));
        release.haltAfter = static_cast<int>(query.ColumnInt(9));
        release.haltPermille = static_cast<int>(query.ColumnInt(10));
        release.publishedAt = query.ColumnInt(11);
        release.command = query.ColumnBytes(12);
        release.replaces = query.ColumnInt(13);
        out.push_back(std::move(release));
    }
    // The loop ends on an error as well as after the last row; only SQLITE_DONE means the list is
    // complete.
    return step == SQLITE_DONE || Fail("cannot read the releases");
}

// An id of 0 marks a release to be added; any other id updates the stored row. A record the
// callback took out of the vector is simply not written, and its row stays in the table.
bool SqliteReleases::Write(const std::string& fromMd5, std::vector<ReleaseRecord>& releases)
{
    for (ReleaseRecord& release : releases) {
        if (release.id != 0) {
            // Only the status and the rollout limits of a stored release can change; edits to its
            // other fields in memory are dropped here.
            SqliteStatement update = Prepare("UPDATE releases SET status = ?2, percent = ?3, halt_after = ?4, "
                                             "halt_permille = ?5 WHERE id = ?1");
            update.Int(1, release.id).Text(2, release.status).Int(3, release.percent).Int(4, release.haltAfter);
            if (!update.Int(5, release.haltPermille).Run())
                return Fail("cannot change a release");
            continue;
        }
        SqliteStatement insert = Prepare("INSERT INTO releases(" VELTRA_RELEASE_COLUMNS ") "
                                         "VALUES(NULL, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
        // The digest comes from the parameter, not from the record, so a callback need not fill in
        // fromMd5 on a release it adds.
        insert.Text(1, fromMd5).Text(2, release.patch.version).Text(3, release.patch.md5).Text(4, release.patch.urls);
        insert.Int(5, release.size).Text(6, release.signedBy).Text(7, release.status).Int(8, release.percent);
        insert.Int(9, release.haltAfter).Int(10, release.haltPermille).Int(11, release.publishedAt);
        if (!insert.Text(12, release.command).Int(13, release.replaces).Run())
            return Fail("cannot add the release");
        // Must be read before the next insert on this connection, which would replace the value.
        release.id = sqlite3_last_insert_rowid(m_db);
        release.fromMd5 = fromMd5;
    }
    return true;
}

// The callback runs while the write lock is held, and must not start a transaction on the same
// connection, since SQLite does not nest BEGIN. When it returns false nothing is written, yet the
// transaction commits and this returns true: true means no error, not that something changed.
bool SqliteReleases::Change(const std::string& fromMd5, const ReleaseChange& change)
{
    // The write lock from the start: two admin commands for one digest
    // cannot both see "no such release" and both add it.
    if (!Exec("BEGIN IMMEDIATE"))
        return false;
    std::vector<ReleaseRecord> releases;
    bool ok;
    {
        // The inner block ends the query's life before the writes and the COMMIT or ROLLBACK that
        // follow.
        SqliteStatement query =
            Prepare("SELECT " VELTRA_RELEASE_COLUMNS " FROM releases WHERE from_md5 = ?1 ORDER BY id");
        query.Text(1, fromMd5);
        ok = Read(query, releases);
    }
    // A failed read skips the callback, so it never decides on a partial list.
    ok = ok && (!change(releases) || Write(fromMd5, releases));
    if (!ok) {
        // Exec overwrites m_error if the ROLLBACK fails too; the first error is the one that
        // explains the failure.
        const std::string error = m_error;
        Exec("ROLLBACK");
        m_error = error;
        return false;
    }
    return Exec("COMMIT");
}

bool SqliteReleases::List(std::vector<ReleaseRecord>& out)
{
    SqliteStatement query = Prepare("SELECT " VELTRA_RELEASE_COLUMNS " FROM releases ORDER BY from_md5, id");
    return Read(query, out);
}

// The two empty strings hold the places of signed_by and command, so that the positions Read
// relies on still match. Records from here therefore must not be taken as complete.
bool SqliteReleases::OfDigest(const std::string& fromMd5, std::vector<ReleaseRecord>& out)
{
    // What a version check and a report need: not the key that signed a
    // release nor the command that published it (list-patches reads those).
    SqliteStatement query = Prepare("SELECT id, from_md5, version, md5, urls, size, '', status, percent, halt_after, "
                                    "halt_permille, published_at, '', replaces FROM releases WHERE from_md5 = ?1 "
                                    "ORDER BY id");
    query.Text(1, fromMd5);
    return Read(query, out);
}

// The highest id counts as the newest, whatever published_at says. out is written only when a row
// is found.
Lookup SqliteReleases::NewestLive(const std::string& fromMd5, PatchRecord& out)
{
    SqliteStatement query = Prepare("SELECT md5, version, urls FROM releases WHERE from_md5 = ?1 "
                                    "AND status = 'live' ORDER BY id DESC LIMIT 1");
    query.Text(1, fromMd5);
    switch (query.Step()) {
    case SQLITE_ROW:
        // The braces fill out by position, so the column order of the query above must stay in
        // step with the fields of PatchRecord.
        out = {query.ColumnBytes(0), query.ColumnBytes(1), query.ColumnBytes(2)};
        return Lookup::Found;
    case SQLITE_DONE:
        return Lookup::Missing;
    default:
        Fail("cannot look the patch up");
        return Lookup::Failed;
    }
}

// Found means the report was stored, Missing that it conflicted with a row already there and was
// dropped. A repeated report is thus no error, and the first one stands.
Lookup SqliteReleases::AddReport(const ReportRecord& report)
{
    SqliteStatement insert = Prepare("INSERT INTO release_reports(release_id, install_id, code, seconds, platform, "
                                     "reported_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT DO NOTHING");
    insert.Int(1, report.releaseId).Text(2, report.installId).Int(3, report.code).Int(4, report.seconds);
    if (!insert.Text(5, report.platform).Int(6, report.reportedAt).Run()) {
        Fail("cannot store the report");
        return Lookup::Failed;
    }
    // An insert skipped by ON CONFLICT DO NOTHING still runs successfully but changes 0 rows,
    // which is how the two cases are told apart.
    return sqlite3_changes(m_db) == 1 ? Lookup::Found : Lookup::Missing;
}

// A code nobody reported has no entry at all, rather than one with a count of 0.
bool SqliteReleases::CountReports(std::int64_t releaseId, std::vector<std::pair<int, std::int64_t>>& byCode)
{
    byCode.clear();
    SqliteStatement query =
        Prepare("SELECT code, count(*) FROM release_reports WHERE release_id = ?1 GROUP BY code ORDER BY code");
    query.Int(1, releaseId);
    int step;
    while ((step = query.Step()) == SQLITE_ROW)
        byCode.emplace_back(static_cast<int>(query.ColumnInt(0)), query.ColumnInt(1));
    return step == SQLITE_DONE || Fail("cannot count the reports");
}

// Adds to the stored counts: 5 in the table and 3 in the batch make 8. One transaction covers the
// whole batch, because after a partial write a retry would count some offers twice.
bool SqliteReleases::AddOffers(const std::vector<OfferCounts>& offers)
{
    if (!Exec("BEGIN IMMEDIATE"))
        return false;
    for (const OfferCounts& offer : offers) {
        for (int cohort = 0; cohort < 100; ++cohort) {
            // Cohorts without offers get no row; ReadOffers starts from a fresh OfferCounts, so
            // they need none.
            if (offer.perCohort[cohort] == 0)
                continue;
            SqliteStatement upsert = Prepare("INSERT INTO release_offers(release_id, cohort, count) VALUES(?1, ?2, ?3) "
                                             "ON CONFLICT(release_id, cohort) DO UPDATE SET count = count + excluded.count");
            if (!upsert.Int(1, offer.releaseId).Int(2, cohort).Int(3, offer.perCohort[cohort]).Run()) {
                // Takes SQLite's message before the ROLLBACK below can replace it.
                Fail("cannot store the offers");
                const std::string error = m_error;
                Exec("ROLLBACK");
                m_error = error;
                return false;
            }
        }
    }
    return Exec("COMMIT");
}

bool SqliteReleases::ReadOffers(std::int64_t releaseId, OfferCounts& out)
{
    out = OfferCounts();
    out.releaseId = releaseId;
    SqliteStatement query = Prepare("SELECT cohort, count FROM release_offers WHERE release_id = ?1");
    query.Int(1, releaseId);
    int step;
    while ((step = query.Step()) == SQLITE_ROW) {
        const std::int64_t cohort = query.ColumnInt(0);
        // The cohort comes from the table and indexes an array, so a row outside 0 to 99 is passed
        // over instead of writing beyond it.
        if (cohort >= 0 && cohort < 100)
            out.perCohort[cohort] = query.ColumnInt(1);
    }
    return step == SQLITE_DONE || Fail("cannot read the offers");
}
