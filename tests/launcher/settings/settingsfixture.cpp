/*
 * Gives each test its own signed-in user and raw access to that user's settings file. SetUp
 * creates the home, stores the user's name, and only then asks for the user's folder, which
 * depends on that name. The file helpers work on bytes, so line breaks and code page 932 text
 * reach the tests unchanged.
 */
#include "tests/launcher/settings/settingsfixture.h"

#include <fstream>
#include <iterator>

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include "common/folders.h"
#include "common/valuestore.h"

void SettingsTest::SetUp()
{
#ifdef __WXMSW__
    // The user folders are the system's, not the home's: each test starts
    // without its user's folder, only in a registry made for the tests.
    wxString disposable;
    if (!wxGetEnv(wxS("VELTRA_TEST_DISPOSABLE_REGISTRY"), &disposable) || disposable != wxS("1"))
        GTEST_SKIP() << "the user folders here may be a player's: only in the test road's own Wine prefix";
#endif
    // The home points HOME at Path("home") too.
    ASSERT_TRUE(m_temporaryHome.Create("veltra-settings-"));
    ASSERT_TRUE(SetRegistryValue("LastSignInUser", wxS("tester")));
    ASSERT_TRUE(GetSignedInUserDirectory(m_userFolder));
#ifdef __WXMSW__
    RemoveFolderTree(m_userFolder);
#endif
    ASSERT_TRUE(wxFileName::Mkdir(m_userFolder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
}

void SettingsTest::TearDown()
{
#ifdef __WXMSW__
    // TearDown also runs after a skipped SetUp, when no folder has been worked out yet.
    if (!m_userFolder.empty())
        RemoveFolderTree(m_userFolder);
#endif
    m_temporaryHome.Remove();
}

void SettingsTest::WriteConfig(const std::string& bytes) const
{
    // Binary mode keeps "\r\n" and "\n" as written.
    std::ofstream out(ConfigPath().fn_str(), std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good());
}

std::string SettingsTest::ReadConfig() const
{
    std::ifstream in(ConfigPath().fn_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool SettingsTest::ConfigExists() const
{
    return wxFileExists(ConfigPath());
}

wxString SettingsTest::MakeFolder(const wxString& relative) const
{
    // The result of Mkdir is not checked here.
    const wxString folder = m_temporaryHome.Path(relative);
    wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    return folder;
}
