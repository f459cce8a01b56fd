#pragma once
// A temporary home for the local store: both registry roots, the data and
// state folders and the computer name point into a fresh folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <wx/filename.h>
#include <wx/utils.h>

class TemporaryHomeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wxString folder = wxFileName::CreateTempFileName("veltra-store-");
        ASSERT_FALSE(folder.empty());
        wxRemoveFile(folder);
        ASSERT_TRUE(wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
        m_home = folder;
        wxSetEnv("VELTRA_REGISTRY_HKCU", Path("registry-user"));
        wxSetEnv("VELTRA_REGISTRY_HKLM", Path("registry-machine"));
        wxSetEnv("XDG_CONFIG_HOME", Path("config"));
        wxSetEnv("XDG_DATA_HOME", Path("data"));
        wxSetEnv("XDG_STATE_HOME", Path("state"));
        wxSetEnv("VELTRA_COMPUTER_NAME", "TESTBOX");
    }

    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(m_home.ToStdWstring()), ignored);
    }

    // A path below the temporary home.
    wxString Path(const wxString& relative) const { return m_home + wxFILE_SEP_PATH + relative; }

    wxString m_home;
};
