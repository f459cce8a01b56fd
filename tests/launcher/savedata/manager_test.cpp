// The save data manager against the reference service: the list, upload and
// download with every outcome message, the progress display's stop and the
// late result, the minimum duration, reset and the button states.

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/datetime.h>
#include <wx/dir.h>
#include <wx/stopwatch.h>

#include "common/folders.h"
#include "common/lasterror.h"
#include "common/savelimits.h"
#include "client/serviceclient.h"
#include "common/valuestore.h"
#include "gamedata/savedata.h"
#include "tests/gamedata/saveenvironment.h"
#include "tests/launcher/savedata/managerfixture.h"
#include "tests/launcher/savedata/managermessages.h"
#include "tests/support/waitfor.h"
#include "ui/progresswait.h"
#include "ui/taskbarprogress.h"

namespace {

// The progress display a wait shows; null when there is none.
wxGenericProgressDialog* FindProgressDisplay()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* display = dynamic_cast<wxGenericProgressDialog*>(window); display && display->IsShown())
            return display;
    return nullptr;
}

const char* const kListPath = "/products/12/save_data.mpac";
const char* const kDownloadPath = "/products/12/save_data/1/download.mpac";
const char* const kUploadPath = "/products/12/save_data/upload.mpac";

const wxString kUploadFailed = wxS("アップロードに失敗しました");
const wxString kDownloadFailed = wxS("ダウンロードに失敗しました");

ExpectMessage NetworkFailure(const wxString& caption, int code)
{
    return ExpectMessage(caption,
                         wxString::Format(wxS("マシンがネットワークに接続されていないか\nサーバーがダウンしています。\n"
                                              "時間をおいて再度サインインして下さい。\nERROR : 0x%x"),
                                          code),
                         wxICON_WARNING);
}

// A loopback listener that takes connections and never answers.
class SilentListener {
public:
    SilentListener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(m_fd, 8) == 0
            && getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~SilentListener() { close(m_fd); }
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

} // namespace

TEST(SaveWorkerEvents, PackPhaseAndCodeIntoOneInteger)
{
    struct Case {
        int phase, code, expectedCode;
    };
    const Case cases[] = {{1, -1, 65535}, {2, 0, 0}, {3, 7, 7}, {4, 5, 5}, {4, 65535, 65535}};
    for (const Case& c : cases) {
        const int value = PackSaveEventValue(c.phase, c.code);
        EXPECT_EQ(SavePhaseOf(value), c.phase) << c.code;
        EXPECT_EQ(SaveCodeOf(value), c.expectedCode) << c.code;
    }
    EXPECT_EQ(PackSaveEventValue(4, 3), (3 << 16) | 4);
}

// The list's time rides in the report, all 64 bits, and survives the copy
// the channel queues; the event keeps its own type.
TEST(SaveWorkerEvents, TheListTimeTravelsInTheReport)
{
    GetSaveDataListThread::MyEvent event(EVT_SAVE_DATA_LIST, ID_SAVE_LIST_EVENT);
    WorkerReport report;
    report.count = (std::int64_t(1) << 33) + 5; // past 2038
    SetWorkerReport(event, report);
    const std::unique_ptr<wxEvent> copy(event.Clone());
    auto* list = dynamic_cast<GetSaveDataListThread::MyEvent*>(copy.get());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetEventType(), EVT_SAVE_DATA_LIST);
    EXPECT_EQ(list->GetTime(), (std::int64_t(1) << 33) + 5);
}

