/*
 * Puts one store in front of two databases: the location's prefix picks Postgres or SQLite, and
 * calls are passed on to that backend. Open or OpenCurrent has to succeed first; until then
 * operations fail through Closed, and once open a store refuses to be opened again. Open migrates
 * the database, while OpenCurrent only accepts a schema it can serve. Results of the data calls
 * pass through Checked, which counts failures and tells the OnFailure handler.
 */
#include "service/store.h"

// Finding the prefix at position 0 makes this a starts-with test, and it is case-sensitive.
// Anything else is taken as the path of a SQLite file.
bool IsPostgresLocation(const std::string& location)
{
    return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

namespace {

std::unique_ptr<StoreBackend> OpenBackend(const std::string& location, std::string& error)
{
    return IsPostgresLocation(location) ? OpenPostgresBackend(location, error) : OpenSqliteBackend(location, error);
}

} // namespace

ServiceStore::~ServiceStore() = default;

// The backend stays local until its migration has succeeded, so a failed open leaves the store
// closed and it can be tried again.
bool ServiceStore::Open(const std::string& location, int targetVersion)
{
    if (m_backend) {
        m_openError = "already open";
        return false;
    }
    if (targetVersion < 0 || targetVersion > kSchemaVersion) {
        m_openError = "no such schema version";
        return false;
    }
    std::string error;
    std::unique_ptr<StoreBackend> backend = OpenBackend(location, error);
    if (!backend) {
        m_openError = error;
        return false;
    }
    if (!backend->Migrate(targetVersion)) {
        // Copied now, because the backend and its error text are destroyed on return.
        m_openError = backend->LastError();
        return false;
    }
    m_backend = std::move(backend);
    // PublishPatch reads this to choose between the old table and releases.
    m_openedVersion = targetVersion;
    return true;
}

// Looks at a database through a backend of its own, without migrating it, and gives -1 with the
// reason in error on failure. For SQLite the open creates a missing file, which then reports 0.
int ServiceStore::SchemaVersionOf(const std::string& location, std::string& error)
{
    std::unique_ptr<StoreBackend> backend = OpenBackend(location, error);
    if (!backend)
        return -1;
    const int version = backend->SchemaVersion();
    if (version < 0)
        error = backend->LastError();
    return version;
}

// Accepts schemas from kSchemaVersion to kSchemaVersion + kSchemasServedAhead and changes none of
// them. If those constants were 5 and 1, schema 4 would be told to migrate, 5 and 6 served, and 7
// refused.
bool ServiceStore::OpenCurrent(const std::string& location)
{
    if (m_backend) {
        m_openError = "already open";
        return false;
    }
    std::string error;
    std::unique_ptr<StoreBackend> backend = OpenBackend(location, error);
    if (!backend) {
        m_openError = error;
        return false;
    }
    const int version = backend->SchemaVersion();
    const std::string wanted = std::to_string(kSchemaVersion);
    if (version < 0) {
        m_openError = "cannot read the schema version: " + backend->LastError();
        return false;
    }
    if (version < kSchemaVersion) {
        m_openError = "the database has schema " + std::to_string(version) + ", this build needs " + wanted +
                      ": run \"veltra-service migrate --db ...\" first (veltra-service schema-status tells more)";
        return false;
    }
    if (version > kSchemaVersion + kSchemasServedAhead) {
        m_openError = "the database has schema " + std::to_string(version) + ", newer than this build serves (" +
                      wanted + " to " + std::to_string(kSchemaVersion + kSchemasServedAhead) +
                      "): run a newer veltra-service";
        return false;
    }
    // Told before the backend is put in place, so no data call can reach it without knowing its
    // schema.
    backend->UseSchema(version);
    m_backend = std::move(backend);
    m_openedVersion = version;
    return true;
}

// Always returns false, so callers can return it directly; those that return a Lookup or
// SessionState use a comma expression to give Failed instead. Such calls are not counted as
// failures and do not reach the handler.
bool ServiceStore::Closed(const char* what)
{
    m_openError = std::string(what) + ": the store is not open";
    return false;
}

int ServiceStore::SchemaVersion()
{
    return m_backend ? m_backend->SchemaVersion() : -1;
}

// Without a backend the reason can only come from opening or from Closed, and both leave it in
// m_openError.
std::string ServiceStore::LastError()
{
    return m_backend ? m_backend->LastError() : m_openError;
}

bool ServiceStore::AddUser(const std::string& email, const std::string& name, const PasswordHash& password)
{
    return m_backend ? Checked(m_backend->AddUser(email, name, password), "add user") : Closed("add user");
}

Lookup ServiceStore::FindUserByEmail(const std::string& email, UserRecord& out)
{
    return m_backend ? Checked(m_backend->FindUserByEmail(email, out), "find user") : (Closed("find user"), Lookup::Failed);
}

// Turns a lifetime into a fixed end: now 1000 with 3600 seconds gives 4600.
bool ServiceStore::CreateSession(std::int64_t userId, std::int64_t now, std::int64_t ttlSeconds, std::string& key)
{
    if (!m_backend)
        return Closed("create session");
    const std::string fresh = RandomHex(16);
    if (fresh.empty())
        return false;
    if (!Checked(m_backend->CreateSession(userId, now, now + ttlSeconds, fresh), "create session"))
        return false;
    // The caller's key is set only once the row is stored, so a failed call never hands out a key
    // without a session.
    key = fresh;
    return true;
}

SessionState ServiceStore::FindSession(const std::string& key, std::int64_t now, UserRecord& user)
{
    return m_backend ? Checked(m_backend->FindSession(key, now, user), "find session") : (Closed("find session"), SessionState::Failed);
}

bool ServiceStore::EndSession(const std::string& key)
{
    return m_backend ? Checked(m_backend->EndSession(key), "end session") : Closed("end session");
}

bool ServiceStore::PublishPatch(const std::string& fromMd5, const PatchRecord& patch)
{
    if (!m_backend)
        return Closed("publish patch");
    if (m_openedVersion < kReleasesSchema)
        return Checked(m_backend->PublishPatch(fromMd5, patch), "publish patch");
    // Both steps happen inside one ChangeReleases call on the digest's list, so the old releases
    // are retired together with the new one being added.
    return Checked(m_backend->ChangeReleases(fromMd5, [&](std::vector<ReleaseRecord>& releases) {
        for (ReleaseRecord& release : releases) {
            // Only releases of the same version are retired. Publishing 1.0 marks an earlier 1.0
            // as replaced and leaves 1.1 alone, while a withdrawn 1.0 stays withdrawn so that its
            // history is kept.
            if (release.patch.version == patch.version && release.status != "replaced" && release.status != "withdrawn")
                release.status = "replaced";
        }
        // Fields not set here, the status among them, keep the defaults of ReleaseRecord.
        ReleaseRecord added;
        added.fromMd5 = fromMd5;
        added.patch = patch;
        releases.push_back(added);
        return true;
    }), "publish patch");
}

Lookup ServiceStore::FindPatch(const std::string& fromMd5, PatchRecord& out)
{
    return m_backend ? Checked(m_backend->FindPatch(fromMd5, out), "find patch") : (Closed("find patch"), Lookup::Failed);
}

bool ServiceStore::ChangeReleases(const std::string& fromMd5, const ReleaseChange& change)
{
    return m_backend ? Checked(m_backend->ChangeReleases(fromMd5, change), "change releases") : Closed("change releases");
}

bool ServiceStore::ListReleases(std::vector<ReleaseRecord>& out)
{
    return m_backend ? Checked(m_backend->ListReleases(out), "list releases") : Closed("list releases");
}

Lookup ServiceStore::AddReport(const ReportRecord& report)
{
    return m_backend ? Checked(m_backend->AddReport(report), "add report") : (Closed("add report"), Lookup::Failed);
}

bool ServiceStore::CountReports(std::int64_t releaseId, std::vector<std::pair<int, std::int64_t>>& byCode)
{
    return m_backend ? Checked(m_backend->CountReports(releaseId, byCode), "count reports") : Closed("count reports");
}

bool ServiceStore::AddOffers(const std::vector<OfferCounts>& offers)
{
    return m_backend ? Checked(m_backend->AddOffers(offers), "add offers") : Closed("add offers");
}

bool ServiceStore::ReadOffers(std::int64_t releaseId, OfferCounts& out)
{
    return m_backend ? Checked(m_backend->ReadOffers(releaseId, out), "read offers") : Closed("read offers");
}

bool ServiceStore::SetCurrentDigest(const std::string& md5)
{
    return m_backend ? Checked(m_backend->SetCurrentDigest(md5), "set current") : Closed("set current");
}

Lookup ServiceStore::GetCurrentDigest(std::string& md5)
{
    return m_backend ? Checked(m_backend->GetCurrentDigest(md5), "get current") : (Closed("get current"), Lookup::Failed);
}

bool ServiceStore::FindVersion(const std::string& installedMd5, VersionFacts& out)
{
    return m_backend ? Checked(m_backend->FindVersion(installedMd5, out), "find version") : Closed("find version");
}

bool ServiceStore::PutSave(std::int64_t userId, const SaveRecord& save)
{
    return m_backend ? Checked(m_backend->PutSave(userId, save), "put save") : Closed("put save");
}

// Sizes out.body first and returns its buffer for the backend to fill, which saves a second copy
// of the body. The buffer is never null, even for size 0, so an empty save is not mistaken for a
// refusal. On Failed, out may already be changed.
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
    return m_backend ? Checked(m_backend->ReadSave(userId, place), "read save") : (Closed("read save"), Lookup::Failed);
}

