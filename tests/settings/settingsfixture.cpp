/*
 * Gives settings tests a signed-in user inside a temporary home and raw access to that user's
 * config file. SetUp creates the home before it writes the registry value, then finds and makes
 * the user's folder; the other helpers rely on that state, and TearDown removes the home.
 */
#include "tests/settings/settingsfixture.h"

#include <fstream>
#include <iterator>

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include "common/folders.h"
#include "common/valuestore.h"

void SettingsTest::SetUp()
{
    // The home points HOME at Path("home") too.
    ASSERT_TRUE(m_temporaryHome.Create("veltra-settings-"));
    ASSERT_TRUE(SetRegistryValue("LastSignInUser", wxS("tester")));
    ASSERT_TRUE(GetSignedInUserDirectory(m_userFolder));
    ASSERT_TRUE(wxFileName::Mkdir(m_userFolder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
}

void SettingsTest::TearDown()
{
    m_temporaryHome.Remove();
}

void SettingsTest::WriteConfig(const std::string& bytes) const
{
    std::ofstream out(ConfigPath().fn_str(), std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good());
}

std::string SettingsTest::ReadConfig() const
{
    std::ifstream in(ConfigPath().fn_str(), std::ios::binary);
    // A file that cannot be opened reads as an empty string, just like an empty file; ConfigExists
    // tells the two apart.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool SettingsTest::ConfigExists() const
{
    return wxFileExists(ConfigPath());
}

wxString SettingsTest::MakeFolder(const wxString& relative) const
{
    const wxString folder = m_temporaryHome.Path(relative);
    wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    return folder;
}
