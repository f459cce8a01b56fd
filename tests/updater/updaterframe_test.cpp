// The updater window's steps, end to end in-process: the real version check
// and download against the reference service or a shaped stub on loopback,
// the real stand-in patch programs, the machine-wide "Version".

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/snglinst.h>
#include <wx/weakref.h>

#include "tests/support/wxtesting.h"

#include "common/lasterror.h"
#include "ui/accessiblenames.h"
#include "ui/libraries.h"
#include "ui/taskbarprogress.h"
#include "client/worker.h"
#include "common/valuestore.h"
#include "assets/assets.h"
#include "platform/process.h"
#include "tests/servicefixture/referenceservice.h"
#include "tests/support/waitfor.h"
#include "tests/updater/updatertestsupport.h"
#include "updater/app.h"

namespace {

TEST(VersionResultText, SplitsDigestVersionAndAddresses)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* md5;
        const wchar_t* version;
        std::vector<wxString> addresses;
    };
    const Case cases[] = {
        {L"abc,1.1,http://a/p", L"abc", L"1.1", {wxS("http://a/p")}},
        {L"abc,1.1,http://a/p,http://b/p", L"abc", L"1.1", {wxS("http://a/p"), wxS("http://b/p")}},
        {L"abc,1.1,http://a/p,,http://c/p", L"abc", L"1.1", {wxS("http://a/p")}},
        {L"abc,1.1,http://a/p,http://b/p,", L"abc", L"1.1", {wxS("http://a/p"), wxS("http://b/p")}},
        {L"abc,1.1,", L"abc", L"1.1", {wxS("")}},
        {L",,http://a/p", L"", L"", {wxS("http://a/p")}},
        {L"abc", L"abc", L"", {wxS("")}},
    };
    for (const Case& c : cases) {
        const VersionResult result = ParseVersionResult(c.text);
        EXPECT_EQ(result.expectedMd5, c.md5) << c.text;
        EXPECT_EQ(result.newVersion, c.version) << c.text;
        EXPECT_EQ(std::vector<wxString>(result.addresses.begin(), result.addresses.end()), c.addresses) << c.text;
    }
}

TEST(VersionResultText, EveryAddressCanBePicked)
{
    wxArrayString addresses;
    addresses.Add(wxS("http://a/p"));
    addresses.Add(wxS("http://b/p"));
    std::set<wxString> picked;
    for (unsigned int startValue = 0; startValue < 64; ++startValue)
        picked.insert(PickDownloadAddress(addresses, startValue));
    EXPECT_EQ(picked, (std::set<wxString>{wxS("http://a/p"), wxS("http://b/p")}));
    EXPECT_EQ(PickDownloadAddress(wxArrayString(), 1), wxS(""));
}

TEST(VersionStatus, TextsAndEndsOfTheWait)
{
    struct Case {
        int status;
        long result;
        bool final;
        bool success;
        int errorCode;
        const wchar_t* textStart;
    };
    const Case cases[] = {
        {0, 0, false, false, 0, L""},
        {1, 0, false, false, 0, L"現在バージョンを確認中です。\nしばらくお待ちください。"},
        {2, 0, true, false, 0, L"ファイルが見つかりません。"},
        {3, 0, true, false, 0, L"バージョンの確認に失敗しました。"},
        {4, 0, true, true, 0, L"ゲームは最新の状態です。"},
        {4, 1, true, true, 0, L"新しいバージョンが見つかりました。"},
        {4, 3, true, false, 0x54, L"ファイルが壊れています。"},
        {4, 4, true, false, 0, L""},
        {9, 0, false, false, 0, L""},
    };
    for (const Case& c : cases) {
        const VersionStatusView view = DescribeVersionStatus(c.status, c.result, 0x56);
        EXPECT_EQ(view.final, c.final) << c.status << "/" << c.result;
        EXPECT_EQ(view.success, c.success) << c.status << "/" << c.result;
        EXPECT_EQ(view.errorCode, c.errorCode) << c.status << "/" << c.result;
        EXPECT_TRUE(view.text.StartsWith(c.textStart)) << view.text.utf8_str();
        EXPECT_EQ(view.text.empty(), wxString(c.textStart).empty());
    }
    EXPECT_TRUE(DescribeVersionStatus(3, 0, 0x56).text.EndsWith(wxS("ERROR : 0x56")));
}

