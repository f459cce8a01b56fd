// Releases as the maker handles them with the admin commands, and as the
// version checks and update reports of installations meet them, on the
// real service over loopback.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <thread>

#include <httplib.h>

#include "common/rolloutcohort.h"
#include "service/rollout.h"
#include "service/store.h"
#include "tests/service/servicetestclient.h"
#include "tests/service/storeparam.h"
#include "tests/support/waitfor.h"
#include "tests/updater/minisignkit.h"

namespace {

// Made-up digests in the form of an MD5, 32 hex digits. kFrom and kOtherFrom stand for two
// installed versions; no real file has to match them.
const std::string kFrom = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kOtherFrom = "dddddddddddddddddddddddddddddddd";
const std::string kPatchMd5 = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

// The digits come from the caller's generator, so a test with a fixed seed draws the same ids on
// each run. There are 32 of them, the form the service accepts as an installation id.
std::string RandomInstallId(std::mt19937_64& random)
{
    static const char digits[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 32; ++i)
        id += digits[random() % 16];
    return id;
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

bool WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    return static_cast<bool>(file << bytes);
}

// Packs a report as an installation would send it. Numbers travel as decimal text, so a result of
// 0x66 is sent as "102", while rollout-status shows it as 0x66 again. Seconds and platform are
// fixed because no test depends on them.
std::string ReportDocument(const std::string& installId, const std::string& from, const std::string& version,
                           int result)
{
    RequestDocument document;
    document.AddText("install_id", wxString::FromUTF8(installId));
    document.AddText("md5", wxString::FromUTF8(from));
    document.AddText("version", wxString::FromUTF8(version));
    document.AddText("result", std::to_string(result));
    document.AddText("seconds", "12");
    document.AddText("platform", "windows");
    const std::vector<std::uint8_t> packed = document.Pack();
    return std::string(packed.begin(), packed.end());
}

// Each test runs once per kind of store. The service is prepared but not started, so a test can
// publish to the database first and calls Start itself when it needs answers over the network.
class Releases : public OnEachStore {
protected:
    void SetUp() override
    {
        ReferenceServiceOptions options = OnStore();
        // Checks that send no cohort count as outside a partial rollout, which the tests that ask
        // with cohort -1 rely on.
        options.serveArgs = {"--unknown-installs", "out"};
        m_service = std::make_unique<ReferenceService>(options);
        ASSERT_TRUE(m_service->Prepare()) << m_service->LastError();
    }

