// A restore or move cut short at each of its steps (the process ends there,
// as with a crash or a kill), then the recovery the next start runs: the
// folder and the numbers are the old or the new data, whole. Also the stop
// at the commit point and the folders an older version left behind.

#include <cerrno>
#include <cstdlib>

#include <gtest/gtest.h>
#include <wx/dir.h>

#include "common/folders.h"
#include "common/lasterror.h"
#include "gamedata/savedata.h"
#include "gamedata/savejournal.h"
#include "tests/gamedata/saveenvironment.h"
#include "tests/support/failingsystemcall.h"

namespace {

constexpr int kCrashed = 77;

const FileTree& OldSave()
{
    static const FileTree tree{{wxS("a.sav"), "the player's"}, {wxS("sub/x.dat"), "old x"}};
    return tree;
}

const FileTree& NewSave()
{
    static const FileTree tree{{wxS("b.sav"), "from the service"}, {wxS("sub/y.dat"), std::string(30000, 'y')}};
    return tree;
}

const wxString kOldNumbers = wxS("10,11,12,13,14,15,16,17");
const wxString kNewNumbers = wxS("50,51,52,53,54,55,56,57");

class RecoveryTest : public ::testing::Test {
protected:
    void SetUp() override { SetLastErrorInfo(0, wxEmptyString); }

    wxString Save() const { return m_root / wxS("save"); }
    wxString Backup() const { return m_root / wxS("backups/1"); }

    // The package of the new save, made by the launcher's own packing; the
    // old save and numbers in place.
    SavePackage PrepareRestore()
    {
        WriteTree(m_root / wxS("source"), NewSave());
        SaveEnvironment::SetEightNumbers(50);
        SavePackage package;
        EXPECT_TRUE(PackSaveData(m_root / wxS("source"), package));
        WriteTree(Save(), OldSave());
        SaveEnvironment::SetEightNumbers(10);
        return package;
    }

    static wxString Numbers()
    {
        wxString numbers;
        ReadSaveNumbers(numbers);
        return numbers;
    }

    // Entries of the root other than the ones the test made.
    std::vector<wxString> LeftOver() const
    {
        std::vector<wxString> names;
        wxDir dir(m_root.Path());
        wxString name;
        for (bool more = dir.GetFirst(&name); more; more = dir.GetNext(&name)) {
            if (name != wxS("save") && name != wxS("source") && name != wxS("backups") && name != wxS("bob"))
                names.push_back(name);
        }
        return names;
    }