// ---------------------------------------------------------------------------

class UpdaterStepsTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (m_frame)
            DisposeFrame(m_frame);
    }

    TestUpdaterFrame* Run()
    {
        m_frame = new TestUpdaterFrame(FastTimings());
        m_frame->Show();
        EXPECT_TRUE(m_frame->RunToEnd());
        return m_frame;
    }

    std::string PatchProgram(const char* mode) { return ReadFileBytes(BinPath(std::string("veltra_patch_") + mode)); }

    UpdaterEnvironment m_env;
    TestUpdaterFrame* m_frame = nullptr;
};

// Two patches in a row, each verified, run and recorded; then current.
TEST_F(UpdaterStepsTest, RoadOfAnUpdateThroughTwoPatches)
{
    ReferenceService service;
    const std::string patch = PatchProgram("change");
    ASSERT_FALSE(patch.empty());
    std::string patchMd5;
    ASSERT_TRUE(service.AddPatchFile("p1.1.exe", patch, &patchMd5));
    ASSERT_TRUE(service.AddPatchFile("p1.2.exe", patch));
    const std::string game0 = ReadFileBytes(m_env.GamePath());
    const std::string marker = "\nveltra-stand-in-patch\n";
    ASSERT_TRUE(service.Start()) << service.LastError();
    ASSERT_TRUE(service.PublishPatch(Md5Hex(game0), patchMd5, "1.1", {service.PatchFileUrl("p1.1.exe")}));
    ASSERT_TRUE(service.PublishPatch(Md5Hex(game0 + marker), patchMd5, "1.2",
                                     {service.PatchFileUrl("p1.2.exe"), service.PatchFileUrl("p1.2.exe")}));
    ASSERT_TRUE(service.SetCurrentDigest(Md5Hex(game0 + marker + marker)));
    m_env.PointAtService(service.HttpPort());

    TestUpdaterFrame* frame = Run();

    EXPECT_EQ(LastErrorCode, 0);
    EXPECT_EQ(ReadFileBytes(m_env.GamePath()), game0 + marker + marker);
    EXPECT_EQ(MachineVersion(), wxS("1.2"));
    const wxString log = frame->Log();
    EXPECT_TRUE(log.StartsWith(wxS("ゲームのアップデートを開始します。\nゲームの更新があるかを確認します。\n"
                                   "現在のバージョン : 1.0\n")))
        << log.utf8_str();
    EXPECT_NE(log.Find(wxS("現在のバージョン : 1.1")), wxNOT_FOUND);
    EXPECT_NE(log.Find(wxS("現在のバージョン : 1.2")), wxNOT_FOUND);
    EXPECT_TRUE(log.EndsWith(wxS("ゲームは最新の状態です。\n更新が終了しました。")));
    EXPECT_EQ(frame->ButtonLabel(), wxS("閉じる"));
    // The patches ran and are not kept, nor their folders.
    EXPECT_TRUE(PatchFoldersIn(m_env.DownloadRoot()).empty());
}

// What the window shows on the taskbar, call by call.
class RecordedTaskbar : public TaskbarProgress {
public:
    explicit RecordedTaskbar(std::shared_ptr<std::vector<std::string>> calls) : m_calls(std::move(calls)) {}
    void SetRange(int range) override { m_calls->push_back("range " + std::to_string(range)); }
    void SetValue(int value) override { m_calls->push_back("value " + std::to_string(value)); }
    void Pulse() override { m_calls->push_back("pulse"); }
    void Reset() override { m_calls->push_back("reset"); }

private:
    std::shared_ptr<std::vector<std::string>> m_calls;
};

