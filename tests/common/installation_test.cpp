// The installation value both programs compute once at their start.

#include <gtest/gtest.h>

#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include "common/folders.h"
#include "common/installation.h"
#include "tests/common/storefixture.h"

namespace {

const wxString kSeparator(wxFILE_SEP_PATH);

class InstallationTest : public TemporaryHomeTest {
protected:
    void SetUp() override
    {
        TemporaryHomeTest::SetUp();
        m_folder = Path("install");
        ASSERT_TRUE(wxFileName::Mkdir(m_folder + kSeparator + "Doc", wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
        Touch("Doc/cacert.pem");
        Touch("updater.exe");
    }

    void Touch(const wxString& relative) const
    {
        const wxString path = m_folder + kSeparator + relative;
        MakeParentDirectories(path);
        wxFFile file(path, "wb");
        ASSERT_TRUE(file.IsOpened()) << path;
    }

    wxString m_folder;
};

TEST_F(InstallationTest, PathsComeFromTheFolderAndTheGameFolderWins)
{
    Touch("game/game.exe");
    Touch("game.exe");
    const Installation installation = Installation::At(m_folder);
    EXPECT_EQ(installation.folder, m_folder);
    EXPECT_EQ(installation.docFolder, m_folder + kSeparator + "Doc");
    EXPECT_EQ(installation.caBundlePath, m_folder + kSeparator + "Doc" + kSeparator + "cacert.pem");
    EXPECT_EQ(installation.updaterPath, m_folder + kSeparator + "updater.exe");
    EXPECT_EQ(installation.gameExecutable, m_folder + kSeparator + "game" + kSeparator + "game.exe");
    EXPECT_EQ(installation.GameFolder(), m_folder + kSeparator + "game");
    EXPECT_TRUE(wxFileExists(installation.caBundlePath));
    EXPECT_TRUE(wxFileExists(installation.updaterPath));
}

TEST_F(InstallationTest, GameBesideTheUpdaterWhenTheGameFolderHasNone)
{
    Touch("game.exe");
    const Installation installation = Installation::At(m_folder);
    EXPECT_EQ(installation.gameExecutable, m_folder + kSeparator + "game.exe");
    EXPECT_EQ(installation.GameFolder(), m_folder);
}

TEST_F(InstallationTest, NoGameLeavesItsPathEmptyUntilOneAppears)
{
    const Installation installation = Installation::At(m_folder);
    EXPECT_TRUE(installation.gameExecutable.empty());
    EXPECT_TRUE(installation.FindGameExecutable().empty());
    // A patch may add it; a fresh look finds it, the value stays as computed.
    Touch("game/game.exe");
    EXPECT_EQ(installation.FindGameExecutable(), m_folder + kSeparator + "game" + kSeparator + "game.exe");
    EXPECT_TRUE(installation.gameExecutable.empty());
}

TEST_F(InstallationTest, TrailingBlanksOfTheGameNameAreDropped)
{
    Touch("game.exe");
    const Installation installation = Installation::At(m_folder, wxS("game.exe "));
    EXPECT_EQ(installation.gameFileName, wxS("game.exe"));
    EXPECT_EQ(installation.gameExecutable, m_folder + kSeparator + "game.exe");
}

TEST_F(InstallationTest, RelativeFolderIsTakenFromTheWorkingFolderOnce)
{
    Touch("game/game.exe");
    const wxString saved = wxGetCwd();
    ASSERT_TRUE(wxSetWorkingDirectory(m_home));
    const Installation installation = Installation::At(wxS("install"));
    // Later changes of the working folder do not move the installation.
    ASSERT_TRUE(wxSetWorkingDirectory(m_folder + kSeparator + "game"));
    EXPECT_EQ(installation.folder, m_folder);
    EXPECT_EQ(installation.FindGameExecutable(), m_folder + kSeparator + "game" + kSeparator + "game.exe");
    wxSetWorkingDirectory(saved);
}

TEST(JoinPathTest, OneSeparatorBetweenFolderAndName)
{
    const wxString folder = kSeparator + "opt" + kSeparator + "veltra";
    EXPECT_EQ(JoinPath(folder, wxS("Doc")), folder + kSeparator + "Doc");
    EXPECT_EQ(JoinPath(folder + kSeparator, wxS("updater.exe")), folder + kSeparator + "updater.exe");
    EXPECT_EQ(JoinPath(wxS("ゲーム"), wxS("セーブ.dat")), wxS("ゲーム") + kSeparator + wxS("セーブ.dat"));
}

TEST(WithoutTrailingSeparatorTest, DropsEveryTrailingSeparatorButALoneOne)
{
    const wxString folder = kSeparator + "opt" + kSeparator + wxS("セーブ");
    EXPECT_EQ(WithoutTrailingSeparator(folder), folder);
    EXPECT_EQ(WithoutTrailingSeparator(folder + kSeparator), folder);
    EXPECT_EQ(WithoutTrailingSeparator(folder + kSeparator + kSeparator), folder);
    EXPECT_EQ(WithoutTrailingSeparator(kSeparator), kSeparator);
    EXPECT_EQ(WithoutTrailingSeparator(wxString()), wxString());
}

} // namespace