TEST_F(SaveDataManagerTest, OfflineShowsTheListFailureAndKeepsLocalButtons)
{
    WriteSave(SampleSave(), 0);
    wxFileName::Mkdir(AppDir() + wxFILE_SEP_PATH + wxS("Anonymous"), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    TestManager* manager = MakeManager(wxString());
    EXPECT_EQ(manager->GetTitle(), wxS("データ管理"));
    EXPECT_EQ(Status(), wxS("*データの取得に失敗しました*"));
    EXPECT_FALSE(UploadButton()->IsEnabled());
    EXPECT_FALSE(DownloadButton()->IsEnabled());
    EXPECT_TRUE(CloseButton()->IsEnabled());
    EXPECT_TRUE(ResetButton()->IsEnabled());
    EXPECT_TRUE(MoveButton()->IsEnabled());
    EXPECT_TRUE(RecoverButton()->IsEnabled());
    EXPECT_EQ(manager->m_listState, 0) << "no list request offline";
}

TEST_F(SaveDataManagerTest, WithoutASaveFolderUploadAndResetAreDisabled)
{
    StartService();
    TestManager* manager = MakeManager(SignIn());
    EXPECT_EQ(Status(), wxS("*クラウドデータの確認中*"));
    EXPECT_FALSE(CloseButton()->IsEnabled()) << "until the list answered";
    EXPECT_FALSE(RecoverButton()->IsEnabled()) << "no unknown-user folder";
    EXPECT_FALSE(ResetButton()->IsEnabled());
    WaitForList();
    EXPECT_EQ(Status(), wxS("*クラウドにデータはありません。*"));
    EXPECT_GE(StatusText()->GetSize().x, StatusText()->GetBestSize().x)
        << "the dialog grew for the longer text";
    EXPECT_FALSE(UploadButton()->IsEnabled());
    EXPECT_FALSE(DownloadButton()->IsEnabled());
    EXPECT_TRUE(CloseButton()->IsEnabled());
    EXPECT_EQ(manager->m_saveDir, SaveDir() + wxFILE_SEP_PATH) << "the path even without the folder";
}

TEST_F(SaveDataManagerTest, ListFailuresShowTheFailureLabel)
{
    struct Case {
        const char* what;
        int answer; // 0: no forced answer, the list goes to a dead port
        int expectedState, expectedCode;
    };
    const Case cases[] = {
        {"other code", 1, SAVE_PHASE_LIST_ANSWERED, 1},
        {"code missing (-1)", -1, SAVE_PHASE_LIST_ANSWERED, 65535},
        {"no service", 0, SAVE_PHASE_FIRST_FAILURE, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.answer != 0) {
            StartAnsweringService(kListPath, c.answer);
        } else {
            m_service.reset();
            UseUnreachableService();
        }
        TestManager* manager = MakeManager(SomeSessionKey());
        WaitForList();
        EXPECT_EQ(manager->m_listState, c.expectedState);
        EXPECT_EQ(manager->m_listResult, c.expectedCode);
        EXPECT_EQ(Status(), wxS("*データの取得に失敗しました*"));
        EXPECT_FALSE(UploadButton()->IsEnabled());
        EXPECT_FALSE(DownloadButton()->IsEnabled());
        EXPECT_TRUE(CloseButton()->IsEnabled());
    }
}

// Upload from one machine, download on another: every save file and the
// eight numbers come back; the list shows the upload's time.
TEST_F(SaveDataManagerTest, UploadThenDownloadOnAnotherMachineRoundTrips)
{
    StartService();
    const FileTree save = SampleSave();
    WriteSave(save, 40);
    const wxString sessionKey = SignIn();
    TestManager* manager = MakeManager(sessionKey);
    WaitForList();
    EXPECT_TRUE(UploadButton()->IsEnabled());
    EXPECT_TRUE(ResetButton()->IsEnabled());

    const std::time_t before = std::time(nullptr);
    wxTEST_DIALOG(TestManager::Click(UploadButton()), UploadQuestion(), UploadSucceeded());
    EXPECT_EQ(manager->m_uploadState, SAVE_PHASE_ANSWERED);
    EXPECT_EQ(manager->m_uploadResult, 0);
    // The success started a new list, which now shows the upload.
    WaitForList();
    // The time the service stored for the upload.
    int listCode = -1;
    std::int64_t storedAt = 0;
    ASSERT_TRUE(RequestSaveDataList(sessionKey, UserName(), listCode, storedAt));
    EXPECT_GE(storedAt, before);
    const wxString shown = wxDateTime(static_cast<time_t>(storedAt)).Format(wxS("%Y-%m-%d %H:%M:%S"));
    EXPECT_EQ(Status(), wxS("最終更新日:") + shown);
    EXPECT_TRUE(DownloadButton()->IsEnabled());
    DestroyManager();

    // Another machine: a fresh home where the same user signs in.
    TemporaryHome otherMachine;
    ASSERT_TRUE(otherMachine.Create("veltra-othermachine-"));
    PointAtService();
    ASSERT_TRUE(SetRegistryValue("LastSignInUser", UserName()));
    ASSERT_TRUE(SetMachineValue("AppKey", wxString(m_service->AppKey())));
    EXPECT_TRUE(ReadTree(SaveDir()).empty());
    manager = MakeManager(SignIn());
    WaitForList();
    EXPECT_TRUE(DownloadButton()->IsEnabled());
    EXPECT_FALSE(UploadButton()->IsEnabled()) << "no save folder here yet";
    wxTEST_DIALOG(TestManager::Click(DownloadButton()), DownloadQuestion(), DownloadSucceeded());
    EXPECT_EQ(ReadTree(SaveDir()), save);
    for (int n = 0; n < 8; ++n)
        EXPECT_EQ(SaveEnvironment::SaveNumber(n), 40 + n) << n;
    EXPECT_TRUE(UploadButton()->IsEnabled()) << "the save folder exists now";
    EXPECT_TRUE(ResetButton()->IsEnabled());
    DestroyManager();
    otherMachine.Remove();
}

TEST_F(SaveDataManagerTest, AnsweringNoStartsNothing)
{
    StartService();
    WriteSave(SampleSave(), 0);
    TestManager* manager = MakeManager(SignIn());
    WaitForList();
    wxTEST_DIALOG(TestManager::Click(UploadButton()), UploadQuestion(wxID_NO));
    wxTEST_DIALOG(TestManager::Click(DownloadButton()), DownloadQuestion(wxID_NO));
    EXPECT_EQ(manager->m_uploadState, 0);
    EXPECT_EQ(manager->m_downloadState, 0);
    EXPECT_EQ(WorkerThread::LiveCount(), 0);
}

// A transfer pulses the program's taskbar button while it runs; the
// progress goes from there with the progress display.
TEST_F(SaveDataManagerTest, ATransferPulsesTheTaskbarUntilItsDisplayGoes)
{
    class Recorded : public TaskbarProgress {
    public:
        explicit Recorded(std::shared_ptr<std::vector<std::string>> calls) : m_calls(std::move(calls)) {}
        ~Recorded() override { m_calls->push_back("gone"); }
        void SetRange(int) override { m_calls->push_back("range"); }
        void SetValue(int) override { m_calls->push_back("value"); }
        void Pulse() override { m_calls->push_back("pulse"); }
        void Reset() override { m_calls->push_back("reset"); }

    private:
        std::shared_ptr<std::vector<std::string>> m_calls;
    };
    StartService();
    WriteSave(SampleSave(), 0);
    MakeManager(SignIn());
    WaitForList();
    auto calls = std::make_shared<std::vector<std::string>>();
    SetTaskbarProgressMaker([calls](wxWindow*) { return std::make_unique<Recorded>(calls); });
    wxTEST_DIALOG(TestManager::Click(UploadButton()), UploadQuestion(), UploadSucceeded());
    SetTaskbarProgressMaker({});
    ASSERT_FALSE(calls->empty());
    EXPECT_GE(std::count(calls->begin(), calls->end(), "pulse"), 1);
    EXPECT_EQ(calls->back(), "gone") << "the taskbar is cleared with the display";
    EXPECT_EQ(std::count(calls->begin(), calls->end(), "gone"), 1);
}

// A download's bar fills by the bytes of the reply, as they arrive, and is
// full by the time the worker reports (but for its last step, which would
// finish the display before the wait does); the percents never go back.
TEST_F(SaveDataManagerTest, TheDownloadsBarFillsByBytes)
{
    StartService();
    const FileTree save = SampleSave();
    WriteSave(save, 1);
    TestManager* manager = MakeManager(SignIn());
    WaitForList();
    wxTEST_DIALOG(TestManager::Click(UploadButton()), UploadQuestion(), UploadSucceeded());
    WaitForList();
    DestroyManager();

    // Long enough for the display to pass after the last piece arrived.
    manager = MakeManager(SignIn(), FastOptions(300));
    WaitForList();
    std::vector<int> percents;
    int shownAtTheReport = -1;
    manager->Bind(
        wxEVT_THREAD,
        [&percents](wxThreadEvent& event) {
            percents.push_back(event.GetInt());
            event.Skip();
        },
        ID_SAVE_DOWNLOAD_PROGRESS_EVENT);
    manager->Bind(
        wxEVT_THREAD,
        [&shownAtTheReport](wxThreadEvent& event) {
            if (auto* display = FindProgressDisplay())
                shownAtTheReport = display->GetValue();
            event.Skip();
        },
        ID_SAVE_DOWNLOAD_EVENT);
    wxTEST_DIALOG(TestManager::Click(DownloadButton()), DownloadQuestion(), DownloadSucceeded());
    ASSERT_FALSE(percents.empty()) << "the reply's progress reached the window";
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.back(), 100);
    EXPECT_EQ(shownAtTheReport, 99) << "the bar shows the bytes, not a pulse";
    EXPECT_EQ(ReadTree(SaveDir()), save);
}

