// Taking over another user's or the unknown user's local folder: the
// questions and warnings, both backups, and the replacement that never leaves
// the player without data.

#include <algorithm>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <wx/filefn.h>
#include <wx/filename.h>

#include "common/folders.h"
#include "common/valuestore.h"
#include "gamedata/savejournal.h"
#include "tests/launcher/savedata/managerfixture.h"

namespace {

const wxString kSep = wxString(wxFILE_SEP_PATH);

ExpectMessage FirstMoveQuestion(int answer = wxID_YES)
{
    return ExpectMessage(wxS("ローカルセーブデータの移動"),
                         wxS("ローカルにある指定ユーザー名のセーブデータを\n現在のサインインユーザー(Ann)に紐付けますか？"),
                         wxICON_WARNING, answer);
}

ExpectMessage FoundQuestion(const wxString& typed, int answer = wxID_YES)
{
    return ExpectMessage(wxS("対象ユーザーのディレクトリが見つかりました"),
                         wxString::Format(wxS("対象ユーザー(%s)のディレクトリが見つかりました。\n"
                                              "現在のサインインユーザー(Ann)に紐付けますか？"),
                                          typed),
                         wxICON_WARNING, answer);
}

ExpectMessage BackupFailedBox()
{
    return ExpectMessage(wxS("バックアップが作成できませんでした"), wxS("何らかの理由でバックアップを作ることができませんでした。"),
                         wxICON_ERROR);
}

ExpectMessage AdoptQuestion(int answer = wxID_YES)
{
    return ExpectMessage(wxS("不明ユーザーのセーブデータが見つかりました"),
                         wxS("セーブデータを現在のサインインユーザーに紐付けますか？\n"
                             "不明ユーザーのままではランチャーの各機能が機能しません。"),
                         wxICON_WARNING, answer);
}

ExpectMessage OverwriteQuestion(int answer = wxID_YES)
{
    return ExpectMessage(wxS("現在のユーザーディレクトリも存在します"),
                         wxS("このまま実行すると現在のユーザーディレクトリの中身は上書きされます。\n本当によろしいですか？"),
                         wxICON_WARNING, answer);
}

ExpectMessage AdoptedBox()
{
    return ExpectMessage(wxS("ユーザの関連付けに成功しました"), wxS("不明ユーザデータを現在のユーザへの関連付けを完了しました。"),
                         wxICON_INFORMATION);
}

// Makes a folder impossible to rename for the super-user (the immutable
// flag); permissions do not hold the super-user back.
class RenameLock {
public:
    explicit RenameLock(const wxString& folder) : m_folder(folder) { m_locked = SetFlag(true); }
    ~RenameLock()
    {
        if (m_locked)
            SetFlag(false);
    }
    bool Locked() const { return m_locked; }

private:
    bool SetFlag(bool on)
    {
        if (geteuid() != 0)
            return false;
        const int fd = open(m_folder.utf8_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        bool done = false;
        if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0)
            close(fd);
        return done;
    }

    wxString m_folder;
    bool m_locked = false;
};

} // namespace

class LocalMoveTest : public SaveDataManagerTest {
protected:
    void SetUp() override
    {
        SaveDataManagerTest::SetUp();
        m_now = wxDateTime(6, wxDateTime::May, 2014, 7, 8, 9);
    }

    // An offline manager whose clock and rename the test controls.
    TestManager* Manager()
    {
        SaveDataManagerOptions options = FastOptions();
        options.now = [this] { return m_now; };
        if (m_rename)
            options.renameFolder = m_rename;
        return MakeManager(wxString(), options);
    }

    static const FileTree& Bob() { static const FileTree tree{{wxS("config.ini"), "bob"}, {wxS("save/b.sav"), "B"}}; return tree; }
    static const FileTree& Ann() { static const FileTree tree{{wxS("config.ini"), "ann"}, {wxS("save/a.sav"), "A"}}; return tree; }
    static const FileTree& Unknown() { static const FileTree tree{{wxS("save/u.sav"), "U"}}; return tree; }
    static wxString UnknownDir() { return AppDir() + kSep + wxS("Anonymous"); }
    static wxString MoveBackup() { return AppDir() + kSep + wxS("Ann_backup_20140506070809"); }
    static wxString Digest(const wxString& name) { return GetUserDigest(name); }