    SaveEnvironment m_environment;
    TempFolder m_root;
};

// ---------------------------------------------------------------------------
// Restore

struct RestoreCrashCase {
    const char* label;
    RestoreStep step;
    bool newData; // what the recovery leaves
};

void PrintTo(const RestoreCrashCase& c, std::ostream* os) { *os << c.label; }

const RestoreCrashCase kRestoreCrashes[] = {
    {"journal_written", RestoreStep::JournalWritten, false},
    {"old_folder_aside", RestoreStep::TargetAside, false},
    {"new_folder_in_place", RestoreStep::Swapped, true},
    {"numbers_written", RestoreStep::NumbersWritten, true},
    {"finished", RestoreStep::Finished, true},
};

class RestoreCrashTest : public RecoveryTest, public ::testing::WithParamInterface<RestoreCrashCase> {};

TEST_P(RestoreCrashTest, RecoveryLeavesOneWholePackage)
{
    const SavePackage package = PrepareRestore();
    const RestoreStep crashAt = GetParam().step;
    RestoreOptions options;
    options.backup = Backup();
    options.atStep = [crashAt](RestoreStep step) {
        if (step == crashAt)
            std::_Exit(kCrashed);
    };
    EXPECT_EXIT(
        {
            StagedRestore restore(Save(), options);
            if (restore.Stage(package))
                restore.Commit();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(kCrashed), "");

    const RecoveryOutcome outcome = RecoverFolder(Save());
    if (GetParam().newData) {
        EXPECT_EQ(ReadTree(Save()), NewSave());
        EXPECT_EQ(Numbers(), kNewNumbers);
        // The replaced data is kept whole, numbers included.
        EXPECT_EQ(ReadTree(Backup() + wxFILE_SEP_PATH + wxS("save")), OldSave());
        EXPECT_EQ(ReadTestFile(Backup() + wxFILE_SEP_PATH + wxS("numbers.txt")), kOldNumbers.utf8_string());
    } else {
        EXPECT_EQ(outcome, RecoveryOutcome::RolledBack);
        EXPECT_EQ(ReadTree(Save()), OldSave());
        EXPECT_EQ(Numbers(), kOldNumbers);
    }
    EXPECT_TRUE(LeftOver().empty()) << LeftOver().front().utf8_string();
    EXPECT_EQ(RecoverFolder(Save()), RecoveryOutcome::NothingToDo);
}

INSTANTIATE_TEST_SUITE_P(Steps, RestoreCrashTest, ::testing::ValuesIn(kRestoreCrashes),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(RecoveryTest, AFinishedRestoreLeavesNoJournalAndKeepsTheBackup)
{
    const SavePackage package = PrepareRestore();
    RestoreOptions options;
    options.backup = Backup();
    StagedRestore restore(Save(), options);
    ASSERT_TRUE(restore.Stage(package));
    EXPECT_EQ(ReadTree(Save()), OldSave()) << "staging touches nothing";
    EXPECT_EQ(Numbers(), kOldNumbers);
    ASSERT_EQ(restore.Commit(), StagedRestore::Result::Committed);
    EXPECT_EQ(ReadTree(Save()), NewSave());
    EXPECT_EQ(Numbers(), kNewNumbers);
    EXPECT_EQ(ReadTree(Backup() + wxFILE_SEP_PATH + wxS("save")), OldSave());
    EXPECT_TRUE(LeftOver().empty());
}

// The player stopped before the commit point: the staged folder goes, nothing
// else changes.
TEST_F(RecoveryTest, AStoppedRestoreChangesNothing)
{
    const SavePackage package = PrepareRestore();
    {
        StagedRestore restore(Save());
        ASSERT_TRUE(restore.Stage(package));
        EXPECT_EQ(restore.Commit([] { return false; }), StagedRestore::Result::Stopped);
    }
    EXPECT_EQ(ReadTree(Save()), OldSave());
    EXPECT_EQ(Numbers(), kOldNumbers);
    EXPECT_TRUE(LeftOver().empty());
}

// A journal the disk has no room for: the commit stops before anything
// changes, with 0x6d and the journal's place, not the code of a save folder
// that a game holds.
TEST_F(RecoveryTest, AJournalThatCannotBeWrittenChangesNothingAndSays0x6d)
{
    const SavePackage package = PrepareRestore();
    StagedRestore restore(Save());
    ASSERT_TRUE(restore.Stage(package));
    {
        test_support::FailingSystemCall fullDisk(test_support::SystemCall::Write, ENOSPC);
        EXPECT_EQ(restore.Commit(), StagedRestore::Result::FolderBusy);
        EXPECT_GE(fullDisk.Failures(), 1);
    }
    EXPECT_EQ(LastErrorCode, 0x6d);
    EXPECT_EQ(LastErrorMessage, JournalPathOf(Save()));
    EXPECT_EQ(ReadTree(Save()), OldSave());
    EXPECT_EQ(Numbers(), kOldNumbers);
    EXPECT_EQ(RecoverFolder(Save()), RecoveryOutcome::NothingToDo) << "no journal was left";
}

// Two transfers never share a staged folder.
TEST_F(RecoveryTest, EachRestoreStagesInAFolderOfItsOwn)
{
    const SavePackage package = PrepareRestore();
    StagedRestore first(Save());
    StagedRestore second(Save());
    ASSERT_TRUE(first.Stage(package));
    ASSERT_TRUE(second.Stage(package));
    EXPECT_EQ(LeftOver().size(), 2u);
    EXPECT_EQ(first.Commit([] { return false; }), StagedRestore::Result::Stopped);
    EXPECT_EQ(second.Commit(), StagedRestore::Result::Committed);
    EXPECT_EQ(ReadTree(Save()), NewSave());
    EXPECT_TRUE(LeftOver().empty());
}

// An older version moved the save folder to "save.previous" and could end
// with nothing at "save": the restore no longer deletes it, and the next
// start puts it back.
TEST_F(RecoveryTest, AnOlderVersionsPreviousFolderIsPutBackNotDeleted)
{
    const SavePackage package = PrepareRestore();
    ASSERT_TRUE(RenameFolder(Save(), Save() + wxS(".previous")));
    EXPECT_EQ(RecoverFolder(Save()), RecoveryOutcome::RolledBack);
    EXPECT_EQ(ReadTree(Save()), OldSave());

    ASSERT_TRUE(RenameFolder(Save(), Save() + wxS(".previous")));
    ASSERT_TRUE(RestoreSaveData(Save(), package));
    EXPECT_EQ(ReadTree(Save() + wxS(".previous")), OldSave());
}

TEST_F(RecoveryTest, AJournalCutShortIsNoJournal)
{
    const SavePackage package = PrepareRestore();
    ASSERT_TRUE(WriteTestFile(JournalPathOf(Save()), "veltra folder journal 1\noperation=restore\n"));
    EXPECT_EQ(RecoverFolder(Save()), RecoveryOutcome::NothingToDo);
    EXPECT_EQ(ReadTree(Save()), OldSave());
    EXPECT_EQ(Numbers(), kOldNumbers);
}

// ---------------------------------------------------------------------------
// Move

struct MoveCrashCase {
    const char* label;
    MoveStep step;
    bool moved;
};

void PrintTo(const MoveCrashCase& c, std::ostream* os) { *os << c.label; }

const MoveCrashCase kMoveCrashes[] = {
    {"journal_written", MoveStep::JournalWritten, false},
    {"current_folder_aside", MoveStep::TargetAside, false},
    {"source_in_place", MoveStep::Swapped, true},
    {"finished", MoveStep::Finished, true},
};

class MoveCrashTest : public RecoveryTest, public ::testing::WithParamInterface<MoveCrashCase> {};

TEST_P(MoveCrashTest, RecoveryLeavesOneWholeFolder)
{
    const wxString bob = m_root / wxS("bob");
    WriteTree(bob, NewSave());
    WriteTree(Save(), OldSave());
    const MoveStep crashAt = GetParam().step;
    EXPECT_EXIT(
        {
            wxString aside;
            MoveFolderJournaled(bob, Save(), RenameFolder, aside, [crashAt](MoveStep step) {
                if (step == crashAt)
                    std::_Exit(kCrashed);
            });
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(kCrashed), "");

    RecoverFolder(Save());
    if (GetParam().moved) {
        EXPECT_EQ(ReadTree(Save()), NewSave());
        EXPECT_FALSE(wxDirExists(bob));
    } else {
        EXPECT_EQ(ReadTree(Save()), OldSave());
        EXPECT_EQ(ReadTree(bob), NewSave());
    }
    EXPECT_TRUE(LeftOver().empty()) << LeftOver().front().utf8_string();
}

INSTANTIATE_TEST_SUITE_P(Steps, MoveCrashTest, ::testing::ValuesIn(kMoveCrashes),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