// Every upload code the service may answer, each with its message.
TEST_F(SaveDataManagerTest, UploadCodesShowTheirMessages)
{
    struct Case {
        int code;
        const wchar_t* text; // nullptr: no message
    };
    const Case cases[] = {
        {1, L"セーブデータの転送中にエラーが発生しました。\nERROR:1"},
        {2, L"セーブデータの転送中にエラーが発生しました。\nERROR:2"},
        {3, L"セーブデータの転送中にエラーが発生しました。\nERROR:3"},
        {4, L"サインイン情報が失効しています。\n再度サインインして下さい。"},
        {5, L"原因不明のエラーが発生しました。"},
        {7, nullptr},
    };
    WriteSave(SampleSave(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        StartAnsweringService(kUploadPath, c.code);
        TestManager* manager = MakeManager(SomeSessionKey());
        WaitForList();
        if (c.text) {
            wxTEST_DIALOG(TestManager::Click(UploadButton()), UploadQuestion(),
                          ExpectMessage(kUploadFailed, c.text, wxICON_WARNING));
        } else {
            wxTEST_DIALOG(TestManager::Click(UploadButton()), UploadQuestion());
        }
        EXPECT_EQ(manager->m_uploadState, SAVE_PHASE_ANSWERED);
        EXPECT_EQ(manager->m_uploadResult, c.code);
    }
}

TEST_F(SaveDataManagerTest, AnExpiredSessionIsTheServicesOwnCodeFour)
{
    StartService();
    WriteSave(SampleSave(), 0);
    TestManager* manager = MakeManager(SignIn());
    WaitForList();
    manager->m_sessionKey = wxS("00000000000000000000000000000000");
    wxTEST_DIALOG(TestManager::Click(UploadButton()), UploadQuestion(),
                  ExpectMessage(kUploadFailed, wxS("サインイン情報が失効しています。"), wxICON_WARNING));
    EXPECT_EQ(manager->m_uploadResult, 4);
    wxTEST_DIALOG(TestManager::Click(DownloadButton()), DownloadQuestion(),
                  ExpectMessage(kDownloadFailed, wxS("サインイン情報が失効しています。"), wxICON_WARNING));
    EXPECT_EQ(manager->m_downloadResult, 1);
}

TEST_F(SaveDataManagerTest, UploadWithoutTheSaveNumbersReportsLocalTrouble)
{
    StartService();
    WriteTree(SaveDir(), SampleSave()); // the folder, but no numbers
    TestManager* manager = MakeManager(SignIn());
    WaitForList();
    wxTEST_DIALOG(TestManager::Click(UploadButton()), UploadQuestion(),
                  ExpectMessage(kUploadFailed, wxS("ローカルのセーブデータに問題があります。"), wxICON_WARNING));
    EXPECT_EQ(manager->m_uploadState, SAVE_PHASE_FIRST_FAILURE);
    EXPECT_EQ(LastErrorCode, 0x5b);
}

// A save larger than a download brings back never goes up: the box says
// why and what to do, and the code is the package's own (0x6e).
TEST_F(SaveDataManagerTest, AnUploadTooLargeToComeBackIsRefusedBeforeItIsSent)
{
    StartService();
    std::string noise(kSavePackageLimit + 1, '\0');
    std::mt19937 generator(7); // incompressible: the archive stays as large
    for (char& byte : noise)
        byte = char(generator());
    WriteSave({{wxS("huge.sav"), noise}}, 40);
    TestManager* manager = MakeManager(SignIn());
    WaitForList();
    wxTEST_DIALOG(TestManager::Click(UploadButton()), UploadQuestion(),
                  ExpectMessage(kUploadFailed,
                                wxS("セーブデータが大きすぎるため、アップロードしませんでした。\n"
                                    "およそ64 MiBを超えるセーブデータはダウンロードで取り戻せません。\n"
                                    "クラウドのセーブデータは変更されていません。\n"
                                    "お手数ですが、サポートまでお問い合わせください。\n"
                                    "ERROR : 0x6e"),
                                wxICON_WARNING));
    EXPECT_EQ(manager->m_uploadState, SAVE_PHASE_FIRST_FAILURE) << "refused while packing, before the request";
    EXPECT_EQ(LastErrorCode, 0x6e);
}

TEST_F(SaveDataManagerTest, DownloadCodesShowTheirMessages)
{
    struct Case {
        int code;
        const wchar_t* text;
    };
    const Case cases[] = {
        {1, L"サインイン情報が失効しています。\n再度サインインして下さい。"},
        {2, L"サインイン情報が失効しています。\n再度サインインして下さい。"},
        {3, L"指定されたスロットにセーブデータが存在しません。"},
        {4, L"ネットワーク上のセーブデータが壊れています。"},
        {5, L"ネットワーク上のセーブデータが壊れています。"},
        {9, nullptr},
    };
    WriteSave(SampleSave(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        StartAnsweringService(kDownloadPath, c.code);
        TestManager* manager = MakeManager(SomeSessionKey());
        WaitForList();
        if (c.text) {
            wxTEST_DIALOG(TestManager::Click(DownloadButton()), DownloadQuestion(),
                          ExpectMessage(kDownloadFailed, c.text, wxICON_WARNING));
        } else {
            wxTEST_DIALOG(TestManager::Click(DownloadButton()), DownloadQuestion());
        }
        EXPECT_EQ(manager->m_downloadState, SAVE_PHASE_ANSWERED);
        EXPECT_EQ(manager->m_downloadResult, c.code);
        EXPECT_EQ(ReadTree(SaveDir()), SampleSave()) << "the save folder is untouched";
    }
}

// The service's own answers: no stored data, and a name that is not the
// session's user.
TEST_F(SaveDataManagerTest, DownloadWithNothingStoredLeavesTheSaveFolder)
{
    StartService();
    WriteSave(SampleSave(), 0);
    const wxString sessionKey = SignIn();
    TestManager* manager = MakeManager(sessionKey);
    WaitForList();
    wxTEST_DIALOG(TestManager::Click(DownloadButton()), DownloadQuestion(),
                  ExpectMessage(kDownloadFailed, wxS("指定されたスロットにセーブデータが存在しません。"), wxICON_WARNING));
    EXPECT_EQ(manager->m_downloadResult, 3);
    EXPECT_EQ(ReadTree(SaveDir()), SampleSave());

    // The same session, the manager opened for another user's name.
    manager = MakeManager(sessionKey, FastOptions(), wxS("someone-else"));
    WaitForList();
    wxTEST_DIALOG(TestManager::Click(DownloadButton()), DownloadQuestion(),
                  ExpectMessage(kDownloadFailed, wxS("サインイン情報が失効しています。"), wxICON_WARNING));
    EXPECT_EQ(manager->m_downloadResult, 2);
}

TEST_F(SaveDataManagerTest, APackageThatCannotBeRestoredIsReported)
{
    StartService();
    const wxString sessionKey = SignIn();
    // A valid document with the right digest, but no save package in it.
    SavePackage junk = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'a', 'c', 'k', 'a', 'g', 'e'};
    int code = -1;
    ASSERT_TRUE(RequestSaveDataUpload(sessionKey, junk, code));
    ASSERT_EQ(code, 0);
    WriteSave(SampleSave(), 0);
    TestManager* manager = MakeManager(sessionKey);
    WaitForList();
    wxTEST_DIALOG(TestManager::Click(DownloadButton()), DownloadQuestion(),
                  ExpectMessage(wxS("データの展開に失敗しました"),
                                wxS("セーブデータが正常に展開できませんでした。\nダウンロードデータに何らかの問題があります。"),
                                wxICON_WARNING));
    EXPECT_EQ(manager->m_downloadState, SAVE_PHASE_SECOND_FAILURE);
    EXPECT_EQ(ReadTree(SaveDir()), SampleSave());
}

TEST_F(SaveDataManagerTest, NetworkFailuresNameTheReason)
{
    WriteSave(SampleSave(), 0);
    TestManager* manager = MakeManager(SomeSessionKey(), FastOptions(400));
    WaitForList();
    wxStopWatch watch;
    wxTEST_DIALOG(TestManager::Click(UploadButton()), UploadQuestion(), NetworkFailure(kUploadFailed, 0x56));
    EXPECT_GE(watch.Time(), 400) << "reported no sooner than the minimum after the start";
    EXPECT_EQ(manager->m_uploadState, SAVE_PHASE_SECOND_FAILURE);

    watch.Start();
    wxTEST_DIALOG(TestManager::Click(DownloadButton()), DownloadQuestion(),
                  NetworkFailure(kDownloadFailed, 0x56));
    EXPECT_GE(watch.Time(), 400);
    EXPECT_EQ(manager->m_downloadState, SAVE_PHASE_FIRST_FAILURE);
}

// The one test with the real minimum duration.
TEST_F(SaveDataManagerTest, AFailedRequestIsReportedNoSoonerThanThreeSeconds)
{
    WriteSave(SampleSave(), 0);
    SaveDataManagerOptions options; // the product's waits
    MakeManager(SomeSessionKey(), options);
    WaitForList();
    wxStopWatch watch;
    wxTEST_DIALOG(TestManager::Click(UploadButton()), UploadQuestion(), NetworkFailure(kUploadFailed, 0x56));
    EXPECT_GE(watch.Time(), 3000);
}

// Stopping the display shows nothing; the worker's later result shows
// nothing either and does not count for the next transfer.
TEST_F(SaveDataManagerTest, AStoppedTransfersLateResultReachesNothing)
{
    StartService();
    WriteSave(SampleSave(), 0);
    const wxString sessionKey = SignIn();
    TestManager* manager = MakeManager(sessionKey, FastOptions(300));
    WaitForList();

    // This upload would end with "sign-in expired". The request waits for
    // the service client, which the test holds, so the worker is sure to be
    // under way when the player stops waiting (a revoked worker no longer
    // sits out its minimum duration).
    manager->m_sessionKey = wxS("00000000000000000000000000000000");
    {
        std::lock_guard<std::recursive_mutex> holdRequests(ServiceClient::Get().RequestLock());
        AbortProgressDisplaySoon();
        wxTEST_DIALOG(TestManager::Click(UploadButton()), UploadQuestion());
        EXPECT_EQ(manager->m_uploadState, SAVE_PHASE_STOPPED);
        EXPECT_EQ(WorkerThread::LiveCount(), 1) << "the stopped worker runs on";
    }

    // While the stopped worker still runs, nothing else starts: its buttons
    // are held, and a click on one does nothing.
    EXPECT_FALSE(UploadButton()->IsEnabled());
    EXPECT_FALSE(ResetButton()->IsEnabled());
    EXPECT_FALSE(MoveButton()->IsEnabled());
    TestManager::Click(ResetButton());
    EXPECT_TRUE(wxDirExists(SaveDir()));
    ASSERT_TRUE(WorkerThread::WaitForAll(std::chrono::milliseconds(10000)));
    WaitFor([this] { return UploadButton()->IsEnabled(); }, std::chrono::milliseconds(5000));
    EXPECT_TRUE(UploadButton()->IsEnabled()) << "given back once the worker ended";

    manager->m_sessionKey = sessionKey;
    wxTEST_DIALOG(TestManager::Click(UploadButton()), UploadQuestion(), UploadSucceeded());
    EXPECT_EQ(manager->m_uploadState, SAVE_PHASE_ANSWERED);
    EXPECT_EQ(manager->m_uploadResult, 0);
    WaitForList();

    // A stopped download: the player played on since the upload, and the
    // stop keeps that - folder and numbers - whatever the service answers.
    const FileTree playedOn = {{wxS("slot1.sav"), "played on"}};
    ASSERT_TRUE(RemoveFolderTree(SaveDir()));
    WriteSave(playedOn, 7);
    manager->m_options.workerMinimumMilliseconds = 1500;
    AbortProgressDisplaySoon();
    // Changed since the upload: the download asks first, showing both times.
    wxTEST_DIALOG(TestManager::Click(DownloadButton()), DownloadQuestion(),
                  ExpectMessage(wxS("ローカルのセーブデータが変更されています"),
                                wxS("前回の同期以降に、このパソコンのセーブデータが変更されています。"), wxICON_WARNING,
                                wxID_YES));
    EXPECT_EQ(manager->m_downloadState, SAVE_PHASE_STOPPED);
    ASSERT_TRUE(WorkerThread::WaitForAll(std::chrono::milliseconds(10000)));
    VeltraDialogHook hook(__FILE__, __LINE__, __func__);
    WaitFor([] { return false; }, std::chrono::milliseconds(300));
    hook.CheckUnmetExpectations();
    EXPECT_EQ(manager->m_downloadState, SAVE_PHASE_STOPPED) << "the late result is not stored";
    EXPECT_EQ(ReadTree(SaveDir()), playedOn);
    EXPECT_EQ(SaveEnvironment::SaveNumber(0), 7);
    wxArrayString staged;
    wxDir::GetAllFiles(UserDir(UserName()), &staged, wxS("save.*"), wxDIR_DIRS | wxDIR_FILES);
    EXPECT_TRUE(staged.empty()) << "the staged folder is gone";
}

// The title-bar close box while the list worker still waits for a service
// that never answers: the dialog goes at once, the worker's report later
// reaches nothing, and the program's end does not hang.
TEST_F(SaveDataManagerTest, ClosingWhileAWorkerRunsNeitherCrashesNorHangs)
{
    SilentListener silent;
    ASSERT_NE(silent.Port(), 0);
    wxSetEnv("VELTRA_SERVICE_HTTP_PORT", wxString::Format("%d", silent.Port()));
    wxSetEnv("VELTRA_SERVICE_HTTPS_PORT", wxString::Format("%d", silent.Port()));
    ServiceClient::Get().SetTimeout(1);
    {
        TestManager* manager = MakeManager(SomeSessionKey());
        EXPECT_FALSE(CloseButton()->IsEnabled());
        manager->Hide();
        wxTheApp->CallAfter([manager] { manager->Close(); });
        manager->ShowModal();
        EXPECT_EQ(manager->m_listState, SAVE_PHASE_STARTED) << "the list is still under way";
        DestroyManager();
    }
    EXPECT_EQ(WorkerThread::LiveCount(), 1);
    EXPECT_TRUE(WorkerThread::WaitForAll(std::chrono::milliseconds(10000)));
    WaitFor([] { return false; }, std::chrono::milliseconds(50));
    ServiceClient::Get().SetTimeout(10);
}

TEST_F(SaveDataManagerTest, ResetDeletesTheSaveFolderOnlyWhenConfirmed)
{
    WriteSave(SampleSave(), 3);
    MakeManager(wxString());
    const ExpectMessage question(wxS("データリセットの確認"), wxS("注意：ネットワーク上のセーブデータは残ります。"),
                                 wxICON_WARNING, wxID_CANCEL);
    wxTEST_DIALOG(TestManager::Click(ResetButton()), question);
    EXPECT_EQ(ReadTree(SaveDir()), SampleSave());

    wxTEST_DIALOG(TestManager::Click(ResetButton()),
                  ExpectMessage(wxS("データリセットの確認"), wxS("今までのゲームデータをリセットします。"), wxICON_WARNING,
                                wxID_OK),
                  ExpectMessage(wxS("データリセットの完了"), wxS("セーブデータのリセットが正常に完了しました。"),
                                wxICON_INFORMATION));
    EXPECT_FALSE(wxDirExists(SaveDir()));
    EXPECT_EQ(SaveEnvironment::SaveNumber(0), 3) << "the numbers stay";
    EXPECT_FALSE(ResetButton()->IsEnabled());
    EXPECT_FALSE(UploadButton()->IsEnabled());

    // Nothing left to delete: the failure box.
    wxTEST_DIALOG(TestManager::Click(ResetButton()),
                  ExpectMessage(wxS("データリセットの確認"), wxS("今までのゲームデータをリセットします。"), wxICON_WARNING,
                                wxID_OK),
                  ExpectMessage(wxS("データリセットの失敗"), wxS("セーブデータの削除に失敗しました。"), wxICON_ERROR));
}

TEST_F(SaveDataManagerTest, CloseEndsTheDialogWithOk)
{
    TestManager* manager = MakeManager(wxString());
    manager->Hide();
    wxTheApp->CallAfter([this] { TestManager::Click(CloseButton()); });
    EXPECT_EQ(manager->ShowModal(), wxID_OK);
}
