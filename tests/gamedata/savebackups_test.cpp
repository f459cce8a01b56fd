// Dated backups of replaced save data and the record of the last
// synchronisation, with real folders and a private registry root.

#include <cerrno>
#include <memory>

#include <gtest/gtest.h>
#include <wx/filename.h>

#include "common/folders.h"
#include "common/lasterror.h"
#include "gamedata/savebackups.h"
#include "gamedata/savedata.h"
#include "gamedata/savesync.h"
#include "tests/gamedata/saveenvironment.h"
#include "tests/support/failingsystemcall.h"

namespace {

// Builds backups and save folders under a temporary root and checks how they are listed, pruned,
// restored and compared with the last synchronisation. A backup is a dated folder with a save
// folder and numbers.txt in it, and it is listed only if the save folder is there. ListSaveBackups
// yields the values that RestoreSaveBackup takes. The eight save numbers live in SaveEnvironment,
// outside these folders, so tests set them before a restore. The later tests pair a folder digest
// with the cloud's time in a SaveSyncRecord to tell which side has changed.
class SaveBackupsTest : public ::testing::Test {
protected:
    wxString Save() const { return m_root / wxS("save"); }
    wxString Backups() const { return m_root / wxS("backups"); }

    // Fixed times make names and order predictable; second sets apart backups of the same day.
    static wxDateTime At(int day, int second = 0) { return wxDateTime(day, wxDateTime::Mar, 2030, 12, 0, second); }

    // A complete backup of the tree and numbers taken at when.
    wxString MakeBackup(const wxDateTime& when, const FileTree& tree, const std::string& numbers)
    {
        // The path depends on what is already on disk: if a backup of the same second exists, the
        // new name ends in -2. Each backup must therefore be written before the next path is
        // requested.
        const wxString path = NewSaveBackupPath(Backups(), when);
        WriteTree(JoinPath(path, wxS("save")), tree);
        EXPECT_TRUE(WriteTestFile(JoinPath(path, wxS("numbers.txt")), numbers));
        return path;
    }