    int Run(std::vector<std::string> args)
    {
        // The database option goes right behind the command's name: {"list-patches"} becomes
        // {"list-patches", "--db", path}. The arguments must therefore hold at least the name.
        args.insert(args.begin() + 1, {"--db", m_service->DatabasePath()});
        return m_service->RunCommand(args, std::string(), &m_output);
    }
    // An unsigned release at `percent`, addresses not fetched.
    int Publish(const std::string& from, const std::string& version, int percent,
                std::vector<std::string> more = {})
    {
        std::vector<std::string> args{"publish-patch", "--from-md5", from, "--patch-md5", kPatchMd5, "--version",
                                      version, "--url", "http://h/" + version + ".exe", "--percent",
                                      std::to_string(percent), "--allow-unsigned", "--no-preflight"};
        // A test's own options go last, behind the common ones; this is how --replace or the halt
        // limits are added.
        args.insert(args.end(), more.begin(), more.end());
        return Run(args);
    }
    // The version offered to the cohort (-1: none sent); empty when none.
    std::string Offered(const std::string& from, int cohort) { return OfferedBy(*m_service, from, cohort); }
    // Static and given the service, so that tests which run instances of their own can ask those
    // too. A failed request gives "(no reply)", which equals neither a version nor the empty
    // string, so it cannot pass for "nothing offered".
    static std::string OfferedBy(ReferenceService& service, const std::string& from, int cohort)
    {
        // A negative cohort leaves the parameter out of the query altogether, as an installation
        // that sends none would.
        const std::string query = "/products/12/patches/next.mpac?md5=" + from +
                                  (cohort >= 0 ? "&cohort=" + std::to_string(cohort) : std::string());
        const auto res = HttpGet(service, query);
        ReplyDocument reply;
        if (!res || !ParseReply(res->body, reply))
            return "(no reply)";
        // The code starts at -1, so a reply without one counts as no offer. Only code 1 carries a
        // version.
        std::int32_t code = -1;
        wxString version;
        reply.GetInt("return_code", code);
        reply.GetText("version", version);
        return code == 1 ? version.utf8_string() : std::string();
    }
    // An instance on PostgreSQL learns of a change from the database's
    // notice, a moment after the commit: the answer once it is `wanted`, or
    // as it is after 10 s.
    std::string OfferedOnceChanged(const std::string& from, int cohort, const std::string& wanted)
    {
        std::string offered;
        // The result of the wait is not used. `offered` keeps the last answer in either case, so
        // the caller's comparison shows what the service really said when the wanted answer never
        // came.
        WaitFor([&] { return (offered = Offered(from, cohort)) == wanted; });
        return offered;
    }
    // Sends one version check for each cohort. These are real checks: the service records an offer
    // for each one it answers with a release, and the report test depends on that.
    std::set<int> OfferedCohorts(const std::string& from)
    {
        std::set<int> cohorts;
        for (int cohort = 0; cohort < kCohortCount; ++cohort) {
            if (!Offered(from, cohort).empty())
                cohorts.insert(cohort);
        }
        return cohorts;
    }
    int Report(const std::string& body) { return ReportTo(*m_service, body); }
    // Sends the document as the form field "data" over TLS, checked against the service's own CA
    // file. -100 means that no reply came and lies apart from the codes the tests expect from the
    // service.
    static int ReportTo(ReferenceService& service, const std::string& body)
    {
        httplib::SSLClient client(service.TlsHost(), service.HttpsPort());
        client.set_ca_cert_path(service.CaPath().c_str());
        const httplib::MultipartFormDataItems form{{"data", body, "", ""}};
        const auto res = client.Post("/products/12/patches/report.mpac", form);
        return res ? ReturnCode(res->body) : -100;
    }
    // A failing command is recorded but doesn't end the test; the output is returned so that the
    // caller's own checks can show it.
    std::string Status(const std::string& from, const std::string& version)
    {
        EXPECT_EQ(0, Run({"rollout-status", "--from-md5", from, "--version", version})) << m_output;
        return m_output;
    }

