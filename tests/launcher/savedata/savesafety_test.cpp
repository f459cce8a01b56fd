// The manager's guards against losing a copy, with real windows: a stop that
// came after the swap is told, a save folder that cannot be renamed is left
// as it was, the backup a download took can be put back, and an upload over
// a cloud copy changed since the last transfer asks first.

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/choicdlg.h>
#include <wx/dir.h>
#include <wx/listbox.h>

#include "common/folders.h"
#include "gamedata/savedata.h"
#include "gamedata/savejournal.h"
#include "gamedata/savesync.h"
#include "tests/gamedata/saveenvironment.h"
#include "tests/launcher/savedata/managerfixture.h"
#include "tests/launcher/savedata/managermessages.h"
#include "tests/support/waitfor.h"

namespace {

ExpectMessage CloudChangedQuestion(int answer)
{
    return ExpectMessage(wxS("クラウドのセーブデータが更新されています"),
                         wxS("前回の同期以降に、別のパソコンからクラウドのセーブデータが更新されています。"), wxICON_WARNING,
                         answer);
}

const wxString kTimeFormat = wxS("%Y-%m-%d %H:%M:%S");

// The backup list: checks the times it offers (newest first), picks one or
// cancels.
class ExpectBackupChoice : public wxExpectModalBase<wxSingleChoiceDialog, ExpectBackupChoice> {
public:
    ExpectBackupChoice(std::initializer_list<wxDateTime> offered, int pick) : m_offered(offered), m_pick(pick) {}

protected:
    int OnInvoked(wxSingleChoiceDialog* dialog) const override
    {
        EXPECT_EQ(dialog->GetTitle(), wxS("バックアップから復元"));
        wxListBox* list = FindFirst<wxListBox>(dialog);
        EXPECT_NE(list, nullptr);
        if (!list)
            return wxID_CANCEL;
        std::vector<wxString> shown;
        for (unsigned i = 0; i < list->GetCount(); ++i)
            shown.push_back(list->GetString(i));
        std::vector<wxString> expected;
        for (const wxDateTime& when : m_offered)
            expected.push_back(when.Format(kTimeFormat));
        EXPECT_EQ(shown, expected);
        if (m_pick < 0)
            return wxID_CANCEL;
        dialog->SetSelection(m_pick);
        return wxID_OK;
    }
    wxString GetDefaultDescription() const override { return wxS("backup list"); }

private:
    std::vector<wxDateTime> m_offered;
    int m_pick; // -1: cancel
};

// Every folder beside the save folder that a transfer stages or sets aside.
wxArrayString LeftBeside(const wxString& userDir)
{
    wxArrayString found;
    wxDir::GetAllFiles(userDir, &found, wxS("save.*"), wxDIR_DIRS | wxDIR_FILES);
    return found;
}

} // namespace

class SaveSafetyTest : public SaveDataManagerTest {
protected:
    // The cloud holds `tree` with the numbers from 40 (stored by another
    // machine, so nothing is recorded here); the local save folder holds
    // Local() with the numbers from 7.
    void CloudAndLocal(const wxString& sessionKey)
    {
        WriteSave(SampleSave(), 40);
        SavePackage package;
        ASSERT_TRUE(PackSaveData(SaveDir(), package));
        int code = -1;
        ASSERT_TRUE(RequestSaveDataUpload(sessionKey, package, code));
        ASSERT_EQ(code, 0);
        ASSERT_TRUE(RemoveFolderTree(SaveDir()));
        WriteSave(Local(), 7);
    }
    static FileTree Local() { return FileTree{{wxS("slot1.sav"), "played here"}}; }
    void ExpectLocalKept()
    {
        EXPECT_EQ(ReadTree(SaveDir()), Local());
        EXPECT_EQ(SaveEnvironment::SaveNumber(0), 7);
        EXPECT_EQ(SaveEnvironment::SaveNumber(7), 14);
    }
    void ExpectCloudCopy()
    {
        EXPECT_EQ(ReadTree(SaveDir()), SampleSave());
        EXPECT_EQ(SaveEnvironment::SaveNumber(0), 40);
        EXPECT_EQ(SaveEnvironment::SaveNumber(7), 47);
    }
};

