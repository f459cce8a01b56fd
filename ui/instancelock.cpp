/*
 * Keeps a program to one instance: the caller's checker holds the named lock while that object
 * lives, so the caller must keep it.
 */
#include "ui/instancelock.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>

#include "common/folders.h"

bool AcquireInstanceLock(std::unique_ptr<wxSingleInstanceChecker>& checker, const wxString& lockName,
                         const wxString& lockFolder)
{
    checker = std::make_unique<wxSingleInstanceChecker>();
    if (!checker->Create(lockName, lockFolder) || !checker->IsAnotherRunning())
        return true;
    // Released before the message box, which blocks until the player closes it.
    checker.reset();
    wxMessageBox(wxS("多重起動は出来ません"), wxS("すでにクライアントは起動しています"),
                 wxOK | wxICON_ERROR | wxCENTRE, nullptr);
    return false;
}

wxString InstanceLockFolder()
{
#ifdef _WIN32
    return wxString();
#else
    const wxString folder = GetLocalApplicationDirectory();
    if (!wxDirExists(folder))
        wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    return folder;
#endif
}
