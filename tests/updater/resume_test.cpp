// The patch download over a bad network: a misbehaving server of our own on
// loopback cuts, stalls, ignores ranges, changes its file, or is not there
// at all; each download ends with the whole verified patch or with its
// failure code, and a cut-off download is not fetched twice.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>

#include <gtest/gtest.h>
#include <wx/event.h>
#include <wx/filename.h>

#include "tests/support/waitfor.h"
#include "tests/updater/flakyserver.h"
#include "tests/updater/updatertestsupport.h"
#include "updater/filedownload.h"
#include "updater/patchtransfer.h"

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// Bytes that repeat neither within a piece nor from one 4 KiB block to the
// next, starting from `first`, so a piece put at the wrong offset shows.
std::string PatchBody(std::size_t size, char first)
{
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>(first + (i * 7919 + i / 4096) % 251);
    return body;
}

class ResumeTest : public ::testing::Test {
protected:
    // Runs one download to its end (or until stop says so, then revokes it,
    // as a closing window does); the worker has ended on return.
    void Download(const std::vector<std::string>& addresses, const std::string& md5,
                  const std::function<bool()>& stop = nullptr)
    {
        receiver = std::make_unique<DownloadReceiver>();
        DownloadOptions options;
        options.retryWaitsMilliseconds = {10, 20};
        options.stallSeconds = 1;
        for (std::size_t i = 1; i < addresses.size(); ++i)
            options.mirrors.Add(wxString::FromUTF8(addresses[i]));
        auto channel = WorkerChannel::Open(receiver.get());
        auto* worker = new ObservedWorker(channel, wxString::FromUTF8(addresses[0]),
                                          wxString::FromUTF8(env.DownloadRoot()), wxString::FromUTF8(md5), options);
        std::future<void> ended = worker->ended.get_future();
        ASSERT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
        ASSERT_TRUE(WaitFor([&] { return receiver->finished || (stop && stop()); }, std::chrono::seconds(60)));
        if (!receiver->finished)
            channel->Revoke();
        ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    }
    std::string Folder(const std::string& md5) const { return env.DownloadRoot() + "/" + md5; }

    UpdaterEnvironment env;
    FlakyPatchServer server;
    std::unique_ptr<DownloadReceiver> receiver;
};

struct FlakyCase {
    const char* title;
    FlakyPatchServer::Behaviour behaviour;
    double servedAtMost; // times the file's size
    const char* notice;  // a line the window shows on the way
};

TEST_F(ResumeTest, EndsWithTheWholeVerifiedPatch)
{
    const std::string body = PatchBody(5 * kMiB + 4321, 'a');
    const std::string md5 = Md5Hex(body);
    FlakyPatchServer::Behaviour cutEvery{};
    cutEvery.cutAfterBytes = kMiB + 17;
    FlakyPatchServer::Behaviour stall{};
    stall.stallAfterBytes = 2 * kMiB;
    stall.stallMs = 5000; // past the worker's stall limit of 1 s
    stall.cutAnswers = 1;
    FlakyPatchServer::Behaviour ignoresRange{};
    ignoresRange.cutAfterBytes = kMiB;
    ignoresRange.cutAnswers = 1;
    ignoresRange.ignoreRange = true;
    FlakyPatchServer::Behaviour reuploaded = ignoresRange; // same bytes, new validators
    reuploaded.ignoreRange = false;
    reuploaded.replaceAfterCut = true;
    reuploaded.replacement = body;
    FlakyPatchServer::Behaviour validatorsIgnored = reuploaded; // 206 of the new file: checked by us
    validatorsIgnored.ignoreIfRange = true;
    // The worker drops that 206 on its head alone; paced, the server cannot
    // have pushed much of its body into the sockets' buffers by then, however
    // slowly the worker runs (as under a thread sanitizer).
    validatorsIgnored.pieceDelayMs = 10;

    const FlakyCase cases[] = {
        {"closes the connection after every MiB", cutEvery, 1.1, "接続が切れました。続きからダウンロードします。"},
        {"stalls", stall, 1.1, "接続が切れました。続きからダウンロードします。"},
        {"ignores Range: starts over", ignoresRange, 1.0 + 1.1 / 5,
         "続きから再開できないため、最初からダウンロードし直します。"},
        {"file changed between attempts", reuploaded, 1.0 + 1.1 / 5,
         "ファイルが更新されたため、最初からダウンロードし直します。"},
        {"changed file, If-Range not honoured", validatorsIgnored, 1.0 + 2.1 / 5,
         "ファイルが更新されたため、最初からダウンロードし直します。"},
    };
    for (const FlakyCase& c : cases) {
        SCOPED_TRACE(c.title);
        FlakyPatchServer flaky;
        flaky.SetFile("p.exe", body);
        flaky.SetBehaviour(c.behaviour);
        Download({flaky.Url("p.exe")}, md5);
        ASSERT_TRUE(receiver->patch);
        EXPECT_EQ(receiver->errorCode, 0);
        EXPECT_TRUE(ReadFileBytes(Folder(md5) + "/patch.exe") == body);
        EXPECT_LE(flaky.BytesServed(), static_cast<std::uint64_t>(c.servedAtMost * body.size()));
        EXPECT_NE(std::find(receiver->notices.begin(), receiver->notices.end(), c.notice), receiver->notices.end());
        // Verified: no record of a partial download stays beside it.
        EXPECT_EQ(FilesBelow(env.DownloadRoot()), std::vector<std::string>{md5 + "/patch.exe"});
        receiver->patch.reset();
        EXPECT_TRUE(FilesBelow(env.DownloadRoot()).empty());
    }
}

