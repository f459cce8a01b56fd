#include "service/store.h"

bool IsPostgresLocation(const std::string& location)
{
    return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

ServiceStore::~ServiceStore() = default;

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
    std::unique_ptr<StoreBackend> backend =
        IsPostgresLocation(location) ? OpenPostgresBackend(location, error) : OpenSqliteBackend(location, error);
    if (!backend) {
        m_openError = error;
        return false;
    }
    if (!backend->Migrate(targetVersion)) {
        m_openError = backend->LastError();
        return false;
    }
    m_backend = std::move(backend);
    m_openedVersion = targetVersion;
    return true;
}

bool ServiceStore::Closed(const char* what)
{
    m_openError = std::string(what) + ": the store is not open";
    return false;
}

int ServiceStore::SchemaVersion()
{
    return m_backend ? m_backend->SchemaVersion() : -1;
}

std::string ServiceStore::LastError()
{
    return m_backend ? m_backend->LastError() : m_openError;
}

bool ServiceStore::AddUser(const std::string& email, const std::string& name, const PasswordHash& password)
{
    return m_backend ? m_backend->AddUser(email, name, password) : Closed("add user");
}

Lookup ServiceStore::FindUserByEmail(const std::string& email, UserRecord& out)
{
    return m_backend ? m_backend->FindUserByEmail(email, out) : (Closed("find user"), Lookup::Failed);
}

bool ServiceStore::CreateSession(std::int64_t userId, std::int64_t now, std::int64_t ttlSeconds, std::string& key)
{
    if (!m_backend)
        return Closed("create session");
    const std::string fresh = RandomHex(16);
    if (fresh.empty())
        return false;
    if (!m_backend->CreateSession(userId, now, now + ttlSeconds, fresh))
        return false;
    key = fresh;
    return true;
}

SessionState ServiceStore::FindSession(const std::string& key, std::int64_t now, UserRecord& user)
{
    return m_backend ? m_backend->FindSession(key, now, user) : (Closed("find session"), SessionState::Failed);
}

bool ServiceStore::EndSession(const std::string& key)
{
    return m_backend ? m_backend->EndSession(key) : Closed("end session");
}

bool ServiceStore::PublishPatch(const std::string& fromMd5, const PatchRecord& patch)
{
    if (!m_backend)
        return Closed("publish patch");
    if (m_openedVersion < kReleasesSchema)
        return m_backend->PublishPatch(fromMd5, patch);
    return m_backend->ChangeReleases(fromMd5, [&](std::vector<ReleaseRecord>& releases) {
        for (ReleaseRecord& release : releases) {
            if (release.patch.version == patch.version && release.status != "replaced" && release.status != "withdrawn")
                release.status = "replaced";
        }
        ReleaseRecord added;
        added.fromMd5 = fromMd5;
        added.patch = patch;
        releases.push_back(added);
        return true;
    });
}

Lookup ServiceStore::FindPatch(const std::string& fromMd5, PatchRecord& out)
{
    return m_backend ? m_backend->FindPatch(fromMd5, out) : (Closed("find patch"), Lookup::Failed);
}

bool ServiceStore::ChangeReleases(const std::string& fromMd5, const ReleaseChange& change)
{
    return m_backend ? m_backend->ChangeReleases(fromMd5, change) : Closed("change releases");
}

bool ServiceStore::ListReleases(std::vector<ReleaseRecord>& out)
{
    return m_backend ? m_backend->ListReleases(out) : Closed("list releases");
}

Lookup ServiceStore::AddReport(const ReportRecord& report)
{
    return m_backend ? m_backend->AddReport(report) : (Closed("add report"), Lookup::Failed);
}

bool ServiceStore::CountReports(std::int64_t releaseId, std::vector<std::pair<int, std::int64_t>>& byCode)
{
    return m_backend ? m_backend->CountReports(releaseId, byCode) : Closed("count reports");
}

bool ServiceStore::AddOffers(const std::vector<OfferCounts>& offers)
{
    return m_backend ? m_backend->AddOffers(offers) : Closed("add offers");
}

bool ServiceStore::ReadOffers(std::int64_t releaseId, OfferCounts& out)
{
    return m_backend ? m_backend->ReadOffers(releaseId, out) : Closed("read offers");
}

bool ServiceStore::SetCurrentDigest(const std::string& md5)
{
    return m_backend ? m_backend->SetCurrentDigest(md5) : Closed("set current");
}

Lookup ServiceStore::GetCurrentDigest(std::string& md5)
{
    return m_backend ? m_backend->GetCurrentDigest(md5) : (Closed("get current"), Lookup::Failed);
}

bool ServiceStore::FindVersion(const std::string& installedMd5, VersionFacts& out)
{
    return m_backend ? m_backend->FindVersion(installedMd5, out) : Closed("find version");
}

bool ServiceStore::PutSave(std::int64_t userId, const SaveRecord& save)
{
    return m_backend ? m_backend->PutSave(userId, save) : Closed("put save");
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
    return m_backend ? m_backend->ReadSave(userId, place) : (Closed("read save"), Lookup::Failed);
}

Lookup ServiceStore::GetSaveTime(std::int64_t userId, std::int64_t& updatedAt)
{
    return m_backend ? m_backend->GetSaveTime(userId, updatedAt) : (Closed("save time"), Lookup::Failed);
}

bool ServiceStore::UpdateThrottle(const std::vector<std::string>& keys, const ThrottleChange& change)
{
    return m_backend ? m_backend->UpdateThrottle(keys, change) : Closed("update throttle");
}

bool ServiceStore::ForgetThrottle(std::int64_t now)
{
    return m_backend ? m_backend->ForgetThrottle(now) : Closed("forget throttle");
}