    std::unique_ptr<ReferenceService> m_service;
    std::string m_output;
};

TEST_P(Releases, ASecondReleaseNeedsReplaceAndTheHistoryStays)
{
    ASSERT_EQ(0, Publish(kFrom, "1.1", 100)) << m_output;
    // The same digest and version again is refused unless --replace is given, so a live release
    // isn't overwritten by a repeated command.
    EXPECT_EQ(1, Publish(kFrom, "1.1", 100));
    EXPECT_NE(std::string::npos, m_output.find("give --replace")) << m_output;
    ASSERT_EQ(0, Publish(kFrom, "1.1", 100, {"--replace"})) << m_output;
    EXPECT_NE(std::string::npos, m_output.find("replacing #")) << m_output;

    ASSERT_EQ(0, Run({"list-patches"})) << m_output;
    // After the replacement both entries are listed, the first as replaced and the second as live,
    // each as a line of its own.
    EXPECT_NE(std::string::npos, m_output.find("version 1.1: replaced")) << m_output;
    EXPECT_NE(std::string::npos, m_output.find("version 1.1: live at 100 %")) << m_output;
    EXPECT_NE(std::string::npos, m_output.find(", replaced #")) << m_output;
    EXPECT_NE(std::string::npos, m_output.find("by \"publish-patch ")) << m_output;
    EXPECT_NE(std::string::npos, m_output.find("unsigned")) << m_output;

    // The service starts only here: the commands above worked on the database without it.
    ASSERT_TRUE(m_service->Start()) << m_service->LastError();
    EXPECT_EQ("1.1", Offered(kFrom, 5));
    ASSERT_EQ(0, Run({"unpublish-patch", "--from-md5", kFrom, "--version", "1.1"})) << m_output;
    // Pulled: the digest is still known, so the answer is "current", not
    // "damaged files".
    EXPECT_EQ("", OfferedOnceChanged(kFrom, 5, ""));
    // Offered returns an empty string for each code other than 1, so the reply's code has to be
    // read directly to tell "current" from other answers.
    const auto res = HttpGet(*m_service, "/products/12/patches/next.mpac?md5=" + kFrom);
    ASSERT_TRUE(res);
    EXPECT_EQ(0, ReturnCode(res->body));
    // With the release already pulled there is nothing left to pull, so a second attempt fails, as
    // does a rollout of a version that was never published.
    EXPECT_EQ(1, Run({"unpublish-patch", "--from-md5", kFrom, "--version", "1.1"}));
    EXPECT_EQ(1, Run({"rollout", "--from-md5", kFrom, "--version", "9.9", "--percent", "5"}));
}

TEST_P(Releases, AnUnsignedPatchIsRefusedUnlessAllowed)
{
    ASSERT_TRUE(m_service->AddPatchFile("p.exe", "patch bytes"));
    const std::string file = m_service->PatchDir() + "/p.exe";
    // Preflight is off here, so the missing signature is the only ground for the refusal. The
    // listing that follows shows that the refused release left no entry.
    EXPECT_EQ(1, Run({"publish-patch", "--from-md5", kFrom, "--patch-file", file, "--version", "1.1", "--url",
                      "http://h/p.exe", "--no-preflight"}));
    EXPECT_NE(std::string::npos, m_output.find("no signature")) << m_output;
    ASSERT_EQ(0, Run({"list-patches"}));
    EXPECT_EQ(std::string::npos, m_output.find("1.1")) << m_output;

    MinisignKit kit(m_service->Folder());
    ASSERT_TRUE(kit.MakeKey("maker")) << kit.LastError();
    ASSERT_FALSE(kit.Sign("maker", file, "veltra-patch version=1.1 from=" + kFrom, file + ".minisig").empty())
        << kit.LastError();
    // From here on the publish command leaves out --no-preflight and fetches the address, so the
    // service has to be running to serve the patch and its signature.
    ASSERT_TRUE(m_service->Start()) << m_service->LastError();
    // The --signature option names a copy in the service's folder, while the address serves the
    // file that lies beside the patch. Having two copies lets the test change one without the
    // other.
    const std::vector<std::string> publish{"publish-patch", "--from-md5", kFrom, "--patch-file", file, "--version",
                                           "1.1", "--url", m_service->PatchFileUrl("p.exe"), "--signature",
                                           m_service->Folder() + "/p.exe.minisig", "--key-file",
                                           kit.PublicKeyPath("maker")};
    // The address must serve the signature given, byte for byte.
    const std::string signature = ReadBytes(file + ".minisig");
    ASSERT_TRUE(WriteBytes(m_service->Folder() + "/p.exe.minisig", signature));
    // One added line feed makes the served signature differ from the given one, though the
    // signature itself is unchanged. Restoring the bytes below lets the very same command succeed.
    ASSERT_TRUE(WriteBytes(file + ".minisig", signature + "\n"));
    EXPECT_EQ(1, Run(publish));
    EXPECT_NE(std::string::npos, m_output.find("serves another signature")) << m_output;
    ASSERT_TRUE(WriteBytes(file + ".minisig", signature));
    ASSERT_EQ(0, Run(publish)) << m_output;
    // The key is named as minisign names it: the id on the public key's
    // comment line.
    const std::string keyText = kit.PublicKeyText("maker");
    const std::size_t id = keyText.find("public key ");
    ASSERT_NE(std::string::npos, id) << keyText;
    // "public key " is 11 characters long, and the id runs from behind it to the end of the line.
    // With the phrase at 28 and the line end at 55, that is 55 - 28 - 11 = 16 characters from
    // position 39.
    const std::string keyId = keyText.substr(id + 11, keyText.find_first_of("\r\n", id) - id - 11);
    // The line feed behind the id makes sure that the whole id is printed, not just a text that
    // begins with it.
    EXPECT_NE(std::string::npos, m_output.find("signed by key " + keyId + "\n")) << m_output << keyText;
}

TEST_P(Releases, PreflightRefusesAddressesThatServeOtherBytes)
{
    // The first two files are both 12 bytes long, so only their contents tell them apart. The
    // third holds just the first 6 bytes of the served one, which gives the longer and shorter
    // cases in the table.
    ASSERT_TRUE(m_service->AddPatchFile("served.exe", "server bytes"));
    ASSERT_TRUE(m_service->AddPatchFile("local.exe", "makers bytes"));
    ASSERT_TRUE(m_service->AddPatchFile("short.exe", "server"));
    ASSERT_TRUE(m_service->Start()) << m_service->LastError();
    // Preflight stays on and unsigned patches are allowed, so a refusal can come only from what
    // the address serves.
    const auto publish = [&](const std::string& file, const std::string& url) {
        return Run({"publish-patch", "--from-md5", kFrom, "--patch-file", m_service->PatchDir() + "/" + file,
                    "--version", "1.1", "--url", url, "--allow-unsigned"});
    };
    // Too many bytes have a message of their own. Too few are reported as other bytes, as is a
    // file of equal length with different contents.
    const struct {
        const char* label;
        std::string file, url, refusal;
    } refused[] = {
        {"other bytes", "local.exe", m_service->PatchFileUrl("served.exe"), "serves other bytes"},
        {"longer file", "short.exe", m_service->PatchFileUrl("served.exe"), "more bytes than were published"},
        {"shorter file", "served.exe", m_service->PatchFileUrl("short.exe"), "serves other bytes"},
        {"missing file", "local.exe", m_service->PatchFileUrl("absent.exe"), "status 404"},
        {"nobody listening", "local.exe", "http://127.0.0.1:1/local.exe", "cannot fetch"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(1, publish(c.file, c.url));
        EXPECT_NE(std::string::npos, m_output.find(c.refusal)) << m_output;
    }
    // This uses the same digest and version as the refused attempts, without --replace. It would
    // fail if one of them had left a live release behind.
    EXPECT_EQ(0, publish("served.exe", m_service->PatchFileUrl("served.exe"))) << m_output;
}

TEST_P(Releases, CohortsFromRandomIdsFollowThePercentageAndOnlyGrow)
{
    ASSERT_EQ(0, Publish(kFrom, "1.1", 10)) << m_output;
    ASSERT_TRUE(m_service->Start()) << m_service->LastError();
    // The fixed seed makes the thousand ids the same on each run, so the count checked below
    // doesn't vary by chance.
    std::mt19937_64 random(20270104);
    std::vector<int> cohorts;
    for (int i = 0; i < 1000; ++i)
        cohorts.push_back(CohortOfInstallId(RandomInstallId(random)));
    const std::set<int> atTen = OfferedCohorts(kFrom);
    int offeredAtTen = 0;
    for (int cohort : cohorts)
        offeredAtTen += atTen.count(cohort);
    // Ten of a hundred cohorts should take about 100 of the 1000 ids. The bounds lie about five
    // standard deviations (9.5 each) to either side, so they fail for a skewed mapping of ids to
    // cohorts and not for ordinary scatter.
    EXPECT_GE(offeredAtTen, 50);
    EXPECT_LE(offeredAtTen, 150);

    ASSERT_EQ(0, Run({"rollout", "--from-md5", kFrom, "--version", "1.1", "--percent", "30"})) << m_output;
    std::set<int> atThirty;
    // The change may reach the service a moment after the command, so all cohorts are asked again
    // until 30 have the release. The set keeps the last round, and the next check shows its size
    // if the wait runs out.
    WaitFor([&] { return (atThirty = OfferedCohorts(kFrom)).size() == 30u; });
    EXPECT_EQ(30u, atThirty.size());
    // Raising the percentage may only add cohorts: each of the first ten must still be among the
    // thirty, or an installation would be offered the release and then lose it.
    for (int cohort : atTen)
        EXPECT_EQ(1u, atThirty.count(cohort)) << "cohort " << cohort << " lost the release";
}

TEST_P(Releases, TwoReleasesStartWithDifferentInstallations)
{
    ASSERT_EQ(0, Publish(kFrom, "1.1", 10)) << m_output;
    ASSERT_EQ(0, Publish(kOtherFrom, "1.1", 10)) << m_output;
    ASSERT_TRUE(m_service->Start()) << m_service->LastError();
    const std::set<int> first = OfferedCohorts(kFrom);
    const std::set<int> second = OfferedCohorts(kOtherFrom);
    EXPECT_EQ(10u, first.size());
    EXPECT_EQ(10u, second.size());
    // Version and percentage are equal and only the source digest differs, so the choice of
    // cohorts must depend on the digest. Otherwise the same installations would go first in each
    // release.
    EXPECT_NE(first, second);
}

TEST_P(Releases, OutsideANewRolloutTheEarlierReleaseIsOffered)
{
    ASSERT_EQ(0, Publish(kFrom, "1.1", 100)) << m_output;
    // A different version from the same digest needs no --replace; both releases stay live side by
    // side.
    ASSERT_EQ(0, Publish(kFrom, "1.2", 20)) << m_output;
    ASSERT_TRUE(m_service->Start()) << m_service->LastError();
    int newer = 0;
    for (int cohort = 0; cohort < kCohortCount; ++cohort) {
        const std::string offered = Offered(kFrom, cohort);
        // No cohort may be left with nothing: the 20 inside the new rollout get 1.2 and the other
        // 80 fall back to 1.1.
        EXPECT_TRUE(offered == "1.1" || offered == "1.2") << offered;
        newer += offered == "1.2";
    }
    EXPECT_EQ(20, newer);
    // Checks without a cohort are outside a partial rollout here.
    EXPECT_EQ("1.1", Offered(kFrom, -1));
}

TEST_P(Releases, ChecksWithoutACohortCountAsTheMakerChose)
{
    // The fixture's service isn't needed, as each case below starts its own with the option under
    // test.
    m_service.reset();
    // The choice matters only in a partial rollout: at 100 % even "out" gets the release, and at 0
    // % even "in" gets nothing.
    const struct {
        const char* choice;
        int percent;
        bool offered;
    } cases[] = {{"in", 10, true}, {"out", 10, false}, {"out", 100, true}, {"in", 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.choice) + " at " + std::to_string(c.percent));
        ReferenceServiceOptions options = OnStore();
        options.serveArgs = {"--unknown-installs", c.choice};
        ReferenceService service(options);
        ASSERT_TRUE(service.Start()) << service.LastError();
        std::string output;
        ASSERT_EQ(0, service.RunCommand({"publish-patch", "--db", service.DatabasePath(), "--from-md5", kFrom,
                                         "--patch-md5", kPatchMd5, "--version", "1.1", "--url", "http://h/p.exe",
                                         "--percent", std::to_string(c.percent), "--allow-unsigned", "--no-preflight"},
                                        std::string(), &output))
            << output;
        std::string offered;
        // The release was published while the service was running, so the first answer may still
        // be the old one. The two cases that expect no offer are satisfied by the first empty
        // answer.
        WaitFor([&] { return (offered = OfferedBy(service, kFrom, -1)) == (c.offered ? "1.1" : ""); });
        EXPECT_EQ(c.offered ? "1.1" : "", offered);
    }
}

TEST_P(Releases, PausedAndHaltedReleasesAreOfferedToNobody)
{
    ASSERT_EQ(0, Publish(kFrom, "1.1", 100)) << m_output;
    ASSERT_TRUE(m_service->Start()) << m_service->LastError();
    const struct {
        const char* action;
        bool offered;
    } steps[] = {{"--pause", false}, {"--resume", true}, {"--halt", false}, {"--resume", true}};
    // The steps build on each other: each action meets the state the one before it left, so
    // --resume is tried after a pause and after a halt.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.action);
        ASSERT_EQ(0, Run({"rollout", "--from-md5", kFrom, "--version", "1.1", step.action})) << m_output;
        EXPECT_EQ(step.offered ? "1.1" : "", OfferedOnceChanged(kFrom, -1, step.offered ? "1.1" : ""));
        // After a resume all 100 cohorts have the release again without a new --percent, so
        // pausing and halting leave the percentage as it was.
        EXPECT_EQ(step.offered ? 100u : 0u, OfferedCohorts(kFrom).size());
    }
    // Two actions in one command are a mistake in the command line, hence 2 and not 1.
    EXPECT_EQ(2, Run({"rollout", "--from-md5", kFrom, "--version", "1.1", "--pause", "--halt"}));
}

