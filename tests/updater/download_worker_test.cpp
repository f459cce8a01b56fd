// The patch download worker without its window: what it reports, from its own
// thread and its helper's, to a receiver on this one. Needs no display, so it
// also runs in the thread sanitizer's build.
#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>
#include <wx/event.h>

#include "tests/support/waitfor.h"
#include "tests/updater/updatertestsupport.h"
#include "updater/filedownload.h"

namespace {

class DownloadWorkerTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (m_ended.valid()) {
            EXPECT_EQ(m_ended.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the worker never ended";
        }
    }

    std::shared_ptr<WorkerChannel> Start(const std::string& name, const std::string& md5)
    {
        auto channel = WorkerChannel::Open(&receiver);
        auto* worker = new ObservedWorker(channel, wxString::FromUTF8(stub.FileUrl(name)),
                                          wxString::FromUTF8(env.DownloadRoot()), wxString::FromUTF8(md5));
        m_ended = worker->ended.get_future();
        EXPECT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
        return channel;
    }

    std::future<void> m_ended;

    UpdaterEnvironment env;
    StubPatchServer stub;
    DownloadReceiver receiver;
};

} // namespace

TEST_F(DownloadWorkerTest, SavesTheVerifiedFileAndReportsTheWholeSize)
{
    // Several of the helper thread's 1 MiB buffers, and a partial one.
    const std::string body(3 * 1048576 + 12345, 'v');
    stub.SetFile("p.exe", {body});
    const auto channel = Start("p.exe", Md5Hex(body));
    ASSERT_TRUE(WaitFor([&] { return receiver.finished; }, std::chrono::seconds(60)));
    EXPECT_GT(receiver.progressEvents, 0);
    EXPECT_EQ(receiver.last.total, static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(receiver.last.done, static_cast<std::int64_t>(body.size()));
    const std::string saved = env.DownloadRoot() + "/" + Md5Hex(body) + "/patch.exe";
    EXPECT_EQ(receiver.path, wxString::FromUTF8(saved));
    EXPECT_TRUE(ReadFileBytes(saved) == body);
    receiver.patch.reset();
    EXPECT_FALSE(wxDirExists(wxString::FromUTF8(env.DownloadRoot() + "/" + Md5Hex(body))));
}

TEST_F(DownloadWorkerTest, RevokedChannelEndsTheWorkerWithoutReportsAndKeepsThePart)
{
    StubPatchServer::File slow{std::string(400 * 1024, 's')};
    slow.pieceDelayMs = 5;
    stub.SetFile("slow.exe", slow);
    const auto channel = Start("slow.exe", Md5Hex(slow.body));
    ASSERT_TRUE(WaitFor([&] { return receiver.progressEvents > 0; }, std::chrono::seconds(30)));
    channel->Revoke();
    WaitFor([] { return false; }, std::chrono::milliseconds(100)); // what was queued before it
    receiver.progressEvents = 0;

    // The worker stops at its next piece and keeps the part for the next
    // start, with its record.
    ASSERT_EQ(m_ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const std::string folder = Md5Hex(slow.body);
    EXPECT_EQ(FilesBelow(env.DownloadRoot()),
              (std::vector<std::string>{folder + "/patch.exe", folder + "/patch.exe.part"}));
    const std::string kept = ReadFileBytes(env.DownloadRoot() + "/" + folder + "/patch.exe");
    EXPECT_TRUE(kept == slow.body.substr(0, kept.size()));
    WaitFor([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(receiver.progressEvents, 0);
    EXPECT_FALSE(receiver.finished);
}
