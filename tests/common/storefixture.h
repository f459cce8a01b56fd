#pragma once
// A temporary home for the local store: both registry roots, the data and
// state folders and the computer name point into a fresh folder.

#include <gtest/gtest.h>

#include <wx/string.h>

#include "tests/support/temporaryhome.h"

class TemporaryHomeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temporaryHome.Create("veltra-store-"));
        m_home = m_temporaryHome.Folder();
    }

    void TearDown() override { m_temporaryHome.Remove(); }

    // A path below the temporary home.
    wxString Path(const wxString& relative) const { return m_temporaryHome.Path(relative); }

    TemporaryHome m_temporaryHome;
    wxString m_home;
};