    SaveEnvironment m_environment;
    TempFolder m_root;
};

TEST_F(SaveBackupsTest, ListsCompleteBackupsNewestFirst)
{
    const wxString older = MakeBackup(At(1), {{wxS("a.sav"), "1"}}, "1,1,1,1,1,1,1,1");
    const wxString newer = MakeBackup(At(2), {{wxS("a.sav"), "2"}}, "2,2,2,2,2,2,2,2");
    const wxString sameSecond = MakeBackup(At(2), {{wxS("a.sav"), "3"}}, "3,3,3,3,3,3,3,3");
    EXPECT_EQ(sameSecond, newer + wxS("-2"));
    // Only the numbers: a restore that never got to move the folder there.
    ASSERT_TRUE(WriteTestFile(JoinPath(NewSaveBackupPath(Backups(), At(3)), wxS("numbers.txt")), "x"));

    const std::vector<SaveBackup> backups = ListSaveBackups(Backups());
    ASSERT_EQ(backups.size(), 3u);
    // Both backups carry the same time, so the suffix decides: the one ending in -2 was made later
    // and counts as newer.
    EXPECT_EQ(backups[0].path, sameSecond);
    EXPECT_EQ(backups[1].path, newer);
    EXPECT_EQ(backups[2].path, older);
    EXPECT_EQ(backups[2].when, At(1));
}

TEST_F(SaveBackupsTest, PruningKeepsTheNewestFive)
{
    std::vector<wxString> paths;
    for (int day = 1; day <= 7; ++day)
        paths.push_back(MakeBackup(At(day), {{wxS("a.sav"), std::to_string(day)}}, "0"));
    // Five of the seven complete backups stay, days 3 to 7, which are paths[2] to paths[6]. This
    // incomplete one is older than day 3 and goes, while the one of day 9 is newer than all of
    // them and stays.
    const wxString incompleteOld = NewSaveBackupPath(Backups(), At(1, 30));
    ASSERT_TRUE(WriteTestFile(JoinPath(incompleteOld, wxS("numbers.txt")), "x"));
    const wxString incompleteNew = NewSaveBackupPath(Backups(), At(9));
    ASSERT_TRUE(WriteTestFile(JoinPath(incompleteNew, wxS("numbers.txt")), "x"));

    PruneSaveBackups(Backups());
    const std::vector<SaveBackup> kept = ListSaveBackups(Backups());
    ASSERT_EQ(kept.size(), kKeptSaveBackups);
    EXPECT_EQ(kept.front().path, paths[6]);
    EXPECT_EQ(kept.back().path, paths[2]);
    EXPECT_FALSE(wxDirExists(paths[0]));
    EXPECT_FALSE(wxDirExists(incompleteOld));
    EXPECT_TRUE(wxDirExists(incompleteNew)) << "may belong to a restore under way";
}

// A backup goes back as a restore does, and what it replaces is kept too:
// nothing is ever the only copy.
TEST_F(SaveBackupsTest, ABackupGoesBackAndTheReplacedDataIsKept)
{
    const FileTree backedUp = {{wxS("a.sav"), "from the backup"}, {wxS("sub/b.sav"), "b"}};
    const wxString backupPath = MakeBackup(At(1), backedUp, "1,2,3,4,5,6,7,8");
    WriteTree(Save(), {{wxS("now.sav"), "current"}});
    // Sets the numbers to 40 through 47, which the restore must save in the new backup before it
    // puts 1 to 8 in their place.
    SaveEnvironment::SetEightNumbers(40);

    const wxString newBackup = NewSaveBackupPath(Backups(), At(5));
    ASSERT_TRUE(RestoreSaveBackup(ListSaveBackups(Backups()).front(), Save(), newBackup));
    EXPECT_EQ(ReadTree(Save()), backedUp);
    EXPECT_EQ(SaveEnvironment::SaveNumber(0), 1);
    EXPECT_EQ(SaveEnvironment::SaveNumber(7), 8);
    EXPECT_EQ(ReadTree(JoinPath(backupPath, wxS("save"))), backedUp) << "the backup stays";
    EXPECT_EQ(ReadTree(JoinPath(newBackup, wxS("save"))), (FileTree{{wxS("now.sav"), "current"}}));
    EXPECT_EQ(ReadTestFile(JoinPath(newBackup, wxS("numbers.txt"))), "40,41,42,43,44,45,46,47");
}

// A backup that cannot go back leaves the save data as it was, and the
// record names why: its folder is gone (0x5a, with that folder), or the
// disk takes no journal or copy (0x6d).
TEST_F(SaveBackupsTest, ABackupThatCannotGoBackSaysWhyAndChangesNothing)
{
    const struct {
        const char* name;
        bool folderGone;
        int code;
    } cases[] = {{"backup folder gone", true, 0x5a}, {"disk full", false, 0x6d}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the second round would find the first round's folder for the same second
        // and get a path ending in -2.
        RemoveFolderTree(Backups());
        const wxString backupPath = MakeBackup(At(1), {{wxS("a.sav"), "from the backup"}}, "1,2,3,4,5,6,7,8");
        // Listed while the backup is still complete; once its save folder is removed below, it
        // would no longer appear in the list.
        const SaveBackup backup = ListSaveBackups(Backups()).front();
        const FileTree current = {{wxS("now.sav"), "current"}};
        WriteTree(Save(), current);
        SaveEnvironment::SetEightNumbers(40);
        if (c.folderGone)
            ASSERT_TRUE(RemoveFolderTree(JoinPath(backupPath, wxS("save"))));
        SetLastErrorInfo(0, wxEmptyString);
        bool restored = true;
        {
            // The inner block limits the failing writes to the restore: the object is destroyed
            // before the checks and before the next round writes its files.
            std::unique_ptr<test_support::FailingSystemCall> fullDisk;
            if (!c.folderGone)
                fullDisk = std::make_unique<test_support::FailingSystemCall>(test_support::SystemCall::Write, ENOSPC);
            restored = RestoreSaveBackup(backup, Save(), NewSaveBackupPath(Backups(), At(5)));
        }
        EXPECT_FALSE(restored);
        EXPECT_EQ(LastErrorCode, c.code);
        if (c.folderGone)
            EXPECT_EQ(LastErrorMessage, JoinPath(backupPath, wxS("save")));
        EXPECT_EQ(ReadTree(Save()), current);
        EXPECT_EQ(SaveEnvironment::SaveNumber(0), 40);
    }
}

// ---------------------------------------------------------------------------
// The record of the last synchronisation

TEST_F(SaveBackupsTest, TheFolderDigestFollowsNamesSizesAndContents)
{
    WriteTree(Save(), {{wxS("a.sav"), "one"}, {wxS("sub/b.sav"), "two"}});
    const wxString first = DigestSaveFolder(Save());
    EXPECT_EQ(first.length(), 32u);
    EXPECT_EQ(DigestSaveFolder(Save()), first);
    // A missing folder gives an empty string, which cannot be confused with the 32 characters of a
    // real digest.
    EXPECT_EQ(DigestSaveFolder(m_root / wxS("missing")), wxString());

    const struct {
        const char* label;
        FileTree change;
    } changes[] = {
        {"content", {{wxS("a.sav"), "One"}}},
        {"new file", {{wxS("c.sav"), ""}}},
    };
    // One has the same length as one, so only the content can reveal that change; c.sav is empty,
    // so only its name can reveal the other.
    for (const auto& c : changes) {
        SCOPED_TRACE(c.label);
        WriteTree(Save(), c.change);
        EXPECT_NE(DigestSaveFolder(Save()), first);
        // Undoes either change. The rewritten file has a new modification time, so getting the
        // first digest back shows that times do not count.
        WriteTree(Save(), {{wxS("a.sav"), "one"}});
        wxRemoveFile(Save() + wxFILE_SEP_PATH + wxS("c.sav"));
        EXPECT_EQ(DigestSaveFolder(Save()), first);
    }
    ASSERT_TRUE(RenameFolder(Save() + wxFILE_SEP_PATH + wxS("sub"), Save() + wxFILE_SEP_PATH + wxS("sub2")));
    EXPECT_NE(DigestSaveFolder(Save()), first) << "a renamed folder";
}

TEST_F(SaveBackupsTest, TheRecordTellsWhichSideChanged)
{
    WriteTree(Save(), {{wxS("a.sav"), "synced"}});
    const wxString local = m_root / wxS("local");
    SaveSyncRecord record;
    EXPECT_FALSE(ReadSaveSyncRecord(local, record));
    // This time is above 2,147,483,647, so it would not survive being stored as a signed 32-bit
    // number.
    ASSERT_TRUE(WriteSaveSyncRecord(local, SaveSyncRecord{4102444800, DigestSaveFolder(Save())}));
    ASSERT_TRUE(ReadSaveSyncRecord(local, record));
    EXPECT_EQ(record.cloudUpdatedAt, 4102444800);

    EXPECT_FALSE(LocalChangedSince(record, Save()));
    EXPECT_FALSE(CloudChangedSince(record, 4102444800));
    EXPECT_TRUE(CloudChangedSince(record, 4102444801));
    EXPECT_TRUE(CloudChangedSince(record, 1000)) << "another machine's clock may be behind: any other time counts";
    WriteTree(Save(), {{wxS("a.sav"), "played since"}});
    EXPECT_TRUE(LocalChangedSince(record, Save()));
    EXPECT_FALSE(LocalChangedSince(record, m_root / wxS("missing"))) << "nothing local to lose";
    // A recorded time of 0 gives nothing to compare with, so it does not count as a change in the
    // cloud.
    EXPECT_FALSE(CloudChangedSince(SaveSyncRecord{0, wxString()}, 5)) << "an upload whose time is not known yet";
}

} // namespace