TEST_F(ResumeTest, ADeadFirstServerHandsOverToTheNextAndGoesOnWhereItStopped)
{
    const std::string body = PatchBody(3 * kMiB, 'm');
    const std::string md5 = Md5Hex(body);
    FlakyPatchServer second;
    // The second server breaks off once; the third is asked for the rest.
    FlakyPatchServer::Behaviour breaksOff{};
    breaksOff.cutAfterBytes = kMiB;
    breaksOff.laterStatus = 503;
    second.SetFile("p.exe", body);
    server.SetFile("p.exe", body);
    second.SetBehaviour(breaksOff);
    const std::string dead = "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/files/p.exe";

    Download({dead, second.Url("p.exe"), server.Url("p.exe")}, md5);
    ASSERT_TRUE(receiver->patch);
    EXPECT_TRUE(ReadFileBytes(Folder(md5) + "/patch.exe") == body);
    EXPECT_NE(std::find(receiver->notices.begin(), receiver->notices.end(), "別のダウンロード先に切り替えます。"),
              receiver->notices.end());
    EXPECT_LE(second.BytesServed() + server.BytesServed(), static_cast<std::uint64_t>(1.1 * body.size()));
    // Every range request went on from a byte already there.
    for (const std::string& range : second.Ranges())
        EXPECT_TRUE(range.empty() || range.rfind("bytes=", 0) == 0) << range;
}

// Every address failing without a byte spends the budget: the existing
// failure code, and nothing of the patch stays.
TEST_F(ResumeTest, ServersThatNeverAnswerEndWithNoStreamAndNothingLeft)
{
    const std::string body = PatchBody(kMiB, 'n');
    server.SetFile("p.exe", body);
    FlakyPatchServer::Behaviour down{};
    down.status = 503;
    server.SetBehaviour(down);
    const std::string dead = "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/files/p.exe";
    Download({server.Url("p.exe"), dead}, Md5Hex(body));
    EXPECT_EQ(receiver->errorCode, 0x63);
    EXPECT_FALSE(receiver->patch);
    EXPECT_TRUE(FilesBelow(env.DownloadRoot()).empty());
    // Two rounds over both addresses after the first: the budget's two waits.
    int retries = 0;
    for (const std::string& notice : receiver->notices)
        retries += notice.find("秒後に再試行します。") != std::string::npos ? 1 : 0;
    EXPECT_EQ(retries, 2);
}

// A patch whose bytes differ from the announced digest is refused and
// removed, kept part and all.
TEST_F(ResumeTest, AFailedVerificationRemovesEverything)
{
    const std::string body = PatchBody(3 * kMiB, 'v');
    FlakyPatchServer::Behaviour cut{};
    cut.cutAfterBytes = kMiB;
    cut.cutAnswers = 1;
    cut.replaceAfterCut = true;
    cut.replacement = PatchBody(3 * kMiB, 'w');
    server.SetFile("p.exe", body);
    server.SetBehaviour(cut);
    Download({server.Url("p.exe")}, Md5Hex(body));
    EXPECT_EQ(receiver->errorCode, 0x66);
    EXPECT_TRUE(FilesBelow(env.DownloadRoot()).empty());
}