Lookup ServiceStore::GetSaveTime(std::int64_t userId, std::int64_t& updatedAt)
{
    return m_backend ? Checked(m_backend->GetSaveTime(userId, updatedAt), "save time") : (Closed("save time"), Lookup::Failed);
}

bool ServiceStore::UpdateThrottle(const std::vector<std::string>& keys, const ThrottleChange& change)
{
    return m_backend ? Checked(m_backend->UpdateThrottle(keys, change), "update throttle") : Closed("update throttle");
}

bool ServiceStore::ForgetThrottle(std::int64_t now)
{
    return m_backend ? Checked(m_backend->ForgetThrottle(now), "forget throttle") : Closed("forget throttle");
}

// One set of counts for the whole process, shared by every store and created at the first call.
StoreStatistics& Statistics()
{
    static StoreStatistics statistics;
    return statistics;
}

// Replaces any earlier handler; an empty function turns reporting off. No lock guards it, so set
// it before other threads use the store.
void ServiceStore::OnFailure(std::function<void(const char* what, const std::string& reason)> report)
{
    m_onFailure = std::move(report);
}

// Needs an open backend, which callers ensure by testing m_backend first. It runs after the
// backend call has returned and let go of its lock, so LastError can take that lock again.
bool ServiceStore::Checked(bool ok, const char* what)
{
    if (!ok) {
        ++Statistics().failures;
        if (m_onFailure)
            m_onFailure(what, m_backend->LastError());
    }
    return ok;
}

// Missing is an ordinary answer; only Failed counts. The comparison gives a bool, so this calls
// the overload above and not itself.
Lookup ServiceStore::Checked(Lookup result, const char* what)
{
    Checked(result != Lookup::Failed, what);
    return result;
}

// Unknown and Expired are likewise normal results and are not reported.
SessionState ServiceStore::Checked(SessionState state, const char* what)
{
    Checked(state != SessionState::Failed, what);
    return state;
}
