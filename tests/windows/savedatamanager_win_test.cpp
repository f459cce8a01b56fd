// The save data manager and the local move as the Windows build runs them:
// real windows, the real registry and folders, the native reference service
// on loopback (started by the test command, as for client_service_win_test:
// VELTRA_WINDOWS_TEST_SERVICE and VELTRA_DEMO_PASSWORD). And the case that
// only Windows shows: a file the game holds open in a folder keeps the folder
// from being renamed, which the manager must meet with a clear message and
// no loss.

#include <windows.h>

#include <chrono>
#include <iostream>
#include <vector>
#include <memory>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/ffile.h>
#include <wx/stattext.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include "client/serviceclient.h"
#include "client/worker.h"
#include "common/folders.h"
#include "common/valuestore.h"
#include "gamedata/savebackups.h"
#include "gamedata/savedata.h"
#include "launcher/accountcheck.h"
#include "launcher/savedata/localmove.h"
#include "launcher/savedata/savedatamanager.h"
#include "tests/gamedata/saveenvironment.h"
#include "tests/launcher/savedata/expectmoveinput.h"
#include "tests/launcher/savedata/managermessages.h"
#include "tests/support/expectmessage.h"
#include "tests/support/findwindow.h"
#include "tests/support/temporaryhome.h"
#include "tests/support/waitfor.h"
#include "tests/support/wxtesting.h"
#include "tests/windows/nativeservice.h"

namespace {

const wxString kUser = wxS("demo");

// A file opened as the game opens its saves: shared for reading and
// writing, not for deletion (and so not for renaming its folder).
class HeldFile {
public:
    explicit HeldFile(const wxString& path)
        : m_handle(CreateFileW(path.wc_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~HeldFile() { Release(); }
    bool Held() const { return m_handle != INVALID_HANDLE_VALUE; }
    void Release()
    {
        if (Held())
            CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE m_handle;
};

// Whether this system refuses to rename a folder in which a file is held
// open without FILE_SHARE_DELETE (Windows does; Wine may not).
bool SystemRefusesRenameOfHeldFolder(const wxString& scratch)
{
    const wxString folder = scratch + wxS("\\held-probe");
    WriteTree(folder, FileTree{{wxS("held.sav"), "x"}});
    bool refused = false;
    {
        HeldFile held(folder + wxS("\\held.sav"));
        EXPECT_TRUE(held.Held());
        refused = !MoveFileExW(folder.wc_str(), (folder + wxS("-renamed")).wc_str(), 0);
    }
    if (!refused)
        MoveFileExW((folder + wxS("-renamed")).wc_str(), folder.wc_str(), 0);
    RemoveFolderTree(folder);
    return refused;
}

const char* const kWineAllowsRename =
    "this system renames a folder in which a file is held open (Wine does; Windows refuses): the answer to "
    "the refusal is tested with the rename made to fail";

} // namespace

class WindowsManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wxString disposable;
        if (!NativeServiceGiven(m_service, m_password))
            GTEST_SKIP() << "no reference service given (scripts/windows/test-programs.sh starts one)";
        if (!wxGetEnv(wxS("VELTRA_TEST_DISPOSABLE_REGISTRY"), &disposable) || disposable != wxS("1"))
            GTEST_SKIP() << "the user folders here may be a player's: only in the test road's own Wine prefix";
        ASSERT_TRUE(m_home.Create(wxS("veltra-win-manager")));
        ASSERT_TRUE(PointAtNativeService(m_service));
        ASSERT_TRUE(SetRegistryValue("LastSignInUser", kUser));
        // The application folders are the prefix's own: each test starts without them.
        RemoveFolderTree(GetApplicationDirectory());
        RemoveFolderTree(GetLocalApplicationDirectory());
        ServiceClient::Destroy();
    }