// The check pulses the taskbar (and the bar) on every pass and clears it;
// the download fills it from 0 to the whole range, never going back.
TEST_F(UpdaterStepsTest, TheTaskbarFollowsTheCheckAndTheDownload)
{
    ReferenceService service;
    const std::string patch = PatchProgram("change");
    std::string patchMd5;
    ASSERT_TRUE(service.AddPatchFile("p1.1.exe", patch, &patchMd5));
    const std::string game0 = ReadFileBytes(m_env.GamePath());
    ASSERT_TRUE(service.Start()) << service.LastError();
    ASSERT_TRUE(service.PublishPatch(Md5Hex(game0), patchMd5, "1.1", {service.PatchFileUrl("p1.1.exe")}));
    ASSERT_TRUE(service.SetCurrentDigest(Md5Hex(game0 + "\nveltra-stand-in-patch\n")));
    m_env.PointAtService(service.HttpPort());

    auto calls = std::make_shared<std::vector<std::string>>();
    SetTaskbarProgressMaker([calls](wxWindow*) { return std::make_unique<RecordedTaskbar>(calls); });
    UpdaterTimings timings = FastTimings();
    // A check that lasts several passes.
    timings.versionMinimumMilliseconds = 60;
    m_frame = new TestUpdaterFrame(timings);
    SetTaskbarProgressMaker({});
    m_frame->Show();
    ASSERT_TRUE(m_frame->RunToEnd());
    EXPECT_EQ(LastErrorCode, 0);

    const auto range = std::find(calls->begin(), calls->end(), "range 10000");
    ASSERT_NE(range, calls->end()) << "the download set the taskbar's range";
    EXPECT_GE(std::count(calls->begin(), range, "pulse"), 3) << "the first check pulses on every pass";
    EXPECT_NE(std::find(calls->begin(), range, "reset"), range) << "the check clears the taskbar";
    int last = -1;
    for (auto call = range + 1; call != calls->end() && call->rfind("value ", 0) == 0; ++call) {
        const int value = std::stoi(call->substr(6));
        EXPECT_GE(value, last) << "the taskbar never goes back";
        last = value;
    }
    EXPECT_EQ(last, 10000) << "the download ends full";
}

struct StepCase {
    const char* title;
    const char* patchMode;  // served by the stub as "p.exe"; nullptr: none
    enum { Right, Wrong, Upper, Empty } digest;
    int returnCode;
    bool withAddress;
    bool chunked;
    int expectedStep;       // the step before 7
    int expectedCode;
    const wchar_t* expectedLogEnd;
    bool gameChanged;
};