// The player stops while the worker is already swapping the folders in: the
// stop comes too late, and once the worker has ended the player is told the
// save data was replaced after all.
TEST_F(SaveSafetyTest, AStopAfterTheSwapSaysTheSaveDataWasReplaced)
{
    StartService();
    const wxString sessionKey = SignIn();
    CloudAndLocal(sessionKey);
    const wxString save = SaveDir();
    // The swap's first rename (the save folder aside) comes right after the
    // commit point: the player presses stop there, and the worker goes on
    // only once the click that started it has returned.
    std::atomic<bool> release{false};
    std::atomic<int> asides{0};
    SaveDataManagerOptions options = FastOptions();
    options.renameFolder = [&](const wxString& from, const wxString& to) {
        if (from == save && asides++ == 0) {
            wxTheApp->CallAfter([] { AbortProgressDisplayNow(); });
            // The worker's thread: it waits without handling anything.
            WaitFor([&] { return release.load(); }, std::chrono::seconds(20), WhileWaiting::HandleNothing);
        }
        return RenameFolder(from, to);
    };
    TestManager* manager = MakeManager(sessionKey, options);
    WaitForList();
    wxTEST_DIALOG(TestManager::Click(DownloadButton()), DownloadQuestion());
    EXPECT_EQ(manager->m_downloadState, SAVE_PHASE_STOPPED);
    EXPECT_EQ(asides.load(), 1) << "the worker had passed the commit point";
    EXPECT_FALSE(DownloadButton()->IsEnabled()) << "held while the worker runs";
    EXPECT_FALSE(ResetButton()->IsEnabled());

    const ExpectMessage tooLate(wxS("ダウンロードのキャンセル"),
                                wxS("キャンセルする前にダウンロードが完了していたため、セーブデータは置き換えられました。"),
                                wxICON_INFORMATION);
    VeltraDialogHook hook(__FILE__, __LINE__, __func__);
    hook.AddExpectation(tooLate);
    release = true;
    ASSERT_TRUE(WorkerThread::WaitForAll(std::chrono::milliseconds(10000)));
    EXPECT_TRUE(WaitFor([this] { return ResetButton()->IsEnabled(); }));
    hook.CheckUnmetExpectations();
    ExpectCloudCopy();
    EXPECT_TRUE(LeftBeside(UserDir(UserName())).empty());
    EXPECT_TRUE(RestoreBackupButton()->IsEnabled()) << "the replaced data is a backup";
}

// On Windows a file the game holds open in the save folder keeps the folder
// from being renamed: the same failure, made here by the rename itself.
TEST_F(SaveSafetyTest, ASaveFolderThatCannotBeRenamedIsLeftAsItWas)
{
    StartService();
    const wxString sessionKey = SignIn();
    CloudAndLocal(sessionKey);
    const wxString save = SaveDir();
    SaveDataManagerOptions options = FastOptions();
    options.renameFolder = [save](const wxString& from, const wxString& to) {
        return from != save && RenameFolder(from, to);
    };
    MakeManager(sessionKey, options);
    WaitForList();
    wxTEST_DIALOG(TestManager::Click(DownloadButton()), DownloadQuestion(), SaveFolderBusy());
    ExpectLocalKept();
    EXPECT_TRUE(LeftBeside(UserDir(UserName())).empty()) << "the staged folder is gone";
    EXPECT_FALSE(RestoreBackupButton()->IsEnabled()) << "nothing was replaced, so nothing backed up";
}

// A journal the disk cannot take stops the download before anything changes,
// and the box says so rather than blaming a game that holds the files.
TEST_F(SaveSafetyTest, ADownloadWhoseJournalCannotBeWrittenSaysTheDiskIsFull)
{
    StartService();
    const wxString sessionKey = SignIn();
    CloudAndLocal(sessionKey);
    // A folder where the journal's temporary file goes, as a full disk refuses it.
    ASSERT_TRUE(wxFileName::Mkdir(JournalPathOf(SaveDir()) + wxS(".tmp"), 0777, wxPATH_MKDIR_FULL));
    MakeManager(sessionKey, FastOptions());
    WaitForList();
    wxTEST_DIALOG(TestManager::Click(DownloadButton()), DownloadQuestion(),
                  SaveNotWritable(wxS("データの展開に失敗しました")));
    ExpectLocalKept();
    EXPECT_FALSE(RestoreBackupButton()->IsEnabled()) << "nothing was replaced, so nothing backed up";
}

