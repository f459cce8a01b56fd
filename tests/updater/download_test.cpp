// Patch download: the status line and gauge arithmetic, file names from
// addresses, and real downloads over loopback (shaped stub server and the
// reference service over HTTPS) with their last-error codes.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "common/lasterror.h"
#include "tests/servicefixture/referenceservice.h"
#include "tests/updater/updatertestsupport.h"

namespace {

struct ProgressCase {
    std::int64_t total;
    std::int64_t done;
    const wchar_t* expected;
};

TEST(DownloadProgressText, ChoosesTheFormByTheAnnouncedTotal)
{
    const ProgressCase cases[] = {
        {1000, 500, L"ダウンロード中 500 of 1000 Byte [1.00MB/s]"},
        {1048575, 1, L"ダウンロード中 1 of 1048575 Byte [1.00MB/s]"},
        {1048576, 524288, L"ダウンロード中 512.00 of 1024.00 KB [1.00MB/s]"},
        {5 * 1048576, 5 * 524288, L"ダウンロード中 2560.00 of 5120.00 KB [1.00MB/s]"},
        {104000000, 0, L"ダウンロード中 0.00 of 101562.50 KB [1.00MB/s]"},
        // Compared as a float, one byte short of 100 MiB rounds up to it.
        {104857599, 0, L"ダウンロード中 0.00 of 100.00 MB [1.00MB/s]"},
        {104857600, 104857600, L"ダウンロード中 100.00 of 100.00 MB [1.00MB/s]"},
        {200 * 1048576, 50 * 1048576, L"ダウンロード中 50.00 of 200.00 MB [1.00MB/s]"},
        {-1, 4095, L"ダウンロード中 4095 of -1 Byte [1.00MB/s]"},
        // No announced length: the count alone, past what 32 bits hold.
        {-1, 5368709121, L"ダウンロード中 5368709121 of -1 Byte [1.00MB/s]"},
    };
    for (const ProgressCase& c : cases)
        EXPECT_EQ(FormatDownloadProgress(c.total, c.done, wxS("[1.00MB/s]")), wxString(c.expected)) << c.total;
}

TEST(DownloadProgressText, SpeedIsMebibytesOfTheLastWindow)
{
    EXPECT_EQ(FormatDownloadSpeed(0), wxS("[0.00MB/s]"));
    EXPECT_EQ(FormatDownloadSpeed(3 * 1048576 + 524288), wxS("[3.50MB/s]"));
}

// The speed is averaged over the last three seconds: a second without bytes
// (a retry, a change of server) halves nothing at once.
TEST(DownloadProgressText, SpeedIsAveragedOverTheLastSeconds)
{
    DownloadSpeedMeter meter(3000);
    EXPECT_EQ(meter.BytesPerSecond(), 0);
    const struct {
        long at;
        std::int64_t received;
        std::int64_t expected;
    } samples[] = {
        {0, 0, 0},
        {1000, 3000000, 3000000},
        {2000, 6000000, 3000000},
        {3000, 6000000, 2000000},       // a second without bytes
        {4000, 9000000, 2000000},       // the window: 1000..4000
        {6000, 15000000, 3000000},      // 3000..6000
    };
    for (const auto& sample : samples) {
        meter.Add(sample.at, sample.received);
        EXPECT_EQ(meter.BytesPerSecond(), sample.expected) << sample.at;
    }
}

TEST(DownloadAddresses, TheOthersFollowThePickInTheirOrder)
{
    wxArrayString announced;
    for (const wchar_t* address : {L"a", L"b", L"c", L"d"})
        announced.Add(address);
    const struct {
        const wchar_t* picked;
        const wchar_t* expected;
    } cases[] = {{L"a", L"b,c,d"}, {L"c", L"d,a,b"}, {L"d", L"a,b,c"}, {L"x", L""}};
    for (const auto& c : cases)
        EXPECT_EQ(wxJoin(OtherAddresses(announced, c.picked), ','), c.expected) << c.picked;
    wxArrayString repeated;
    for (const wchar_t* address : {L"a", L"a", L"b"})
        repeated.Add(address);
    EXPECT_EQ(wxJoin(OtherAddresses(repeated, wxS("a")), ','), wxS("b"));
}

TEST(DownloadGauge, FollowsTheShareAndStaysAtZeroWithoutATotal)
{
    EXPECT_EQ(DownloadGaugeValue(10000, 0, 100), 0);
    EXPECT_EQ(DownloadGaugeValue(10000, -1, 100), 0);
    EXPECT_EQ(DownloadGaugeValue(10000, 200, 100), 5000);
    EXPECT_EQ(DownloadGaugeValue(10000, 200, 200), 10000);
    EXPECT_EQ(DownloadGaugeValue(10000, 200, 400), 10000);
}

// A hostile reply never names a path: the folder is the digest, or the
// digest of whatever text came instead.
TEST(PatchFolderName, IsTheDigestOrTheDigestOfTheText)
{
    const wxString md5 = wxS("0123456789abcdef0123456789abcdef");
    EXPECT_EQ(PatchFolderName(md5), md5);
    for (const wchar_t* other : {L"", L"..", L"../../x", L"0123456789ABCDEF0123456789ABCDEF", L"a/b"}) {
        const wxString name = PatchFolderName(other);
        EXPECT_EQ(name.length(), 32u) << other;
        EXPECT_EQ(name.find_first_not_of(wxS("0123456789abcdef")), wxString::npos) << other;
    }
    EXPECT_NE(PatchFolderName(wxS("..")), PatchFolderName(wxS("")));
}

// Each case downloads through the window's wait loop into the temporary
// folder and checks the outcome and what is left in the folder.
class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override { m_frame = NewFrame(); }

