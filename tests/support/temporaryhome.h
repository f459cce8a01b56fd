#pragma once
// The test home (tests/support/testhome.h) for fixtures that work with the
// toolkit's strings: made in SetUp, gone (variables restored, folder removed)
// in TearDown.

#include <memory>

#include <wx/filename.h>
#include <wx/string.h>

#include "tests/support/testhome.h"

class TemporaryHome {
public:
    TemporaryHome() = default;
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;
    ~TemporaryHome() { Remove(); }

    // False when the folder cannot be made.
    bool Create(const wxString& prefix)
    {
        wxString name = prefix;
        name.Trim().RemoveLast(name.EndsWith("-") ? 1 : 0);
        m_home = std::make_unique<test_support::TestHome>(name.utf8_string());
        if (!m_home->Made()) {
            m_home.reset();
            return false;
        }
        m_folder = wxString::FromUTF8(m_home->Utf8());
        return true;
    }

    void Remove()
    {
        m_home.reset();
        m_folder.clear();
    }

    const wxString& Folder() const { return m_folder; }
    // A path below the temporary home.
    wxString Path(const wxString& relative) const { return m_folder + wxFILE_SEP_PATH + relative; }

private:
    std::unique_ptr<test_support::TestHome> m_home;
    wxString m_folder;
};
