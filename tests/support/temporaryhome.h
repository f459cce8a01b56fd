#pragma once
// A fresh folder that stands in for the user's home: both registry roots, the
// XDG folders and the computer name point into it, so tests never touch the
// real store. Removed with everything in it when the object goes.

#include <filesystem>
#include <system_error>

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/string.h>
#include <wx/utils.h>

class TemporaryHome {
public:
    TemporaryHome() = default;
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;
    ~TemporaryHome() { Remove(); }

    // False when the folder cannot be made.
    bool Create(const wxString& prefix)
    {
        wxString folder = wxFileName::CreateTempFileName(prefix);
        if (folder.empty())
            return false;
        wxRemoveFile(folder);
        if (!wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL))
            return false;
        m_folder = folder;
        wxSetEnv("VELTRA_REGISTRY_HKCU", Path("registry-user"));
        wxSetEnv("VELTRA_REGISTRY_HKLM", Path("registry-machine"));
        wxSetEnv("XDG_CONFIG_HOME", Path("config"));
        wxSetEnv("XDG_DATA_HOME", Path("data"));
        wxSetEnv("XDG_STATE_HOME", Path("state"));
        wxSetEnv("XDG_CACHE_HOME", Path("cache"));
        wxSetEnv("VELTRA_COMPUTER_NAME", "TESTBOX");
        return true;
    }

    void Remove()
    {
        if (m_folder.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(m_folder.ToStdWstring()), ignored);
        m_folder.clear();
    }

    const wxString& Folder() const { return m_folder; }
    // A path below the temporary home.
    wxString Path(const wxString& relative) const { return m_folder + wxFILE_SEP_PATH + relative; }

private:
    wxString m_folder;
};