TEST_P(Releases, OnlyReportsFromOfferedInstallationsCountOncePerRelease)
{
    ASSERT_EQ(0, Publish(kFrom, "1.1", 10)) << m_output;
    ASSERT_TRUE(m_service->Start()) << m_service->LastError();
    // Besides finding the cohorts, these checks make the service record an offer to each of them.
    // Without that a report from such a cohort would not count.
    const std::set<int> inside = OfferedCohorts(kFrom);
    std::mt19937_64 random(7);
    std::string offeredId, neverOffered;
    // Draws ids until there is one of each kind. The conditional picks which of the two strings is
    // assigned; a later draw may replace an id already found, but only with another of the same
    // kind.
    while (offeredId.empty() || neverOffered.empty()) {
        const std::string id = RandomInstallId(random);
        (inside.count(CohortOfInstallId(id)) ? offeredId : neverOffered) = id;
    }
    // A report from an installation that was never offered the release gets the same 0 as one that
    // counts, and so does a repeated one. Three well-formed failure reports thus leave "tried 1"
    // and "failed 1".
    EXPECT_EQ(0, Report(ReportDocument(neverOffered, kFrom, "1.1", 0x66)));
    EXPECT_EQ(0, Report(ReportDocument(offeredId, kFrom, "1.1", 0x66)));
    EXPECT_EQ(0, Report(ReportDocument(offeredId, kFrom, "1.1", 0x66)));
    // An id of the wrong form and a body that isn't a document both get code 4.
    EXPECT_EQ(4, Report(ReportDocument("not-an-id", kFrom, "1.1", 0)));
    EXPECT_EQ(4, Report("not a document"));
    const std::string status = Status(kFrom, "1.1");
    EXPECT_NE(std::string::npos, status.find("tried 1\n")) << status;
    EXPECT_NE(std::string::npos, status.find("failed 1\n")) << status;
    EXPECT_NE(std::string::npos, status.find("code 0x66: 1")) << status;
    // 100 checks answered with the release went to memory; the ledger
    // writes them when the service stops.
    ASSERT_TRUE(m_service->Stop());
    // The command reads the database, so it still works with the service stopped. At 10 % the ten
    // cohorts asked once each give "offered 10".
    const std::string written = Status(kFrom, "1.1");
    EXPECT_NE(std::string::npos, written.find("offered " + std::to_string(inside.size()) + "\n")) << written;
}

