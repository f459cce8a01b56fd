// The install journal with real files: a change applied whole, and a change
// cut short at every step (by a hook that stops there as a kill would) that
// recovery then finishes, or undoes when a staged file no longer verifies.
// Afterwards the installation is always the old version or the new one, whole.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "common/installjournal.h"
#include "common/installverify.h"
#include "tests/support/tempfolder.h"

namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>;

const Files kOld = {{"game/game.exe", "old game"}, {"data/b.bin", "same in both"}, {"gone.txt", "removed in 1.2"}};
const Files kNew = {{"game/game.exe", "new game!"}, {"data/b.bin", "same in both"}, {"新しい/c.txt", "added in 1.2"}};

void WriteJournalTestFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every file below folder by its manifest path.
Files FilesIn(const fs::path& folder)
{
    Files files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream stream(entry.path(), std::ios::binary);
        files[entry.path().lexically_relative(folder).generic_u8string()] =
            std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    }
    return files;
}

FileDigest DigestOf(const std::string& bytes, const fs::path& scratch)
{
    WriteJournalTestFile(scratch, bytes);
    FileDigest digest;
    std::uint64_t size = 0;
    EXPECT_TRUE(DigestInstalledFile(scratch, digest, size));
    fs::remove(scratch);
    return digest;
}

class InstallJournalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.Made());
        m_folders.install = m_root / "install";
        m_folders.work = m_root / "install/updates/0123";
        for (const auto& [path, bytes] : kOld)
            WriteJournalTestFile(InstallPathOf(m_folders.install, path), bytes);
        m_plan.version = "1.2";
        m_plan.previousVersion = "1.1";
        for (const char* path : {"game/game.exe", "新しい/c.txt"}) {
            WriteJournalTestFile(InstallPathOf(m_folders.Staging(), path), kNew.at(path));
            m_plan.changes.push_back({InstallChange::Kind::Put, path, DigestOf(kNew.at(path), m_root / "scratch")});
        }
        m_plan.changes.push_back({InstallChange::Kind::Remove, "gone.txt", {}});
    }

    // The installation without the updater's own folder.
    Files Installed() const
    {
        Files files = FilesIn(m_folders.install);
        for (auto it = files.begin(); it != files.end();)
            it = it->first.rfind("updates/", 0) == 0 ? files.erase(it) : std::next(it);
        return files;
    }

    VersionWriter Writer()
    {
        return [this](const std::string& version) {
            if (version == m_refusedVersion)
                return false;
            m_version = version;
            return true;
        };
    }

    test_support::TempFolder m_root;
    InstallFolders m_folders;
    InstallPlan m_plan;
    std::string m_version = "1.1";
    std::string m_refusedVersion; // a version the store refuses to take
};

TEST_F(InstallJournalTest, AppliesTheWholeChangeAndTheVersionLast)
{
    std::string reason;
    std::vector<InstallStep> steps;
    const InstallStepHook record = [&](InstallStep step, std::size_t) {
        steps.push_back(step);
        EXPECT_EQ(m_version, step == InstallStep::Committed ? "1.2" : "1.1");
        return true;
    };
    ASSERT_EQ(ApplyInstall(m_folders, m_plan, Writer(), reason, record), InstallOutcome::Applied) << reason;
    EXPECT_EQ(Installed(), kNew);
    EXPECT_EQ(m_version, "1.2");
    EXPECT_EQ(steps.front(), InstallStep::JournalWritten);
    EXPECT_EQ(steps.back(), InstallStep::Committed);
    EXPECT_TRUE(UnfinishedInstalls(m_folders.install / "updates").empty());
    EXPECT_EQ(FilesIn(m_folders.Previous()), (Files{{"game/game.exe", "old game"}, {"gone.txt", "removed in 1.2"}}));

    EXPECT_TRUE(DiscardFinishedInstall(m_folders));
    EXPECT_FALSE(fs::exists(m_folders.Previous()));
    EXPECT_FALSE(fs::exists(m_folders.Journal()));
    EXPECT_EQ(RecoverInstall(m_folders, Writer(), reason), InstallRecovery::NothingToDo);
}


class InstallJournalKillTest : public InstallJournalTest, public ::testing::WithParamInterface<int> {
protected:
    // Applies the plan, stopped before its n-th step.
    void ApplyStoppedAt(int stopAt)
    {
        int seen = 0;
        std::string reason;
        const InstallStepHook stop = [&](InstallStep, std::size_t) { return seen++ != stopAt; };
        ASSERT_EQ(ApplyInstall(m_folders, m_plan, Writer(), reason, stop), InstallOutcome::Stopped) << reason;
        ASSERT_EQ(UnfinishedInstalls(m_folders.install / "updates"), std::vector<fs::path>{m_folders.work});
    }
};

// JournalWritten, then per put: OldAside (game.exe only), NewInPlace; per
// remove: OldAside; then VersionWritten and Committed.
constexpr int kStepsOfTheChange = 1 + 2 + 1 + 1 + 2;