    void TearDown() override
    {
        if (m_manager) {
            m_manager->Destroy();
            m_manager = nullptr;
            wxTheApp->ProcessIdle();
        }
        EXPECT_TRUE(WorkerThread::WaitForAll(std::chrono::milliseconds(30000)));
        WaitFor([] { return false; }, std::chrono::milliseconds(20));
        ServiceClient::Destroy();
        if (m_home.Folder().empty())
            return;
        RemoveFolderTree(GetApplicationDirectory());
        RemoveFolderTree(GetLocalApplicationDirectory());
        m_home.Remove();
    }

    wxString SignIn()
    {
        AccountCheckThread signIn(WorkerChannel::Open(nullptr), wxS("demo@example.com"), m_password, wxS("PC-01"), m_service + wxS("\\ca.pem"), 0);
        std::int32_t code = -1;
        wxString sessionKey;
        EXPECT_TRUE(signIn.StartAccountCheckHttps(code, sessionKey, wxS("demo@example.com"), m_password, wxS("PC-01")));
        EXPECT_EQ(code, 0);
        return sessionKey;
    }

    static wxString UserDir(const wxString& name)
    {
        wxString folder;
        GetUserDirectory(folder, name);
        return folder;
    }
    static wxString SaveDir() { return UserDir(kUser) + wxS("\\save"); }

    dialogSaveDataManagerEx* MakeManager(const wxString& sessionKey, SaveDataManagerOptions options = {})
    {
        options.pollMilliseconds = 5;
        options.workerMinimumMilliseconds = 0;
        wxString saveDir;
        GetSaveDirectory(saveDir);
        m_manager = new dialogSaveDataManagerEx(nullptr, sessionKey, saveDir, kUser, options);
        m_manager->Show();
        if (!sessionKey.empty())
            EXPECT_TRUE(WaitFor([this] { return Status() != wxS("*クラウドデータの確認中*"); }, std::chrono::seconds(60)));
        return m_manager;
    }

    wxButton* Button(const wxString& label) const
    {
        wxButton* button = FindLabelled<wxButton>(m_manager, label);
        if (!button)
            ADD_FAILURE() << "no button " << label.utf8_str();
        return button;
    }
    wxString Status() const
    {
        wxStaticText* text = FindFirst<wxStaticText>(m_manager);
        return text ? text->GetLabel() : wxString();
    }
    static void Click(wxButton* button)
    {
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->ProcessWindowEvent(click);
    }

    // The cloud holds the sample save with the numbers from 40 (stored by
    // the requests, so no earlier transfer is recorded here); the local save
    // folder holds Local() with the numbers from 7.
    void CloudAndLocal(const wxString& sessionKey)
    {
        WriteTree(SaveDir(), Sample());
        SaveEnvironment::SetEightNumbers(40);
        SavePackage package;
        ASSERT_TRUE(PackSaveData(SaveDir(), package));
        int code = -1;
        ASSERT_TRUE(RequestSaveDataUpload(sessionKey, package, code));
        ASSERT_EQ(code, 0);
        ASSERT_TRUE(RemoveFolderTree(SaveDir()));
        WriteTree(SaveDir(), Local());
        SaveEnvironment::SetEightNumbers(7);
    }
    static FileTree Sample()
    {
        return FileTree{{wxS("system.dat"), "system"}, {wxS("slot/1.sav"), std::string(3000, 'b')},
                        {wxS("セーブ/日本語.sav"), "\xE3\x81\x82"}};
    }
    static FileTree Local() { return FileTree{{wxS("slot1.sav"), "played here"}}; }
    void ExpectLocalKept() const
    {
        EXPECT_EQ(ReadTree(SaveDir()), Local());
        EXPECT_EQ(SaveEnvironment::SaveNumber(0), 7);
    }