TEST_F(UpdaterStepsTest, EndingsWithAShapedService)
{
    const StepCase cases[] = {
        {"patch changes nothing", "nothing", StepCase::Right, 1, true, false, STEP_INTERRUPTED, 0x61,
         L"更新を開始します。\n更新を中断しました。", false},
        {"patch fails and changes nothing", "fail", StepCase::Right, 1, true, false, STEP_INTERRUPTED, 0x61,
         L"更新を中断しました。", false},
        {"digest differs", "change", StepCase::Wrong, 1, true, false, STEP_FAILED, 0x66,
         L"ファイルのダウンロードに失敗しました。\n更新に失敗しました。 ERROR : 0x66", false},
        {"upper-case digest", "change", StepCase::Upper, 1, true, false, STEP_FAILED, 0x66,
         L"更新に失敗しました。 ERROR : 0x66", false},
        {"empty digest", "change", StepCase::Empty, 1, true, false, STEP_FAILED, 0x66,
         L"更新に失敗しました。 ERROR : 0x66", false},
        {"no announced length", "change", StepCase::Right, 1, true, true, STEP_FAILED, 0x64,
         L"ファイルのダウンロードに失敗しました。\n更新に失敗しました。 ERROR : 0x64", false},
        {"result 1 without an address", nullptr, StepCase::Right, 1, false, false, STEP_FAILED, 0x62,
         L"更新に失敗しました。 ERROR : 0x62", false},
        {"damaged game", nullptr, StepCase::Right, 3, false, false, STEP_FAILED, 0x54,
         L"再インストールを行ってください。\n更新に失敗しました。 ERROR : 0x54", false},
        {"unknown result", nullptr, StepCase::Right, 4, false, false, STEP_FAILED, 0,
         L"更新に失敗しました。 ERROR : 0x0", false},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.title);
        UpdaterEnvironment env;
        StubPatchServer stub;
        std::string patch = c.patchMode ? PatchProgram(c.patchMode) : std::string("x");
        std::string md5 = Md5Hex(patch);
        if (c.digest == StepCase::Wrong)
            md5 = Md5Hex(patch + "other");
        else if (c.digest == StepCase::Upper)
            std::transform(md5.begin(), md5.end(), md5.begin(), ::toupper);
        else if (c.digest == StepCase::Empty)
            md5.clear();
        StubPatchServer::File file{patch};
        file.chunked = c.chunked;
        stub.SetFile("p.exe", file);
        stub.SetVersionReply(c.returnCode, md5, "1.1", c.withAddress ? stub.FileUrl("p.exe") : "");
        env.PointAtService(stub.Port());
        const std::string gameBefore = ReadFileBytes(env.GamePath());

        auto* frame = new TestUpdaterFrame(FastTimings());
        EXPECT_TRUE(frame->RunToEnd());
        EXPECT_EQ(LastErrorCode, c.expectedCode);
        EXPECT_TRUE(frame->Log().EndsWith(c.expectedLogEnd)) << frame->Log().utf8_str();
        EXPECT_EQ(ReadFileBytes(env.GamePath()) != gameBefore, c.gameChanged);
        EXPECT_EQ(MachineVersion(), wxS("1.0"));
        if (c.expectedCode == 0x66) {
            EXPECT_NE(frame->Log().Find(wxS("ダウンロードファイルのMD5が一致しません。\n  ")), wxNOT_FOUND);
        }
        DisposeFrame(frame);
    }
}

TEST_F(UpdaterStepsTest, ServiceDownFailsWithItsCode)
{
    m_env.PointAtService(UnusedPort());
    TestUpdaterFrame* frame = Run();
    EXPECT_EQ(LastErrorCode, 0x56);
    EXPECT_TRUE(frame->Log().EndsWith(wxS("ERROR : 0x56\n更新に失敗しました。 ERROR : 0x56"))) << frame->Log().utf8_str();
}

TEST_F(UpdaterStepsTest, MissingInstallationEndsWithTheCodeUntouched)
{
    ASSERT_TRUE(SetMachineValue(wxS("Version"), wxS("")) || true);
    // A machine store without the value: remove its file.
    std::filesystem::remove_all(m_env.m_root + "/hklm");
    TestUpdaterFrame* frame = Run();
    EXPECT_EQ(LastErrorCode, 0);
    EXPECT_TRUE(frame->Log().EndsWith(wxS("ゲームがインストールされていません。\n更新に失敗しました。 ERROR : 0x0")));
}

// The same built-in "CONFIG" icon as the launcher's, on every platform.
TEST_F(UpdaterStepsTest, WindowShowsTheProgramIcon)
{
    m_frame = new TestUpdaterFrame(FastTimings());
    const wxIconBundle& icons = m_frame->GetIcons();
    ASSERT_EQ(icons.GetIconCount(), 1u);
    const wxIcon shown = icons.GetIconByIndex(0);
    const wxIcon expected = assets::ConfigIcon();
    ASSERT_TRUE(shown.IsOk());
    ASSERT_TRUE(expected.IsOk());
    EXPECT_EQ(shown.GetWidth(), expected.GetWidth());
    EXPECT_EQ(shown.GetHeight(), expected.GetHeight());
}