    // A window that only downloads: its own steps are over.
    static TestUpdaterFrame* NewFrame()
    {
        auto* frame = new TestUpdaterFrame(FastTimings());
        frame->StopStepping();
        return frame;
    }
    void TearDown() override { DisposeFrame(m_frame); }

    bool Download(const std::string& address, const std::string& expectedMd5)
    {
        m_frame->ReceiveVersionResult(wxString::FromUTF8(expectedMd5 + ",1.1," + address));
        return m_frame->StartFileDownload(wxString::FromUTF8(address), wxString::FromUTF8(DownloadRoot()));
    }
    std::string DownloadRoot() const { return m_env.DownloadRoot(); }
    // Where a verified patch with that digest is kept until it runs.
    std::string PatchPath(const std::string& md5) const
    {
        return DownloadRoot() + "/" + PatchFolderName(wxString::FromUTF8(md5)).utf8_string() + "/patch.exe";
    }

    UpdaterEnvironment m_env;
    StubPatchServer m_stub;
    TestUpdaterFrame* m_frame = nullptr;
};

struct DownloadCase {
    const char* title;
    std::string fileName;   // served under /files/
    StubPatchServer::File file;
    std::string address;    // relative to the stub's /files/ unless absolute
    bool useRightDigest;    // else `digest` as given
    std::string digest;
    int expectedCode;       // 0: saved
};