    TemporaryHome m_home;
    wxString m_service;
    wxString m_password;
    dialogSaveDataManagerEx* m_manager = nullptr;
};

// Upload, then a download over saves changed since: the question first,
// then every file (a Japanese name among them) and the numbers come back.
TEST_F(WindowsManagerTest, UploadThenDownloadAgainstTheService)
{
    WriteTree(SaveDir(), Sample());
    SaveEnvironment::SetEightNumbers(40);
    MakeManager(SignIn());
    EXPECT_NE(Status(), wxS("*データの取得に失敗しました*"));
    wxTEST_DIALOG(Click(Button(wxS("クラウドアップロード"))),
                  UploadQuestion(), UploadSucceeded());
    EXPECT_TRUE(WaitFor([this] { return Status().StartsWith(wxS("最終更新日:")) && WorkerThread::LiveCount() == 0; },
                        std::chrono::seconds(60)));

    ASSERT_TRUE(RemoveFolderTree(SaveDir()));
    WriteTree(SaveDir(), Local());
    SaveEnvironment::SetEightNumbers(7);
    wxTEST_DIALOG(Click(Button(wxS("クラウドダウンロード"))), DownloadQuestion(),
                  ExpectMessage(wxS("ローカルのセーブデータが変更されています"),
                                wxS("前回の同期以降に、このパソコンのセーブデータが変更されています。"), wxICON_WARNING,
                                wxID_YES),
                  DownloadSucceeded());
    EXPECT_EQ(ReadTree(SaveDir()), Sample());
    for (int n = 0; n < 8; ++n)
        EXPECT_EQ(SaveEnvironment::SaveNumber(n), 40 + n) << n;
    EXPECT_TRUE(Button(wxS("バックアップから復元"))->IsEnabled()) << "the replaced saves are a backup";
}

// The game holds a save file open. Where the system refuses to rename its
// folder (Windows), the download says so and changes nothing, and goes
// through once the file is let go. Where it allows it (Wine), the download
// goes through at once and the replaced saves, the held file among them, are
// kept as the newest backup: nothing is lost either way.
TEST_F(WindowsManagerTest, ADownloadWhileTheGameHoldsASaveFile)
{
    const wxString sessionKey = SignIn();
    CloudAndLocal(sessionKey);
    const bool refused = SystemRefusesRenameOfHeldFolder(m_home.Folder());
    HeldFile held(SaveDir() + wxS("\\slot1.sav"));
    ASSERT_TRUE(held.Held());
    MakeManager(sessionKey);
    if (refused) {
        wxTEST_DIALOG(Click(Button(wxS("クラウドダウンロード"))), DownloadQuestion(), SaveFolderBusy());
        held.Release();
        ExpectLocalKept();
        EXPECT_FALSE(Button(wxS("バックアップから復元"))->IsEnabled()) << "nothing was replaced";
        wxTEST_DIALOG(Click(Button(wxS("クラウドダウンロード"))), DownloadQuestion(), DownloadSucceeded());
        EXPECT_EQ(ReadTree(SaveDir()), Sample());
        return;
    }
    std::cout << "[ NOTE     ] " << kWineAllowsRename << '\n';
    wxTEST_DIALOG(Click(Button(wxS("クラウドダウンロード"))), DownloadQuestion(), DownloadSucceeded());
    held.Release();
    EXPECT_EQ(ReadTree(SaveDir()), Sample());
    wxString backupsDir;
    ASSERT_TRUE(GetSaveBackupsDirectory(backupsDir));
    const std::vector<SaveBackup> backups = ListSaveBackups(backupsDir);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(ReadTree(backups[0].path + wxS("\\save")), Local()) << "the held file's saves are the backup";
}

// The same answer on this platform's build, with the refusal made by the
// rename itself (where the system would not refuse).
TEST_F(WindowsManagerTest, ARefusedRenameOfTheSaveFolderChangesNothing)
{
    const wxString sessionKey = SignIn();
    CloudAndLocal(sessionKey);
    const wxString save = SaveDir();
    SaveDataManagerOptions options;
    options.renameFolder = [save](const wxString& from, const wxString& to) {
        return from.CmpNoCase(save) != 0 && RenameFolder(from, to);
    };
    MakeManager(sessionKey, options);
    wxTEST_DIALOG(Click(Button(wxS("クラウドダウンロード"))), DownloadQuestion(), SaveFolderBusy());
    ExpectLocalKept();
}

namespace {

ExpectMessage FirstMoveQuestion()
{
    return ExpectMessage(wxS("ローカルセーブデータの移動"), wxS("現在のサインインユーザー(demo)に紐付けますか？"),
                         wxICON_WARNING, wxID_YES);
}

ExpectMessage FoundQuestion()
{
    return ExpectMessage(wxS("対象ユーザーのディレクトリが見つかりました"), wxS("対象ユーザー(bob)のディレクトリが見つかりました。"),
                         wxICON_WARNING, wxID_YES);
}

const FileTree kBob{{wxS("config.ini"), "bob"}, {wxS("save/b.sav"), "B"}};
const FileTree kDemo{{wxS("config.ini"), "demo"}, {wxS("save/d.sav"), "D"}};

} // namespace

TEST_F(WindowsManagerTest, LocalMoveBacksUpAndTakesOverAnotherUsersFolder)
{
    WriteTree(UserDir(wxS("bob")), kBob);
    WriteTree(UserDir(kUser), kDemo);
    SaveDataManagerOptions options;
    options.now = [] { return wxDateTime(6, wxDateTime::May, 2014, 7, 8, 9); };
    MakeManager(wxString(), options);
    wxTEST_DIALOG(Click(Button(wxS("別ユーザーデータの移動"))), FirstMoveQuestion(), ExpectMoveInput(wxS("bob")),
                  FoundQuestion(),
                  ExpectMessage(wxS("ユーザーデータの移動に成功しました"), wxS("対象ユーザデータの移動に成功しました。"),
                                wxICON_INFORMATION));
    EXPECT_EQ(ReadTree(UserDir(kUser)), kBob);
    EXPECT_FALSE(wxDirExists(UserDir(wxS("bob"))));
    EXPECT_EQ(ReadTree(GetApplicationDirectory() + wxS("\\demo_backup_20140506070809\\") + GetUserDigest(kUser)), kDemo);
}

// A file held open in the folder to take over. Where the system refuses the
// rename, the current folder goes back in place and the player hears so;
// where it allows it (Wine), the move goes through with the held file.
TEST_F(WindowsManagerTest, LocalMoveOfAFolderWithAFileHeldOpen)
{
    const bool refused = SystemRefusesRenameOfHeldFolder(m_home.Folder());
    WriteTree(UserDir(wxS("bob")), kBob);
    WriteTree(UserDir(kUser), kDemo);
    HeldFile held(UserDir(wxS("bob")) + wxS("\\save\\b.sav"));
    ASSERT_TRUE(held.Held());
    MakeManager(wxString());
    if (!refused) {
        std::cout << "[ NOTE     ] " << kWineAllowsRename << '\n';
        wxTEST_DIALOG(Click(Button(wxS("別ユーザーデータの移動"))), FirstMoveQuestion(), ExpectMoveInput(wxS("bob")),
                      FoundQuestion(),
                      ExpectMessage(wxS("ユーザーデータの移動に成功しました"), wxS("対象ユーザデータの移動に成功しました。"),
                                    wxICON_INFORMATION));
        held.Release();
        EXPECT_EQ(ReadTree(UserDir(kUser)), kBob);
        return;
    }
    wxTEST_DIALOG(Click(Button(wxS("別ユーザーデータの移動"))), FirstMoveQuestion(), ExpectMoveInput(wxS("bob")),
                  FoundQuestion(),
                  ExpectMessage(wxS("ユーザーデータの移動に失敗しました"),
                                wxS("何らかの理由でデータの移動ができませんでした。\n\n現在のユーザーのデータは変更されていません。"),
                                wxICON_ERROR));
    held.Release();
    EXPECT_EQ(ReadTree(UserDir(kUser)), kDemo);
    EXPECT_EQ(ReadTree(UserDir(wxS("bob"))), kBob);
}