TEST_P(InstallJournalKillTest, RecoveryFinishesTheChange)
{
    ApplyStoppedAt(GetParam());
    const Files atKill = Installed();
    EXPECT_TRUE(atKill == kOld || GetParam() > 0) << "nothing moves before the journal is written";
    std::string reason;
    ASSERT_EQ(RecoverInstall(m_folders, Writer(), reason), InstallRecovery::RolledForward) << reason;
    EXPECT_EQ(Installed(), kNew);
    EXPECT_EQ(m_version, "1.2");
    EXPECT_TRUE(UnfinishedInstalls(m_folders.install / "updates").empty());
}

// Kills before the added file moves in (the fourth step), so that a staged
// file is left to be damaged.
using InstallJournalUndoTest = InstallJournalKillTest;

TEST_P(InstallJournalUndoTest, RecoveryUndoesTheChangeWhenAStagedFileWasDamaged)
{
    ApplyStoppedAt(GetParam());
    const fs::path staged = InstallPathOf(m_folders.Staging(), "新しい/c.txt");
    ASSERT_TRUE(fs::exists(staged));
    WriteJournalTestFile(staged, "tampered");
    std::string reason;
    ASSERT_EQ(RecoverInstall(m_folders, Writer(), reason), InstallRecovery::RolledBack) << reason;
    EXPECT_EQ(Installed(), kOld);
    EXPECT_EQ(m_version, "1.1");
    EXPECT_FALSE(fs::exists(m_folders.Journal()));
}

INSTANTIATE_TEST_SUITE_P(EveryStep, InstallJournalKillTest, ::testing::Range(0, kStepsOfTheChange));
INSTANTIATE_TEST_SUITE_P(BeforeTheAddedFileMovesIn, InstallJournalUndoTest, ::testing::Range(0, 4));

TEST_F(InstallJournalTest, TheKillTableCoversEveryStep)
{
    int steps = 0;
    std::string reason;
    ASSERT_EQ(ApplyInstall(m_folders, m_plan, Writer(), reason,
                           [&](InstallStep, std::size_t) {
                               ++steps;
                               return true;
                           }),
              InstallOutcome::Applied);
    EXPECT_EQ(steps, kStepsOfTheChange);
}

TEST_F(InstallJournalTest, AStagedFileThatDoesNotVerifyChangesNothing)
{
    WriteJournalTestFile(InstallPathOf(m_folders.Staging(), "game/game.exe"), "new game?");
    std::string reason;
    EXPECT_EQ(ApplyInstall(m_folders, m_plan, Writer(), reason), InstallOutcome::RolledBack);
    EXPECT_NE(reason.find("game/game.exe"), std::string::npos) << reason;
    EXPECT_EQ(Installed(), kOld);
    EXPECT_FALSE(fs::exists(m_folders.Journal()));
}

TEST_F(InstallJournalTest, AFailedStepOrVersionWriteBringsTheOldVersionBack)
{
    {
        SCOPED_TRACE("the old file cannot be moved aside");
        WriteJournalTestFile(m_folders.Previous() / "game", "a file where the folder must go");
        // ApplyInstall removes what a finished change left in previous/: put
        // the obstacle back after that, at the first move.
        std::string reason;
        const InstallStepHook block = [&](InstallStep step, std::size_t) {
            if (step == InstallStep::OldAside && !fs::exists(m_folders.Previous() / "game"))
                WriteJournalTestFile(m_folders.Previous() / "game", "blocked");
            return true;
        };
        EXPECT_EQ(ApplyInstall(m_folders, m_plan, Writer(), reason, block), InstallOutcome::RolledBack);
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(Installed(), kOld);
        EXPECT_EQ(m_version, "1.1");
        fs::remove(m_folders.Previous() / "game");
    }
    {
        SCOPED_TRACE("the new version cannot be written");
        m_refusedVersion = "1.2";
        std::string reason;
        EXPECT_EQ(ApplyInstall(m_folders, m_plan, Writer(), reason), InstallOutcome::RolledBack);
        EXPECT_EQ(Installed(), kOld);
        EXPECT_FALSE(fs::exists(m_folders.Journal()));
    }
}

TEST_F(InstallJournalTest, ADamagedJournalIsLeftAloneAndBlocksANewChange)
{
    WriteJournalTestFile(m_folders.Journal(), "veltra-install-journal 1\nversion 1.2\nfrom 1.1\nput zz ../../etc/passwd\nend\n");
    std::string reason;
    EXPECT_EQ(RecoverInstall(m_folders, Writer(), reason), InstallRecovery::Failed);
    EXPECT_EQ(Installed(), kOld);
    EXPECT_EQ(UnfinishedInstalls(m_folders.install / "updates"), std::vector<fs::path>{m_folders.work});
    EXPECT_EQ(ApplyInstall(m_folders, m_plan, Writer(), reason), InstallOutcome::Stuck);
    EXPECT_EQ(Installed(), kOld);
}

} // namespace