TEST_F(DownloadTest, OutcomesAndCodes)
{
    const std::string body(10000, 'p');
    StubPatchServer::File plain{body};
    StubPatchServer::File chunked{body, true};
    StubPatchServer::File empty{""};
    StubPatchServer::File exact4095{std::string(4095, 'a')};
    StubPatchServer::File exact4096{std::string(4096, 'b')};
    const std::string upper = [&] {
        std::string text = Md5Hex(body);
        std::transform(text.begin(), text.end(), text.begin(), ::toupper);
        return text;
    }();
    const std::string refused = "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/files/p.exe";

    const DownloadCase cases[] = {
        {"saved and verified", "p.exe", plain, "p.exe", true, "", 0},
        {"empty body", "e.exe", empty, "e.exe", true, "", 0},
        {"one chunk", "a.exe", exact4095, "a.exe", true, "", 0},
        {"two chunks", "b.exe", exact4096, "b.exe", true, "", 0},
        {"query text is part of the name", "q.exe", plain, "q.exe?x=1", false, Md5Hex(body), 0},
        {"digest differs", "p.exe", plain, "p.exe", false, std::string(32, '0'), 0x66},
        {"upper-case digest", "p.exe", plain, "p.exe", false, upper, 0x66},
        {"empty digest", "p.exe", plain, "p.exe", false, "", 0x66},
        {"no announced length", "c.exe", chunked, "c.exe", true, "", 0x64},
        // The address never names the file: these land in the patch's folder.
        {"address ends with a slash", "", plain, "", true, "", 0},
        // The server sees /files/x; the name after the last "/" is "..".
        {"name is ..", "x", plain, "x?to=/..", true, "", 0},
        {"not found", "", plain, "missing.exe", true, "", 0x63},
        {"nobody listens", "", plain, refused, true, "", 0x63},
        {"empty address", "", plain, "@", true, "", 0x62},
        {"not an address", "", plain, "@not an address", true, "", 0x62},
    };
    for (const DownloadCase& c : cases) {
        SCOPED_TRACE(c.title);
        if (!c.fileName.empty())
            m_stub.SetFile(c.fileName, c.file);
        // The stub answers every name under /files/, so ".." and "" reach it.
        if (c.fileName.empty() && c.address.empty())
            m_stub.SetFile("", c.file);
        std::string address = c.address.rfind("http", 0) == 0 ? c.address : m_stub.FileUrl(c.address);
        if (c.address.rfind('@', 0) == 0)
            address = c.address.substr(1);
        SetLastErrorInfo(0, wxString());

        const std::string md5 = c.useRightDigest ? Md5Hex(c.file.body) : c.digest;
        const bool saved = Download(address, md5);

        EXPECT_EQ(saved, c.expectedCode == 0);
        EXPECT_EQ(LastErrorCode, c.expectedCode);
        const std::vector<std::string> left = FilesBelow(DownloadRoot());
        if (c.expectedCode == 0) {
            // Only the patch's own file, whatever the address said.
            EXPECT_EQ(left, std::vector<std::string>{PatchFolderName(wxString::FromUTF8(md5)).utf8_string() +
                                                     "/patch.exe"});
            EXPECT_TRUE(ReadFileBytes(PatchPath(md5)) == c.file.body);
            std::vector<std::string> installation = FolderEntries(m_env.m_installDir);
            std::sort(installation.begin(), installation.end());
            EXPECT_EQ(installation, (std::vector<std::string>{"Doc", "game.exe", "updates"}));
            EXPECT_TRUE(FolderEntries(m_env.m_tempDir).empty());
        } else {
            // Neither a half-written file nor an unverified patch.
            EXPECT_TRUE(left.empty()) << (left.empty() ? "" : left.front());
        }
        // A window that is done with the patch lets its folder go.
        DisposeFrame(m_frame);
        m_frame = NewFrame();
        EXPECT_TRUE(FilesBelow(DownloadRoot()).empty());
        if (c.expectedCode == 0x66) {
            EXPECT_EQ(LastErrorMessage, wxString::FromUTF8(
                                            (c.useRightDigest ? Md5Hex(c.file.body) : c.digest) + " != " +
                                            Md5Hex(c.file.body)));
        }
        if (c.expectedCode == 0x62) {
            EXPECT_EQ(LastErrorMessage, wxString::FromUTF8(address));
        }
    }
}