// What a screen reader finds: the log, the bar and the button by name.
TEST_F(UpdaterStepsTest, EveryControlHasAnAccessibleName)
{
    m_frame = new TestUpdaterFrame(FastTimings());
    m_frame->Show();
    for (wxWindow* control : m_frame->GetChildren()) {
        if (control->AcceptsFocusFromKeyboard() || dynamic_cast<wxGauge*>(control))
            EXPECT_FALSE(AccessibleNameOf(control).empty()) << control->GetClassInfo()->GetClassName();
    }
}

TEST_F(UpdaterStepsTest, MissingGameExecutableFailsWith82)
{
    std::filesystem::remove(m_env.GamePath());
    TestUpdaterFrame* frame = Run();
    EXPECT_EQ(LastErrorCode, 0x52);
    DisposeFrame(frame);
}

// The player cancels while the patch is still arriving: the window goes,
// the worker stops and keeps what it received for the next start, the code
// is 0x61.
TEST_F(UpdaterStepsTest, CancelDuringTheDownload)
{
    StubPatchServer stub;
    const std::string patch(400 * 4096, 'z');
    StubPatchServer::File slow{patch};
    slow.pieceDelayMs = 5;
    stub.SetFile("slow.exe", slow);
    stub.SetVersionReply(1, Md5Hex(patch), "1.1", stub.FileUrl("slow.exe"));
    m_env.PointAtService(stub.Port());

    wxWeakRef<TestUpdaterFrame> frame(new TestUpdaterFrame(FastTimings()));
    m_frame = frame;
    frame->Show();
    // Clicks once the first bytes are in, from inside the download's wait.
    bool clicked = false;
    frame->Bind(wxEVT_THREAD, [&](wxThreadEvent& event) {
        event.Skip();
        if (clicked)
            return;
        clicked = true;
        wxTheApp->CallAfter([&] {
            wxTEST_DIALOG(frame->ClickButton(),
                          wxExpectModal<wxMessageDialog>(wxID_YES).Describe("the cancel question"));
        });
    }, ID_DOWNLOAD_PROGRESS_EVENT);

    frame->RunToEnd();
    EXPECT_TRUE(!frame || !frame->IsShown());
    EXPECT_TRUE(wxPendingDelete.Member(frame.get()));
    m_frame = nullptr;
    wxTheApp->ProcessIdle();
    EXPECT_EQ(LastErrorCode, 0x61);
    // The revoked worker stops at its next piece and keeps the part, with
    // the record the next start goes on from.
    const std::string folder = Md5Hex(patch);
    EXPECT_TRUE(WaitFor([&] { return WorkerThread::LiveCount() == 0; }));
    EXPECT_EQ(FilesBelow(m_env.DownloadRoot()),
              (std::vector<std::string>{folder + "/patch.exe", folder + "/patch.exe.part"}));
    const std::string kept = ReadFileBytes(m_env.DownloadRoot() + "/" + folder + "/patch.exe");
    EXPECT_TRUE(kept == patch.substr(0, kept.size()));
    EXPECT_EQ(MachineVersion(), wxS("1.0"));
}

