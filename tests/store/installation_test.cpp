// The installation value both programs compute once at their start.

#include <gtest/gtest.h>

#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include "common/folders.h"
#include "common/installation.h"
#include "tests/store/storefixture.h"

namespace {

// A wxString rather than the bare character, so that kSep + "opt" joins text instead of doing
// pointer arithmetic on the literal.
const wxString kSep(wxFILE_SEP_PATH);

class InstallationTest : public TemporaryHomeTest {
protected:
    void SetUp() override
    {
        // The base goes first because Path() builds on m_home, which is empty until then.
        TemporaryHomeTest::SetUp();
        m_folder = Path("install");
        ASSERT_TRUE(wxFileName::Mkdir(m_folder + kSep + "Doc", wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
        Touch("Doc/cacert.pem");
        Touch("updater.exe");
    }

    // Leaves an empty file at a path below the installation. The parent folders are made first,
    // since opening with "wb" creates a file but not its folder; a file already there would be
    // emptied.
    void Touch(const wxString& relative) const
    {
        const wxString path = m_folder + kSep + relative;
        MakeParentDirectories(path);
        wxFFile file(path, "wb");
        ASSERT_TRUE(file.IsOpened()) << path;
    }

    wxString m_folder;
};

TEST_F(InstallationTest, PathsComeFromTheFolderAndTheGameFolderWins)
{
    // Both candidates exist, so the expected path proves which one is preferred, not merely that
    // one was found.
    Touch("game/game.exe");
    Touch("game.exe");
    const Installation installation = Installation::At(m_folder);
    EXPECT_EQ(installation.folder, m_folder);
    EXPECT_EQ(installation.docFolder, m_folder + kSep + "Doc");
    EXPECT_EQ(installation.caBundlePath, m_folder + kSep + "Doc" + kSep + "cacert.pem");
    EXPECT_EQ(installation.updaterPath, m_folder + kSep + "updater.exe");
    EXPECT_EQ(installation.gameExecutable, m_folder + kSep + "game" + kSep + "game.exe");
    EXPECT_EQ(installation.GameFolder(), m_folder + kSep + "game");
    EXPECT_TRUE(wxFileExists(installation.caBundlePath));
    EXPECT_TRUE(wxFileExists(installation.updaterPath));
}

TEST_F(InstallationTest, GameBesideTheUpdaterWhenTheGameFolderHasNone)
{
    Touch("game.exe");
    const Installation installation = Installation::At(m_folder);
    // With no game folder, the executable lies directly in the installation, so GameFolder()
    // equals m_folder here instead of a folder below it.
    EXPECT_EQ(installation.gameExecutable, m_folder + kSep + "game.exe");
    EXPECT_EQ(installation.GameFolder(), m_folder);
}

TEST_F(InstallationTest, NoGameLeavesItsPathEmptyUntilOneAppears)
{
    const Installation installation = Installation::At(m_folder);
    EXPECT_TRUE(installation.gameExecutable.empty());
    EXPECT_TRUE(installation.FindGameExecutable().empty());
    // A patch may add it; a fresh look finds it, the value stays as computed.
    Touch("game/game.exe");
    EXPECT_EQ(installation.FindGameExecutable(), m_folder + kSep + "game" + kSep + "game.exe");
    EXPECT_TRUE(installation.gameExecutable.empty());
}

TEST_F(InstallationTest, TrailingBlanksOfTheGameNameAreDropped)
{
    Touch("game.exe");
    // The file on disk has no blank in its name, so the lookup must use the trimmed name as well
    // as store it.
    const Installation installation = Installation::At(m_folder, wxS("game.exe "));
    EXPECT_EQ(installation.gameFileName, wxS("game.exe"));
    EXPECT_EQ(installation.gameExecutable, m_folder + kSep + "game.exe");
}

TEST_F(InstallationTest, RelativeFolderIsTakenFromTheWorkingFolderOnce)
{
    Touch("game/game.exe");
    const wxString saved = wxGetCwd();
    // m_home is the parent of m_folder, so the relative "install" names the same folder as
    // m_folder from here.
    ASSERT_TRUE(wxSetWorkingDirectory(m_home));
    const Installation installation = Installation::At(wxS("install"));
    // Later changes of the working folder do not move the installation.
    ASSERT_TRUE(wxSetWorkingDirectory(m_folder + kSep + "game"));
    EXPECT_EQ(installation.folder, m_folder);
    // From the game folder, a path still relative would lead to install/game/install, which does
    // not exist; finding the game shows that the folder was made absolute in At.
    EXPECT_EQ(installation.FindGameExecutable(), m_folder + kSep + "game" + kSep + "game.exe");
    // The working folder belongs to the whole process, so it is put back before TearDown removes
    // the folder it points into, and later tests start where this one did.
    wxSetWorkingDirectory(saved);
}

TEST(JoinPathTest, OneSeparatorBetweenFolderAndName)
{
    const wxString folder = kSep + "opt" + kSep + "veltra";
    EXPECT_EQ(JoinPath(folder, wxS("Doc")), folder + kSep + "Doc");
    // A folder that already ends in a separator gets no second one.
    EXPECT_EQ(JoinPath(folder + kSep, wxS("updater.exe")), folder + kSep + "updater.exe");
    EXPECT_EQ(JoinPath(wxS("ゲーム"), wxS("セーブ.dat")), wxS("ゲーム") + kSep + wxS("セーブ.dat"));
}

TEST(WithoutTrailingSeparatorTest, DropsEveryTrailingSeparatorButALoneOne)
{
    const wxString folder = kSep + "opt" + kSep + wxS("セーブ");
    EXPECT_EQ(WithoutTrailingSeparator(folder), folder);
    EXPECT_EQ(WithoutTrailingSeparator(folder + kSep), folder);
    EXPECT_EQ(WithoutTrailingSeparator(folder + kSep + kSep), folder);
    // A lone separator is the root folder; dropping it would leave an empty path with another
    // meaning.
    EXPECT_EQ(WithoutTrailingSeparator(kSep), kSep);
    EXPECT_EQ(WithoutTrailingSeparator(wxString()), wxString());
}

} // namespace