TEST_P(Releases, ReportsPerAddressAreBoundedEachHour)
{
    ASSERT_TRUE(m_service->Start()) << m_service->LastError();
    std::mt19937_64 random(11);
    // Each report has a new id but the same loopback address, so the limit reached after 20
    // belongs to the address and not to an installation. No release was published, and the reports
    // are still accepted until then.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(0, Report(ReportDocument(RandomInstallId(random), kFrom, "1.1", 0))) << i;
    EXPECT_EQ(8, Report(ReportDocument(RandomInstallId(random), kFrom, "1.1", 0)));
}

TEST_P(Releases, AReleaseThatFailsTooOftenHaltsItself)
{
    // The fixture's service is replaced because this test needs the admin listener too. Port 0
    // lets the system choose a free port, which AdminPort gives back for the metrics request.
    ReferenceServiceOptions options = OnStore();
    options.serveArgs = {"--unknown-installs", "out", "--admin", "127.0.0.1:0"};
    m_service = std::make_unique<ReferenceService>(options);
    ASSERT_TRUE(m_service->Prepare()) << m_service->LastError();
    ASSERT_EQ(0, Publish(kFrom, "1.1", 100, {"--halt-after", "5", "--halt-ratio", "0.5"})) << m_output;
    ASSERT_TRUE(m_service->Start()) << m_service->LastError();
    std::mt19937_64 random(3);
    // After four reports two have failed, a ratio of 0.5, but that is fewer than the five reports
    // required. The fifth makes it 3 of 5, or 0.6, and only then may the release halt.
    const int results[] = {0, 0x66, 0, 0x66, 0x61};
    for (int i = 0; i < 5; ++i) {
        const std::string id = RandomInstallId(random);
        // The check must come before the report: it makes the service record the offer to this
        // id's cohort, without which the report wouldn't count towards the halt.
        ASSERT_EQ("1.1", Offered(kFrom, CohortOfInstallId(id))) << i;
        ASSERT_EQ(0, Report(ReportDocument(id, kFrom, "1.1", results[i])));
        if (i < 4) {
            EXPECT_EQ("1.1", Offered(kFrom, 0)) << "halted before the fifth report";
        }
    }
    EXPECT_EQ("", OfferedOnceChanged(kFrom, 0, ""));
    const std::string status = Status(kFrom, "1.1");
    // The automatic halt leaves the percentage at 100, as a halt by hand does.
    EXPECT_NE(std::string::npos, status.find(": halted at 100 %")) << status;
    EXPECT_NE(std::string::npos, status.find("succeeded 2\nfailed 3\n")) << status;
    EXPECT_NE(std::string::npos, m_service->LogOnceItHolds("halted release 1.1").find("3 of 5 installations failed"));
    httplib::Client admin("127.0.0.1", m_service->AdminPort());
    const auto metrics = admin.Get("/metrics");
    ASSERT_TRUE(metrics);
    // The line feeds on both sides pin the whole line, so a value such as 10 would not match.
    EXPECT_NE(std::string::npos, metrics->body.find("\nveltra_release_automatic_halts_total 1\n")) << metrics->body;
}

