#pragma once
// A signed-in user in a temporary home, whose folder holds "config.ini".
// HOME points into the temporary home too, so the Pictures folder the
// snapshot default asks for is made there.

#include <gtest/gtest.h>

#include <string>

#include <wx/string.h>

#include "tests/support/temporaryhome.h"

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The signed-in user's "config.ini".
    wxString ConfigPath() const { return m_userFolder + wxFILE_SEP_PATH + "config.ini"; }
    void WriteConfig(const std::string& bytes) const;
    // Empty when there is no file.
    std::string ReadConfig() const;
    bool ConfigExists() const;
    // A folder that exists, below the temporary home.
    wxString MakeFolder(const wxString& relative) const;

    TemporaryHome m_temporaryHome;
    wxString m_userFolder;
};
