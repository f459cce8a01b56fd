// The endpoints of releases: the verdict of a version check under the
// rollouts, and the updaters' reports of the patches they tried.
#include <cstdio>

#include <httplib.h>

#include "common/rolloutcohort.h"
#include "service/documentwriter.h"
#include "service/handlers.h"
#include "service/logwriter.h"
#include "service/metrics.h"
#include "service/passwords.h"
#include "service/requestfields.h"
#include "service/returncodes.h"
#include "service/rollout.h"
#include "service/store.h"

const char* const kUpdateReportPath = "/products/12/patches/report.mpac";

namespace {

bool IsDecimal(const std::string& text, std::size_t maxDigits)
{
    return !text.empty() && text.size() <= maxDigits && text.find_first_not_of("0123456789") == std::string::npos;
}

void SendReportCode(httplib::Response& res, int code)
{
    res.status = 200;
    res.set_content(DocumentWriter().Int("return_code", code).Pack(), "application/x-msgpack");
}

// The fields of a report, checked; false when one is missing or malformed.
bool ReadReport(const std::string& body, ReportRecord& report, std::string& fromMd5, std::string& version)
{
    std::map<std::string, std::string> fields;
    if (ReadStringFields(body, {"install_id", "md5", "platform", "result", "seconds", "version"}, fields) !=
        FieldsResult::Ok)
        return false;
    if (!IsInstallId(fields["install_id"]) || !IsMd5Hex(fields["md5"]) || fields["version"].empty() ||
        fields["version"].size() > 64 || fields["platform"].size() > 32 || !IsDecimal(fields["result"], 9) ||
        !IsDecimal(fields["seconds"], 9))
        return false;
    report.installId = fields["install_id"];
    report.code = std::stoi(fields["result"]);
    report.seconds = std::stoll(fields["seconds"]);
    report.platform = fields["platform"];
    fromMd5 = fields["md5"];
    version = fields["version"];
    return true;
}

} // namespace

int ServiceHandlers::NextPatch(const std::string& installedMd5, int cohort, PatchRecord& patch)
{
    VersionFacts facts;
    if (!m_store.FindVersion(installedMd5, facts))
        return version::kServiceError;
    if (facts.hasCurrent && facts.current == installedMd5)
        return version::kCurrent;
    if (facts.releases.empty())
        return version::kUnknown;
    // Outside every rollout, or only paused and halted releases: the
    // installation stays as it is for now.
    const ReleaseRecord* offered = ChooseRelease(facts.releases, cohort, m_config.unknownInstallsIn);
    if (!offered)
        return version::kCurrent;
    m_offers->Offered(offered->id, cohort);
    patch = offered->patch;
    return version::kNext;
}

void ServiceHandlers::UpdateReport(const httplib::Request& req, httplib::Response& res)
{
    // A form field "data" holding the document, as the sign-in sends it:
    // the clients' HTTPS transport posts forms.
    std::string body;
    if (req.has_file("data"))
        body = req.get_file_value("data").content;
    ReportRecord report;
    std::string fromMd5, version;
    if (!ReadReport(body, report, fromMd5, version))
        return SendReportCode(res, updatereport::kBadRequest);
    if (!m_reportLimit->Allow(req.remote_addr, Now()))
        return SendReportCode(res, updatereport::kTooMany);
    VersionFacts facts;
    if (!m_store.FindVersion(fromMd5, facts))
        return SendReportCode(res, updatereport::kServiceError);
    const ReleaseRecord* release = nullptr;
    for (const ReleaseRecord& candidate : facts.releases) {
        if (candidate.patch.version == version)
            release = &candidate;
    }
    // A report of a release this id was never offered is read and dropped:
    // the answer tells a forger nothing.
    if (!release || !m_offers->WasOffered(release->id, CohortOfInstallId(report.installId)))
        return SendReportCode(res, updatereport::kAccepted);
    report.releaseId = release->id;
    report.reportedAt = Now();
    SendReportCode(res, CountReport(*release, report));
}

int ServiceHandlers::CountReport(const ReleaseRecord& release, ReportRecord report)
{
    const Lookup added = m_store.AddReport(report);
    if (added == Lookup::Failed)
        return updatereport::kServiceError;
    if (added == Lookup::Missing)
        return updatereport::kAccepted; // this installation had reported this release
    std::vector<std::pair<int, std::int64_t>> byCode;
    if (!m_store.CountReports(release.id, byCode))
        return updatereport::kServiceError;
    std::int64_t tried = 0, failed = 0;
    for (const auto& entry : byCode) {
        tried += entry.second;
        failed += entry.first != 0 ? entry.second : 0;
    }
    if (!ShouldHalt(release, tried, failed))
        return updatereport::kAccepted;
    bool halted = false;
    const bool changed = m_store.ChangeReleases(release.fromMd5, [&](std::vector<ReleaseRecord>& releases) {
        for (ReleaseRecord& stored : releases) {
            if (stored.id == release.id && stored.status == "live") {
                stored.status = "halted";
                halted = true;
            }
        }
        return halted;
    });
    if (!changed)
        return updatereport::kServiceError;
    if (halted) {
        if (m_config.metrics)
            ++m_config.metrics->automaticHalts;
        Log(LogLevel::Warning, "halted release " + release.patch.version + " from " + release.fromMd5 + ": " +
                                   std::to_string(failed) + " of " + std::to_string(tried) + " installations failed");
    }
    return updatereport::kAccepted;
}