// The window closed (or the program ended) mid-download: the part stays with
// its record, and the next download of the same patch asks only for the rest.
TEST_F(ResumeTest, ClosedMidDownloadGoesOnAtTheNextStart)
{
    const std::string body = PatchBody(6 * kMiB + 99, 'k');
    const std::string md5 = Md5Hex(body);
    server.SetFile("p.exe", body);
    FlakyPatchServer::Behaviour slow{};
    slow.pieceDelayMs = 20;
    server.SetBehaviour(slow);
    Download({server.Url("p.exe")}, md5, [&] { return receiver->last.done >= static_cast<std::int64_t>(3 * kMiB); });
    EXPECT_FALSE(receiver->finished);
    PartialRecord record;
    ASSERT_TRUE(ReadPartialRecord(wxString::FromUTF8(Folder(md5)), record));
    EXPECT_EQ(record.md5, md5);
    EXPECT_EQ(record.size, static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(record.address, server.Url("p.exe"));
    const std::string kept = ReadFileBytes(Folder(md5) + "/patch.exe");
    ASSERT_GE(kept.size(), 3 * kMiB);
    EXPECT_TRUE(kept == body.substr(0, kept.size()));

    server.SetBehaviour(FlakyPatchServer::Behaviour{});
    Download({server.Url("p.exe")}, md5);
    ASSERT_TRUE(receiver->patch);
    EXPECT_TRUE(ReadFileBytes(Folder(md5) + "/patch.exe") == body);
    EXPECT_EQ(server.Ranges().back(), "bytes=" + std::to_string(kept.size()) + "-");
    EXPECT_LE(server.BytesServed(), static_cast<std::uint64_t>(1.1 * body.size()));
    EXPECT_EQ(receiver->notices.front(), "前回のダウンロードの続きから再開します。");
}

// A kept part that is already the whole file (the program ended before the
// check) is checked without asking the server again.
TEST_F(ResumeTest, AWholeKeptPartIsCheckedWithoutARequest)
{
    const std::string body = PatchBody(2 * kMiB, 'w');
    const std::string md5 = Md5Hex(body);
    ASSERT_TRUE(wxFileName::Mkdir(wxString::FromUTF8(Folder(md5)), 0700, wxPATH_MKDIR_FULL));
    ASSERT_TRUE(WriteFileBytes(Folder(md5) + "/patch.exe", body));
    PartialRecord record;
    record.address = server.Url("p.exe");
    record.md5 = md5;
    record.size = static_cast<std::int64_t>(body.size());
    ASSERT_TRUE(WritePartialRecord(wxString::FromUTF8(Folder(md5)), record));
    Download({server.Url("p.exe")}, md5);
    ASSERT_TRUE(receiver->patch);
    EXPECT_TRUE(server.Ranges().empty());
}

// A kept part that is a second name of a file elsewhere (a hard link
// planted in the folder, with a record that matches): it is neither cut nor
// written through; the download starts anew in a file of its own and the
// other file keeps its bytes.
TEST_F(ResumeTest, AKeptPartWithASecondNameIsNotTakenUp)
{
    const std::string body = PatchBody(2 * kMiB + 5, 'h');
    const std::string md5 = Md5Hex(body);
    const std::string victim = env.m_root + "/victim";
    const std::string victimBytes = body.substr(0, kMiB) + "the victim's own bytes";
    ASSERT_TRUE(WriteFileBytes(victim, victimBytes));
    ASSERT_TRUE(wxFileName::Mkdir(wxString::FromUTF8(Folder(md5)), 0700, wxPATH_MKDIR_FULL));
    std::filesystem::create_hard_link(victim, Folder(md5) + "/patch.exe");
    PartialRecord record;
    record.address = server.Url("p.exe");
    record.md5 = md5;
    record.size = static_cast<std::int64_t>(body.size());
    ASSERT_TRUE(WritePartialRecord(wxString::FromUTF8(Folder(md5)), record));
    server.SetFile("p.exe", body);

    Download({server.Url("p.exe")}, md5);
    ASSERT_TRUE(receiver->patch);
    EXPECT_TRUE(ReadFileBytes(Folder(md5) + "/patch.exe") == body);
    EXPECT_EQ(server.Ranges(), std::vector<std::string>{""}); // the whole file, not the rest of the planted part
    EXPECT_EQ(ReadFileBytes(victim), victimBytes);
    EXPECT_EQ(std::filesystem::hard_link_count(victim), 1u);
}

TEST(PartialRecordText, RoundTripsAndRefusesWhatIsNoRecord)
{
    PartialRecord record;
    record.address = "http://h/p.exe";
    record.md5 = std::string(32, 'a');
    record.size = 5368709121;
    record.etag = "\"x\ny\"";
    record.lastModified = "Wed, 01 Jan 2025 00:00:01 GMT";
    PartialRecord parsed;
    ASSERT_TRUE(ParsePartialRecord(FormatPartialRecord(record), parsed));
    EXPECT_EQ(parsed.address, record.address);
    EXPECT_EQ(parsed.size, record.size);
    EXPECT_EQ(parsed.etag, "\"x y\""); // a value never breaks the line
    EXPECT_EQ(parsed.lastModified, record.lastModified);
    for (const char* text : {"", "md5=a\nsize=1\n", "address=x\nmd5=a\nsize=-1\n", "address=x\nmd5=a\nsize=1x\n",
                             "address=x\nsize=3\n"})
        EXPECT_FALSE(ParsePartialRecord(text, parsed)) << text;
}

} // namespace