// Behind a balancer the report may reach another instance than the check:
// it counts once the instance that offered the release wrote its offers.
TEST_P(Releases, AnotherInstanceCountsAReportOnceTheOffersAreWritten)
{
    m_service.reset();
    ReferenceServiceOptions options = OnStore();
    // Offers are written each second here, so the test needn't wait long for them to reach the
    // shared database.
    options.serveArgs = {"--offer-flush-seconds", "1"};
    ReferenceService first(options);
    ASSERT_TRUE(first.Start()) << first.LastError();
    // The second instance works on the first one's database. It is declared later and so destroyed
    // earlier, which keeps the database's owner alive for as long as it is in use.
    options.sharedDatabase = first.DatabasePath();
    ReferenceService second(options);
    ASSERT_TRUE(second.Start()) << second.LastError();
    std::string output;
    const auto command = [&](std::vector<std::string> args) {
        args.insert(args.begin() + 1, {"--db", first.DatabasePath()});
        return first.RunCommand(args, std::string(), &output);
    };
    ASSERT_EQ(0, command({"publish-patch", "--from-md5", kFrom, "--patch-md5", kPatchMd5, "--version", "1.1", "--url",
                          "http://h/p.exe", "--allow-unsigned", "--no-preflight"}))
        << output;
    std::mt19937_64 random(5);
    const std::string id = RandomInstallId(random);
    // Only the first instance is asked, so the second can learn of the offer from the database
    // alone.
    ASSERT_EQ("1.1", OfferedBy(first, kFrom, CohortOfInstallId(id)));
    const auto status = [&] {
        command({"rollout-status", "--from-md5", kFrom, "--version", "1.1"});
        return output;
    };
    // "offered 1" in the command's output shows that the offer has reached the database. A report
    // sent to the second instance before that might not be counted.
    ASSERT_TRUE(WaitFor([&] { return status().find("offered 1\n") != std::string::npos; })) << output;
    EXPECT_EQ(0, ReportTo(second, ReportDocument(id, kFrom, "1.1", 0)));
    EXPECT_NE(std::string::npos, status().find("tried 1\nsucceeded 1\n")) << output;
}