// A download keeps the data it replaces; the list offers it by its time and
// puts it back, and the data that return replaces is kept in turn.
TEST_F(SaveSafetyTest, TheBackupOfADownloadCanBePutBack)
{
    StartService();
    const wxString sessionKey = SignIn();
    CloudAndLocal(sessionKey);
    const wxDateTime beforeDownload(2, wxDateTime::Jan, 2024, 3, 4, 5);
    const wxDateTime beforeReturn(2, wxDateTime::Jan, 2024, 3, 4, 6);
    int calls = 0;
    SaveDataManagerOptions options = FastOptions();
    options.now = [&] { return ++calls == 1 ? beforeDownload : beforeReturn; };
    MakeManager(sessionKey, options);
    WaitForList();
    EXPECT_FALSE(RestoreBackupButton()->IsEnabled()) << "no backup yet";
    wxTEST_DIALOG(TestManager::Click(DownloadButton()), DownloadQuestion(),
                  DownloadSucceeded());
    ExpectCloudCopy();
    ASSERT_TRUE(RestoreBackupButton()->IsEnabled());

    const ExpectMessage confirmNo(wxS("復元の確認"), beforeDownload.Format(kTimeFormat) + wxS(" のバックアップを復元します。"),
                                  wxICON_WARNING, wxID_NO);
    wxTEST_DIALOG(TestManager::Click(RestoreBackupButton()), ExpectBackupChoice({beforeDownload}, 0), confirmNo);
    ExpectCloudCopy();
    wxTEST_DIALOG(TestManager::Click(RestoreBackupButton()), ExpectBackupChoice({beforeDownload}, -1));
    ExpectCloudCopy();

    wxTEST_DIALOG(TestManager::Click(RestoreBackupButton()), ExpectBackupChoice({beforeDownload}, 0),
                  ExpectMessage(wxS("復元の確認"), wxS("現在のセーブデータもバックアップとして残ります。"), wxICON_WARNING,
                                wxID_YES),
                  ExpectMessage(wxS("復元に成功しました"), wxS("バックアップの復元が正常に完了しました。"),
                                wxICON_INFORMATION));
    ExpectLocalKept();
    EXPECT_TRUE(LeftBeside(UserDir(UserName())).empty());
    // The downloaded data it replaced is the newest backup now.
    wxTEST_DIALOG(TestManager::Click(RestoreBackupButton()), ExpectBackupChoice({beforeReturn, beforeDownload}, 1),
                  ExpectMessage(wxS("復元の確認"), beforeDownload.Format(kTimeFormat), wxICON_WARNING, wxID_YES),
                  ExpectMessage(wxS("復元に成功しました"), wxS("バックアップの復元が正常に完了しました。"),
                                wxICON_INFORMATION));
    ExpectLocalKept();
}

// Another machine stored the cloud copy after this one's last transfer: an
// upload asks first, "いいえ" changes nothing, "はい" uploads and records it.
TEST_F(SaveSafetyTest, AnUploadOverANewerCloudCopyAsksFirst)
{
    StartService();
    const wxString sessionKey = SignIn();
    CloudAndLocal(sessionKey);
    int code = -1;
    std::int64_t cloudAt = 0;
    ASSERT_TRUE(RequestSaveDataList(sessionKey, UserName(), code, cloudAt));
    SavePackage cloudPackage;
    ASSERT_TRUE(RequestSaveDataDownload(sessionKey, UserName(), code, cloudPackage));
    // What this machine knew at its last transfer: an older cloud copy and
    // the local folder as it is.
    wxString userLocal;
    ASSERT_TRUE(GetSignedInUserLocalDirectory(userLocal));
    const SaveSyncRecord lastSync{cloudAt - 100, DigestSaveFolder(SaveDir())};
    ASSERT_TRUE(WriteSaveSyncRecord(userLocal, lastSync));

    TestManager* manager = MakeManager(sessionKey);
    WaitForList();
    wxTEST_DIALOG(TestManager::Click(UploadButton()), UploadQuestion(), CloudChangedQuestion(wxID_NO));
    EXPECT_EQ(WorkerThread::LiveCount(), 0) << "no upload started";
    std::int64_t nowAt = 0;
    ASSERT_TRUE(RequestSaveDataList(sessionKey, UserName(), code, nowAt));
    EXPECT_EQ(nowAt, cloudAt);
    SavePackage stillThere;
    ASSERT_TRUE(RequestSaveDataDownload(sessionKey, UserName(), code, stillThere));
    EXPECT_EQ(stillThere, cloudPackage) << "the cloud copy is as it was";
    SaveSyncRecord record;
    ASSERT_TRUE(ReadSaveSyncRecord(userLocal, record));
    EXPECT_EQ(record.cloudUpdatedAt, lastSync.cloudUpdatedAt);
    ExpectLocalKept();

    wxTEST_DIALOG(TestManager::Click(UploadButton()), UploadQuestion(), CloudChangedQuestion(wxID_YES), UploadSucceeded());
    EXPECT_EQ(manager->m_uploadResult, 0);
    WaitForList();
    ASSERT_TRUE(RequestSaveDataList(sessionKey, UserName(), code, nowAt));
    ASSERT_TRUE(ReadSaveSyncRecord(userLocal, record));
    EXPECT_EQ(record.cloudUpdatedAt, nowAt) << "the record follows the upload";
    EXPECT_EQ(record.localDigest, DigestSaveFolder(SaveDir()));
    // Nothing changed since: the next upload asks nothing more.
    wxTEST_DIALOG(TestManager::Click(UploadButton()), UploadQuestion(), UploadSucceeded());
}