// Patches of 2 GiB and more: the counts travel in 64 bits from the worker to
// the window on every platform (a long has 32 bits on Windows).
TEST_F(DownloadTest, CountsBeyond4GiBReachTheWindowWhole)
{
    const std::int64_t total = 5 * 1073741824LL + 1;
    const std::int64_t done = 4 * 1073741824LL + 3;
    const struct {
        int id;
        const wchar_t* expected;
    } cases[] = {
        {ID_DOWNLOAD_PROGRESS_EVENT, L"ダウンロード中 4096.00 of 5120.00 MB [9.00MB/s]"},
        {ID_DOWNLOAD_FINISHED_EVENT, L"ダウンロード中 4096.00 of 5120.00 MB [9.00MB/s]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        wxThreadEvent event(wxEVT_THREAD, c.id);
        SetDownloadCounts(event, total, done);
        // Events cross threads as clones.
        std::unique_ptr<wxEvent> queued(event.Clone());
        const DownloadCounts counts = GetDownloadCounts(static_cast<const wxThreadEvent&>(*queued));
        EXPECT_EQ(counts.total, total);
        EXPECT_EQ(counts.done, done);

        m_frame->Gauge().SetRange(10000); // as a download sets it
        m_frame->GetEventHandler()->ProcessEvent(*queued);
        // Clamped to 32 bits the line would show 2048 MB at most.
        m_frame->ShowProgress(FormatDownloadSpeed(9 * 1048576));
        EXPECT_EQ(m_frame->StatusLine(), wxString(c.expected));
        EXPECT_EQ(m_frame->Gauge().GetValue(), DownloadGaugeValue(10000, total, done));
        EXPECT_EQ(m_frame->Gauge().GetValue(), 8000);
    }
}

TEST_F(DownloadTest, ProgressReachesTheWholeSize)
{
    const std::string body(300 * 1024, 'x');
    m_stub.SetFile("big.exe", {body});
    ASSERT_TRUE(Download(m_stub.FileUrl("big.exe"), Md5Hex(body)));
    EXPECT_EQ(m_frame->Gauge().GetValue(), 10000);
    EXPECT_TRUE(m_frame->StatusLine().StartsWith(wxS("ダウンロード中 307200 of 307200 Byte")));
}

// The version result names two addresses and the first pick is dead: the
// download goes on at the other, and the window's log says so.
TEST_F(DownloadTest, ADeadAddressHandsOverToTheOtherAnnouncedOne)
{
    const std::string body(200 * 1024, 'm');
    m_stub.SetFile("m.exe", {body});
    const std::string dead = "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/files/m.exe";
    const std::string md5 = Md5Hex(body);
    m_frame->ReceiveVersionResult(wxString::FromUTF8(md5 + ",1.1," + dead + "," + m_stub.FileUrl("m.exe")));
    ASSERT_TRUE(m_frame->StartFileDownload(wxString::FromUTF8(dead), wxString::FromUTF8(DownloadRoot())));
    EXPECT_TRUE(ReadFileBytes(PatchPath(md5)) == body);
    EXPECT_TRUE(m_frame->Log().Contains(wxS("別のダウンロード先に切り替えます。"))) << m_frame->Log();
}

// HTTPS addresses go through libcurl and trust only the installation's CA
// bundle.
TEST_F(DownloadTest, HttpsVerifiesThePeerWithTheInstallationsBundle)
{
    ReferenceService service;
    std::string md5;
    const std::string body(50000, 's');
    ASSERT_TRUE(service.AddPatchFile("s.exe", body, &md5)) << service.LastError();
    ASSERT_TRUE(service.Start()) << service.LastError();
    const std::string address = service.HttpsUrl("/patches/files/s.exe");

    // The bundle of the installation does not hold the service's CA yet.
    EXPECT_FALSE(Download(address, md5));
    EXPECT_EQ(LastErrorCode, 0x63);

    DisposeFrame(m_frame);
    WriteFileBytes(m_env.m_installDir + "/Doc/cacert.pem", ReadFileBytes(service.CaPath()));
    m_frame = NewFrame();
    ASSERT_TRUE(Download(address, md5)) << LastErrorCode;
    EXPECT_TRUE(ReadFileBytes(PatchPath(md5)) == body);
}

} // namespace