VELTRA_ON_EACH_STORE(Releases);

// The offers counted by the version checks' threads while the ledger
// writes: none lost, none written twice.
class OfferLedgerOnEach : public OnEachStore {};

TEST_P(OfferLedgerOnEach, CountsFromManyThreadsReachTheStoreOnce)
{
    FreshDatabases databases(GetParam());
    ServiceStore store;
    ASSERT_TRUE(store.Open(databases.Make("ledger.db"))) << store.LastError();
    {
        OfferLedger ledger(store, 3600);
        std::vector<std::thread> checks;
        // Four threads count 500 offers each. Each thread passes over all 100 cohorts five times,
        // so the 2000 offers come to exactly 20 per cohort.
        for (int t = 0; t < 4; ++t) {
            // The thread number is captured by value because the loop changes it while earlier
            // threads run. The ledger is captured by reference and must outlive the threads, so
            // they are joined before the block ends.
            checks.emplace_back([&ledger, t] {
                for (int i = 0; i < 500; ++i)
                    ledger.Offered(7, (t * 500 + i) % kCohortCount);
            });
        }
        // These writes run while the threads may still be counting. A count lost between reading
        // and clearing would leave a cohort below 20, and one written twice would lift it above.
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(ledger.Flush()) << store.LastError();
        for (std::thread& check : checks)
            check.join();
        // Release 7 was offered to cohort 99, the last one. Nothing was counted for release 8, so
        // the answer must keep releases apart.
        EXPECT_TRUE(ledger.WasOffered(7, 99));
        EXPECT_FALSE(ledger.WasOffered(8, 0));
    } // the last counts are written as the ledger ends
    OfferCounts stored;
    // The totals are read from the store itself, after the ledger is gone, so counts that were
    // still only in memory would be missing here.
    ASSERT_TRUE(store.ReadOffers(7, stored)) << store.LastError();
    for (int cohort = 0; cohort < kCohortCount; ++cohort)
        EXPECT_EQ(stored.perCohort[cohort], 20) << "cohort " << cohort;
    // This ledger has counted nothing itself, so a positive answer can come only from what the
    // first one stored.
    OfferLedger later(store, 3600);
    EXPECT_TRUE(later.WasOffered(7, 0)) << "another instance reads them from the store";
}

VELTRA_ON_EACH_STORE(OfferLedgerOnEach);

} // namespace