    wxDateTime m_now;
    FolderRename m_rename;
};

TEST_F(LocalMoveTest, MoveWithACurrentFolderBacksItUpFirst)
{
    WriteTree(UserDir(wxS("bob")), Bob());
    WriteTree(UserDir(UserName()), Ann());
    Manager();
    wxTEST_DIALOG(TestManager::Click(MoveButton()), FirstMoveQuestion(), ExpectMoveInput(wxS("bob")),
                  FoundQuestion(wxS("bob")),
                  ExpectMessage(wxS("ユーザーデータの移動に成功しました"), wxS("対象ユーザデータの移動に成功しました。"),
                                wxICON_INFORMATION));
    EXPECT_EQ(ReadTree(UserDir(UserName())), Bob());
    EXPECT_FALSE(wxDirExists(UserDir(wxS("bob"))));
    EXPECT_EQ(ReadTree(MoveBackup() + kSep + Digest(UserName())), Ann());
    // Nothing else is left behind in the application folder.
    wxArrayString entries;
    wxDir(AppDir()).GetAllFiles(AppDir(), &entries, wxEmptyString, wxDIR_DIRS | wxDIR_FILES);
    EXPECT_EQ(entries.size(), Bob().size() + Ann().size());
}

TEST_F(LocalMoveTest, MoveWithoutACurrentFolderRenamesDirectly)
{
    WriteTree(UserDir(wxS("bob")), Bob());
    wxFileName::Mkdir(UnknownDir(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    Manager();
    EXPECT_TRUE(RecoverButton()->IsEnabled());
    wxTEST_DIALOG(TestManager::Click(MoveButton()), FirstMoveQuestion(), ExpectMoveInput(wxS("bob")),
                  FoundQuestion(wxS("bob")),
                  ExpectMessage(wxS("ユーザデータの移動に成功しました"),
                                wxS("対象ユーザーデータを現在のユーザへの関連付けが完了しました。"), wxICON_INFORMATION));
    EXPECT_EQ(ReadTree(UserDir(UserName())), Bob());
    EXPECT_FALSE(wxDirExists(MoveBackup())) << "no backup without a current folder";
    EXPECT_FALSE(RecoverButton()->IsEnabled());
}

TEST_F(LocalMoveTest, TheInputLoopWarnsAndAsksAgain)
{
    WriteTree(UserDir(wxS("bob")), Bob());
    Manager();
    // More dialogs than the one-line form takes: the hook by hand.
    const ExpectMessage question = FirstMoveQuestion();
    const ExpectMoveInput empty{wxString()};
    const ExpectMessage emptyWarning(wxS("ユーザー名が入力されていません"), wxS("対象のユーザー名を入力してください。"),
                                     wxICON_WARNING);
    const ExpectMoveInput same(wxS("Ann"));
    const ExpectMessage sameWarning(wxS("対象のユーザー名が現在のログインユーザー名と同じです"),
                                    wxS("現在のサインインユーザーと同じ名前を指定することはできません。"), wxICON_WARNING);
    // Another letter case is another user, whose folder does not exist.
    const ExpectMoveInput otherCase(wxS("ANN"));
    const ExpectMessage otherCaseWarning(
        wxS("対象ユーザーのディレクトリが見つかりませんでした"),
        wxS("対象ユーザー(ANN)のディレクトリが見つかりませんでした。\nユーザー名は大文字小文字等も区別されます。"),
        wxICON_WARNING);
    const ExpectMoveInput relative(wxS("../bob"));
    const ExpectMessage relativeWarning(wxS("対象ユーザーのディレクトリが見つかりませんでした"), wxS("対象ユーザー(../bob)"),
                                        wxICON_WARNING);
    // Cancelling ends the move without a message.
    const ExpectMoveInput cancel(wxS("bob"), wxID_CANCEL);
    VeltraDialogHook hook(__FILE__, __LINE__, __func__);
    const wxModalExpectation* expectations[] = {&question,  &empty,     &emptyWarning,     &same,
                                                &sameWarning, &otherCase, &otherCaseWarning, &relative,
                                                &relativeWarning, &cancel};
    for (const wxModalExpectation* expectation : expectations)
        hook.AddExpectation(*expectation);
    TestManager::Click(MoveButton());
    hook.CheckUnmetExpectations();
    EXPECT_EQ(ReadTree(UserDir(wxS("bob"))), Bob());
    EXPECT_FALSE(wxDirExists(UserDir(UserName())));
}

TEST_F(LocalMoveTest, AnsweringNoEndsTheMove)
{
    WriteTree(UserDir(wxS("bob")), Bob());
    Manager();
    wxTEST_DIALOG(TestManager::Click(MoveButton()), FirstMoveQuestion(wxID_NO));
    wxTEST_DIALOG(TestManager::Click(MoveButton()), FirstMoveQuestion(), ExpectMoveInput(wxS("bob")),
                  FoundQuestion(wxS("bob"), wxID_NO));
    EXPECT_EQ(ReadTree(UserDir(wxS("bob"))), Bob());
    EXPECT_FALSE(wxDirExists(UserDir(UserName())));
}

// The signed-in name forms the backup's name: names that cannot form one
// folder name in the application folder take the backup-failed path, and
// nothing changes.
TEST_F(LocalMoveTest, ANameThatCannotNameTheBackupChangesNothing)
{
    const wxString names[] = {
        wxS("a/b"), wxS("..\\..\\x"), wxS(".."), wxS("..."), wxS("tab\there"), wxS("C:"), wxString(240, wxS('n')),
    };
    for (const wxString& name : names) {
        SCOPED_TRACE(name.utf8_string());
        ASSERT_TRUE(SetRegistryValue("LastSignInUser", name));
        WriteTree(UserDir(wxS("bob")), Bob());
        WriteTree(UserDir(name), Ann());
        Manager();
        wxTEST_DIALOG(TestManager::Click(MoveButton()),
                      ExpectMessage(wxS("ローカルセーブデータの移動"), wxS("現在のサインインユーザー("), wxICON_WARNING, wxID_YES),
                      ExpectMoveInput(wxS("bob")),
                      ExpectMessage(wxS("対象ユーザーのディレクトリが見つかりました"), wxS("対象ユーザー(bob)"), wxICON_WARNING,
                                    wxID_YES),
                      BackupFailedBox());
        EXPECT_EQ(ReadTree(UserDir(wxS("bob"))), Bob());
        EXPECT_EQ(ReadTree(UserDir(name)), Ann());
        wxArrayString entries;
        wxDir(AppDir()).GetAllFiles(AppDir(), &entries, wxEmptyString, wxDIR_DIRS | wxDIR_FILES);
        EXPECT_EQ(entries.size(), Bob().size() + Ann().size()) << "nothing was created";
        wxFileName::Rmdir(AppDir(), wxPATH_RMDIR_RECURSIVE);
        // Nothing reached outside the application folder either.
        EXPECT_FALSE(wxFileName::Exists(Path(wxS("x_backup_20140506070809"))));
        EXPECT_FALSE(wxFileName::Exists(Path(wxS("data/x_backup_20140506070809"))));
    }
}

TEST_F(LocalMoveTest, ABackupFolderThatCannotBeMadeChangesNothing)
{
    WriteTree(UserDir(wxS("bob")), Bob());
    WriteTree(UserDir(UserName()), Ann());
    // A file where the backup folder would go.
    ASSERT_TRUE(WriteTestFile(MoveBackup(), "in the way"));
    Manager();
    wxTEST_DIALOG(TestManager::Click(MoveButton()), FirstMoveQuestion(), ExpectMoveInput(wxS("bob")),
                  FoundQuestion(wxS("bob")), BackupFailedBox());
    EXPECT_EQ(ReadTree(UserDir(wxS("bob"))), Bob());
    EXPECT_EQ(ReadTree(UserDir(UserName())), Ann());
}

// The source folder cannot be renamed: the current folder, already set
// aside, goes back in place and the player hears so.
TEST_F(LocalMoveTest, AFailedRenameKeepsTheCurrentFolder)
{
    WriteTree(UserDir(wxS("bob")), Bob());
    WriteTree(UserDir(UserName()), Ann());
    RenameLock lock(UserDir(wxS("bob")));
    if (!lock.Locked())
        GTEST_SKIP() << "this system cannot make a folder unrenamable";
    Manager();
    wxTEST_DIALOG(TestManager::Click(MoveButton()), FirstMoveQuestion(), ExpectMoveInput(wxS("bob")),
                  FoundQuestion(wxS("bob")),
                  ExpectMessage(wxS("ユーザーデータの移動に失敗しました"),
                                wxS("何らかの理由でデータの移動ができませんでした。\n\n現在のユーザーのデータは変更されていません。"),
                                wxICON_ERROR));
    EXPECT_EQ(ReadTree(UserDir(UserName())), Ann());
    EXPECT_EQ(ReadTree(UserDir(wxS("bob"))), Bob());
    EXPECT_EQ(ReadTree(MoveBackup() + kSep + Digest(UserName())), Ann()) << "the backup stays";
}

// When even putting the current folder back fails, the player is told where
// it lies, and the next start puts it back.
TEST_F(LocalMoveTest, WhenTheCurrentFolderCannotGoBackThePlayerLearnsWhere)
{
    WriteTree(UserDir(wxS("bob")), Bob());
    WriteTree(UserDir(UserName()), Ann());
    int calls = 0;
    m_rename = [&calls](const wxString& from, const wxString& to) {
        return ++calls == 1 && RenameFolder(from, to); // only the move aside succeeds
    };
    const wxString asidePrefix = UserDir(UserName()) + wxS(".replaced-");
    Manager();
    wxTEST_DIALOG(TestManager::Click(MoveButton()), FirstMoveQuestion(), ExpectMoveInput(wxS("bob")),
                  FoundQuestion(wxS("bob")),
                  ExpectMessage(wxS("ユーザーデータの移動に失敗しました"),
                                wxS("現在のユーザーのデータは次のフォルダに残っています：\n") + asidePrefix, wxICON_ERROR));
    EXPECT_EQ(calls, 3);
    FolderJournal journal;
    ASSERT_TRUE(ReadJournal(UserDir(UserName()), journal));
    EXPECT_TRUE(journal.aside.StartsWith(asidePrefix));
    EXPECT_EQ(ReadTree(journal.aside), Ann());
    EXPECT_EQ(ReadTree(UserDir(wxS("bob"))), Bob());

    EXPECT_EQ(RecoverFolder(UserDir(UserName())), RecoveryOutcome::RolledBack);
    EXPECT_EQ(ReadTree(UserDir(UserName())), Ann());
    EXPECT_EQ(ReadTree(UserDir(wxS("bob"))), Bob());
    EXPECT_FALSE(wxFileExists(JournalPathOf(UserDir(UserName()))));
}

// Links inside the current folder are not followed into the backup.
TEST_F(LocalMoveTest, TheBackupDoesNotFollowLinks)
{
    WriteTree(UserDir(wxS("bob")), Bob());
    WriteTree(UserDir(UserName()), Ann());
    ASSERT_TRUE(WriteTestFile(Path(wxS("outside/secret.txt")), "secret"));
    ASSERT_EQ(symlink(Path(wxS("outside/secret.txt")).utf8_str(),
                      (UserDir(UserName()) + kSep + wxS("file-link")).utf8_str()),
              0);
    ASSERT_EQ(symlink(Path(wxS("outside")).utf8_str(), (UserDir(UserName()) + kSep + wxS("dir-link")).utf8_str()),
              0);
    Manager();
    wxTEST_DIALOG(TestManager::Click(MoveButton()), FirstMoveQuestion(), ExpectMoveInput(wxS("bob")),
                  FoundQuestion(wxS("bob")),
                  ExpectMessage(wxS("ユーザーデータの移動に成功しました"), wxS("対象ユーザデータの移動に成功しました。"),
                                wxICON_INFORMATION));
    EXPECT_EQ(ReadTree(MoveBackup() + kSep + Digest(UserName())), Ann());
    EXPECT_EQ(ReadTestFile(Path(wxS("outside/secret.txt"))), "secret") << "the link's target stays";
}

// A file the copy cannot read, deep in the save folder: the backup is not
// whole, so nothing may be replaced.
TEST_F(LocalMoveTest, ABackupMissingAFileInASubFolderChangesNothing)
{
    WriteTree(UserDir(wxS("bob")), Bob());
    WriteTree(UserDir(UserName()), Ann());
    const wxString socketPath = UserDir(UserName()) + kSep + wxS("save") + kSep + wxS("held");
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath.utf8_string();
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    Manager();
    wxTEST_DIALOG(TestManager::Click(MoveButton()), FirstMoveQuestion(), ExpectMoveInput(wxS("bob")),
                  FoundQuestion(wxS("bob")), BackupFailedBox());
    close(listener);
    EXPECT_EQ(ReadTestFile(UserDir(UserName()) + kSep + wxS("save") + kSep + wxS("a.sav")), "A");
    EXPECT_EQ(ReadTree(UserDir(wxS("bob"))), Bob());
}

// The buttons follow the save folder the move or the recovery brought.
TEST_F(LocalMoveTest, TheButtonsFollowTheAdoptedSaveFolder)
{
    WriteTree(UserDir(wxS("bob")), Bob());
    Manager();
    EXPECT_FALSE(ResetButton()->IsEnabled());
    wxTEST_DIALOG(TestManager::Click(MoveButton()), FirstMoveQuestion(), ExpectMoveInput(wxS("bob")),
                  FoundQuestion(wxS("bob")),
                  ExpectMessage(wxS("ユーザデータの移動に成功しました"),
                                wxS("対象ユーザーデータを現在のユーザへの関連付けが完了しました。"), wxICON_INFORMATION));
    EXPECT_TRUE(ResetButton()->IsEnabled());

    // The unknown user's data has no save folder: adopting it leaves none.
    WriteTree(UnknownDir(), {{wxS("config.ini"), "u"}});
    DestroyManager();
    Manager();
    EXPECT_TRUE(ResetButton()->IsEnabled());
    wxTEST_DIALOG(TestManager::Click(RecoverButton()), AdoptQuestion(), OverwriteQuestion(), AdoptedBox());
    EXPECT_FALSE(ResetButton()->IsEnabled());
}

TEST_F(LocalMoveTest, RecoveryWithACurrentFolderBacksUpBoth)
{
    WriteTree(UnknownDir(), Unknown());
    WriteTree(UserDir(UserName()), Ann());
    Manager();
    ASSERT_TRUE(RecoverButton()->IsEnabled());
    wxTEST_DIALOG(TestManager::Click(RecoverButton()), AdoptQuestion(), OverwriteQuestion(), AdoptedBox());
    EXPECT_EQ(ReadTree(UserDir(UserName())), Unknown());
    EXPECT_FALSE(wxDirExists(UnknownDir()));
    const wxString backup = AppDir() + kSep + wxS("anonymous_backup") + kSep;
    EXPECT_EQ(ReadTree(backup + wxS("Anonymous")), Unknown());
    EXPECT_EQ(ReadTree(backup + Digest(UserName())), Ann());
    EXPECT_FALSE(RecoverButton()->IsEnabled());
}

TEST_F(LocalMoveTest, RecoveryWithoutACurrentFolderRenamesDirectly)
{
    WriteTree(UnknownDir(), Unknown());
    Manager();
    wxTEST_DIALOG(TestManager::Click(RecoverButton()), AdoptQuestion(), AdoptedBox());
    EXPECT_EQ(ReadTree(UserDir(UserName())), Unknown());
    EXPECT_FALSE(wxDirExists(AppDir() + kSep + wxS("anonymous_backup")));
    EXPECT_FALSE(RecoverButton()->IsEnabled());
}

TEST_F(LocalMoveTest, RecoveryStopsAtEachNo)
{
    WriteTree(UnknownDir(), Unknown());
    WriteTree(UserDir(UserName()), Ann());
    Manager();
    wxTEST_DIALOG(TestManager::Click(RecoverButton()), AdoptQuestion(wxID_NO));
    wxTEST_DIALOG(TestManager::Click(RecoverButton()), AdoptQuestion(), OverwriteQuestion(wxID_NO));
    EXPECT_EQ(ReadTree(UserDir(UserName())), Ann());
    EXPECT_EQ(ReadTree(UnknownDir()), Unknown());
    EXPECT_TRUE(RecoverButton()->IsEnabled());
}

TEST_F(LocalMoveTest, RecoveryWhoseBackupCannotBeMadeChangesNothing)
{
    WriteTree(UnknownDir(), Unknown());
    WriteTree(UserDir(UserName()), Ann());
    ASSERT_TRUE(WriteTestFile(AppDir() + kSep + wxS("anonymous_backup"), "in the way"));
    Manager();
    wxTEST_DIALOG(TestManager::Click(RecoverButton()), AdoptQuestion(), OverwriteQuestion(), BackupFailedBox());
    EXPECT_EQ(ReadTree(UserDir(UserName())), Ann());
    EXPECT_EQ(ReadTree(UnknownDir()), Unknown());
}

TEST_F(LocalMoveTest, ARecoveryWhoseRenameFailsKeepsTheCurrentFolder)
{
    WriteTree(UnknownDir(), Unknown());
    WriteTree(UserDir(UserName()), Ann());
    RenameLock lock(UnknownDir());
    if (!lock.Locked())
        GTEST_SKIP() << "this system cannot make a folder unrenamable";
    Manager();
    wxTEST_DIALOG(TestManager::Click(RecoverButton()), AdoptQuestion(), OverwriteQuestion(),
                  ExpectMessage(wxS("ユーザの関連付けに失敗しました"),
                                wxS("何らかの理由で関連付けに失敗しました。\n\n現在のユーザーのデータは変更されていません。"),
                                wxICON_ERROR));
    EXPECT_EQ(ReadTree(UserDir(UserName())), Ann());
    EXPECT_TRUE(RecoverButton()->IsEnabled());
}

TEST(MoveBackupPath, IsTheNameAndTheLocalTimeInTheApplicationFolder)
{
    wxString out;
    ASSERT_TRUE(MakeMoveBackupPath(wxS("/app"), wxS("u"), wxDateTime(6, wxDateTime::May, 2014, 7, 8, 9), out));
    EXPECT_EQ(out, wxS("/app/u_backup_20140506070809/"));
    ASSERT_TRUE(MakeMoveBackupPath(wxS("/app"), wxS("さくら"), wxDateTime(6, wxDateTime::May, 2014, 7, 8, 9), out));
    EXPECT_EQ(out, wxS("/app/さくら_backup_20140506070809/"));
    // 255 units and no more, counted in the file system's bytes.
    const wxDateTime when(1, wxDateTime::Jan, 2020);
    EXPECT_TRUE(MakeMoveBackupPath(wxS("/app"), wxString(255 - 22, wxS('n')), when, out));
    EXPECT_FALSE(MakeMoveBackupPath(wxS("/app"), wxString(256 - 22, wxS('n')), when, out));
    EXPECT_FALSE(MakeMoveBackupPath(wxS("/app"), wxString(80, wxS('あ')), when, out));
    for (const wchar_t* bad : {L"", L".", L"..", L"a/b", L"a\\b", L"a\x01", L"a\x7f", L"a:b", L"a*", L"a?", L"a\"",
                               L"a<", L"a>", L"a|"})
        EXPECT_FALSE(MakeMoveBackupPath(wxS("/app"), bad, when, out)) << wxString(bad).utf8_string();
}
