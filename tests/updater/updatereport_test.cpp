// The install id in the machine's values and the reports the updater keeps
// in its download folder until the service took them.
#include <gtest/gtest.h>

#include "client/versioncheck.h"
#include "common/installid.h"
#include "common/rolloutcohort.h"
#include "common/servicedocument.h"
#include "common/valuestore.h"
#include "tests/updater/updatertestsupport.h"
#include "updater/updatereport.h"

namespace {

// Checks the install id, the cohort derived from it, and the reports as they are packed and kept
// on disk. An id is made once, then read back unchanged, until the stored value is malformed and
// gets replaced. The cohort goes into the version check's address, while a report carries the id
// itself. Kept reports are limited both in number and in total bytes, and the oldest leave first.
TEST(InstallId, MadeOnceAndOnlyWhenMissingOrMalformed)
{
    UpdaterEnvironment env;
    std::string id;
    EXPECT_FALSE(ReadInstallId(id));
    EXPECT_EQ(InstalledCohort(), -1);
    ASSERT_TRUE(EnsureInstallId(id));
    EXPECT_TRUE(IsInstallId(id)) << id;
    std::string again;
    ASSERT_TRUE(EnsureInstallId(again));
    EXPECT_EQ(again, id);
    EXPECT_EQ(InstalledCohort(), CohortOfInstallId(id));

    // Has the right length of 32 digits but in upper case, which the read refuses. Ensuring the id
    // then writes a new one instead of converting this one.
    ASSERT_TRUE(SetMachineValue(wxS("InstallId"), wxS("0123456789ABCDEF0123456789ABCDEF")));
    EXPECT_FALSE(ReadInstallId(again));
    ASSERT_TRUE(EnsureInstallId(again));
    EXPECT_NE(again, id);
    EXPECT_TRUE(IsInstallId(again)) << again;
}

// A cohort of 100 is left out like a missing one, so the path equals the plain one; 7 is sent as
// it is.
TEST(VersionCheckRequest, CarriesTheCohortOnlyWhenThereIsOne)
{
    const wxString digest = wxS("00112233445566778899aabbccddeeff");
    EXPECT_EQ(VersionCheckThread::RequestPath(digest), wxS("/products/12/patches/next.mpac?md5=") + digest);
    EXPECT_EQ(VersionCheckThread::RequestPath(digest, wxS("ab"), 7),
              wxS("/products/12/patches/next.mpac?md5=") + digest + wxS("&nonce=ab&cohort=7"));
    EXPECT_EQ(VersionCheckThread::RequestPath(digest, wxString(), 100), VersionCheckThread::RequestPath(digest));
}

TEST(UpdateReports, PackTheFieldsTheServiceReads)
{
    UpdateReport report{"00112233445566778899aabbccddeeff", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", wxS("1.1"), 0x66, 42};
    const std::vector<std::uint8_t> packed = PackUpdateReport(report);
    ReplyDocument document;
    ASSERT_TRUE(document.Parse(packed.data(), packed.size()));
    // Numbers read back as decimal text, so result 0x66 appears as "102". The platform is not set
    // in the report above; packing adds it.
    const struct {
        const char* key;
        const char* value;
    } fields[] = {{"install_id", "00112233445566778899aabbccddeeff"}, {"md5", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
                  {"version", "1.1"}, {"result", "102"}, {"seconds", "42"}, {"platform", "linux"}};
    for (const auto& field : fields) {
        wxString text;
        EXPECT_TRUE(document.GetText(field.key, text)) << field.key;
        EXPECT_EQ(text, wxString::FromUTF8(field.value)) << field.key;
    }
}

TEST(UpdateReports, TheFolderKeepsTheNewestWithinItsBounds)
{
    UpdaterEnvironment env;
    const wxString folder = wxString::FromUTF8(env.DownloadRoot() + "/reports");
    UpdateReport report{"00112233445566778899aabbccddeeff", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", wxS("1.0"), 0, 1};
    for (int i = 0; i < 20; ++i) {
        report.seconds = i;
        ASSERT_TRUE(KeepUpdateReport(folder, report)) << i;
    }
    std::vector<wxString> kept = KeptUpdateReports(folder);
    ASSERT_EQ(kept.size(), kMaxKeptReports);
    const std::string oldest = ReadFileBytes(kept.front().utf8_string());
    // Seconds 0 to 19 were written and 0 to 3 dropped, so the front holds 4. The bytes are
    // MessagePack text headers, 0xa0 plus the length: 7 for the key, 1 for the value. The literal
    // is split because "\xa14" would read as one escape.
    EXPECT_NE(oldest.find("\xa7seconds\xa1" "4"), std::string::npos) << "the four oldest went first";

    // Large reports (a long version text) are bounded by bytes as well.
    report.version = wxString(wxS('x'), 8000);
    // Ten of these exceed 80000 bytes.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(KeepUpdateReport(folder, report));
    std::uint64_t total = 0;
    kept = KeptUpdateReports(folder);
    for (const wxString& path : kept)
        total += ReadFileBytes(path.utf8_string()).size();
    EXPECT_LE(total, kMaxKeptReportBytes);
    // The lower bound catches trimming that throws away too much: seven large reports still have
    // to fit.
    EXPECT_GE(kept.size(), 7u);
}

} // namespace