// The player cancels after the worker has taken the last byte it will get
// and waits in its final read: the broken transfer that follows (too short,
// 0x64) must not overwrite the interruption, or the launcher would not be
// started again.
TEST_F(UpdaterStepsTest, CancelSurvivesAFailureTheWorkerFindsAfterIt)
{
    StubPatchServer stub;
    // Whole reads of the worker's 4095-byte pieces: after the last one it
    // waits for the 100 bytes that never come.
    const std::string patch(8 * 4095, 'z');
    StubPatchServer::File cut{patch};
    cut.missingBytes = 100;
    cut.holdMs = 1500;
    stub.SetFile("cut.exe", cut);
    stub.SetVersionReply(1, Md5Hex(patch), "1.1", stub.FileUrl("cut.exe"));
    m_env.PointAtService(stub.Port());

    UpdaterTimings timings = FastTimings();
    timings.progressIntervalMilliseconds = 0; // a report for every piece
    wxWeakRef<TestUpdaterFrame> frame(new TestUpdaterFrame(timings));
    m_frame = frame;
    frame->Show();
    // Clicks once every byte of the body is in; the worker then waits in
    // its last read until the server breaks the connection.
    bool clicked = false;
    frame->Bind(wxEVT_THREAD, [&](wxThreadEvent& event) {
        event.Skip();
        if (clicked || GetDownloadCounts(event).done < static_cast<std::int64_t>(patch.size()))
            return;
        clicked = true;
        wxTheApp->CallAfter([&] {
            wxTEST_DIALOG(frame->ClickButton(),
                          wxExpectModal<wxMessageDialog>(wxID_YES).Describe("the cancel question"));
        });
    }, ID_DOWNLOAD_PROGRESS_EVENT);

    frame->RunToEnd();
    ASSERT_TRUE(clicked);
    m_frame = nullptr;
    wxTheApp->ProcessIdle();
    // The worker meets the broken transfer after the cancel and ends.
    EXPECT_TRUE(WaitFor([] { return WorkerThread::LiveCount() == 0; }));
    WaitFor([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(LastErrorCode, 0x61);
    // What arrived stays for the next start: every byte of the body.
    const std::string folder = Md5Hex(patch);
    EXPECT_EQ(FilesBelow(m_env.DownloadRoot()),
              (std::vector<std::string>{folder + "/patch.exe", folder + "/patch.exe.part"}));
    EXPECT_TRUE(ReadFileBytes(m_env.DownloadRoot() + "/" + folder + "/patch.exe") == patch);
}

// A download still running when the program ends keeps its part, with the
// record the next start goes on from.
TEST_F(UpdaterStepsTest, UnfinishedDownloadStaysForTheNextStart)
{
    StubPatchServer stub;
    const std::string patch(4 * 4095, 'y'); // whole pieces, then a read that waits
    StubPatchServer::File stuck{patch};
    stuck.missingBytes = 100;
    stuck.holdMs = 3000;
    stub.SetFile("stuck.exe", stuck);

    wxEvtHandler receiver;
    std::int64_t received = 0;
    receiver.Bind(wxEVT_THREAD, [&](wxThreadEvent& event) { received = GetDownloadCounts(event).done; },
                  ID_DOWNLOAD_PROGRESS_EVENT);
    auto channel = WorkerChannel::Open(&receiver);
    DownloadOptions everyPiece;
    everyPiece.progressIntervalMilliseconds = 0;
    ASSERT_TRUE(StartWorker(new FileDownLoadThread(channel, wxString::FromUTF8(stub.FileUrl("stuck.exe")),
                                                   wxString::FromUTF8(m_env.DownloadRoot()),
                                                   wxString::FromUTF8(Md5Hex(patch)), everyPiece),
                            "test", "UnfinishedDownloadIsRemovedAtTheEnd"));
    // Every byte of the body is in: the worker sits in its last read.
    ASSERT_TRUE(WaitFor([&] { return received == static_cast<std::int64_t>(patch.size()); }));
    ASSERT_FALSE(FilesBelow(m_env.DownloadRoot()).empty());
    // The program ends: the wait for the worker gives up, and the window's
    // channel is revoked. The wait comes first here: a revoked worker ends at
    // libcurl's next progress call, at most a second later, and on a busy
    // machine that call once fell inside the wait.
    EXPECT_FALSE(ReleaseLibraries(std::chrono::milliseconds(50)));
    channel->Revoke();
    EXPECT_TRUE(WaitFor([] { return WorkerThread::LiveCount() == 0; }));
    const std::string folder = Md5Hex(patch);
    EXPECT_EQ(FilesBelow(m_env.DownloadRoot()),
              (std::vector<std::string>{folder + "/patch.exe", folder + "/patch.exe.part"}));
    EXPECT_TRUE(ReadFileBytes(m_env.DownloadRoot() + "/" + folder + "/patch.exe") == patch);
}

TEST_F(UpdaterStepsTest, CancelAnsweredNoGoesOn)
{
    m_frame = new TestUpdaterFrame(FastTimings());
    wxTEST_DIALOG(m_frame->ClickButton(), wxExpectModal<wxMessageDialog>(wxID_NO).Describe("the cancel question"));
    EXPECT_FALSE(m_frame->IsCancelled());
    EXPECT_FALSE(m_frame->IsBeingDeleted());
    EXPECT_EQ(LastErrorCode, 0);
}

// ---------------------------------------------------------------------------
// The end of the program: "SkipUpdate" and the restart.

struct RestartCase {
    int code;
    bool withPath;
    bool restarted;
    const wchar_t* skipUpdate; // nullptr: key absent
};

TEST(UpdaterRestart, OnlyAfterSuccessOrInterruptionAndAnExistingProgram)
{
    const RestartCase cases[] = {
        {0, true, true, nullptr},
        {0x61, true, true, L"SkipUpdate"},
        {0x66, true, false, L"before"},
        {0x67, true, false, L"before"}, // a refused signature
        {0x56, true, false, L"before"},
        {0, false, false, L"before"},
    };
    for (const RestartCase& c : cases) {
        UpdaterEnvironment env;
        SetRegistryValue("SkipUpdate", wxS("before"));
        const std::string script = env.WriteLauncherScript();
        const wxString path = c.withPath ? wxString::FromUTF8(script) : wxString::FromUTF8(env.m_installDir + "/none");

        EXPECT_EQ(RestartAfterUpdate(c.code, path, wxString::FromUTF8(env.m_installDir)), c.restarted) << c.code;

        wxString skip;
        const bool present = GetRegistryValue("SkipUpdate", skip);
        EXPECT_EQ(present, c.skipUpdate != nullptr) << c.code;
        if (c.skipUpdate) {
            EXPECT_EQ(skip, c.skipUpdate) << c.code;
        }
        if (c.restarted)
            EXPECT_TRUE(WaitFor([&] { return ReadFileBytes(env.RecordPath()) == "started 0\n"; }));
        else
            EXPECT_FALSE(std::filesystem::exists(env.RecordPath()));
    }
}

// A second updater while the real program runs: the message box, and no start.
TEST(UpdaterInstance, SecondUpdaterIsRefusedWithAMessage)
{
    UpdaterEnvironment env;
    ReferenceService service;
    ASSERT_TRUE(service.Start()) << service.LastError();
    ASSERT_TRUE(service.SetCurrentDigest(env.GameDigest()));
    env.PointAtService(service.HttpPort());

    platform::Process first;
    ASSERT_TRUE(first.Start(wxString::FromUTF8(BinPath("updater_hermetic")).ToStdWstring(), {}));
    const wxString lockName = UpdaterInstanceLockName();
    const wxString lockFolder = InstanceLockFolder();
    // The toolkit's lock file holds the owner's process id. (Probing with a
    // checker of our own would take the lock for a moment and could make
    // the real program the second one.)
    const std::string lockFile = (lockFolder + wxFILE_SEP_PATH + lockName).ToStdString();
    ASSERT_TRUE(WaitFor([&] { return std::atoi(ReadFileBytes(lockFile).c_str()) == static_cast<int>(first.Id()); },
                        std::chrono::seconds(20)));

    std::unique_ptr<wxSingleInstanceChecker> checker;
    bool acquired = true;
    wxTEST_DIALOG(acquired = AcquireInstanceLock(checker, lockName, lockFolder),
                  wxExpectModal<wxMessageDialog>(wxID_OK).Describe("多重起動は出来ません"));
    EXPECT_FALSE(acquired);
    EXPECT_FALSE(checker);

    first.Kill();
    first.Wait(platform::kWaitForever);
    // Once the first is gone the lock is free again.
    EXPECT_TRUE(AcquireInstanceLock(checker, lockName, lockFolder));
}

} // namespace
