#pragma once
// The updater's application object: single instance, libraries, the window,
// and at the end the restart of the program named on the command line.
//
// Command line: updater [restart path]

#include <memory>

#include <wx/app.h>
#include <wx/intl.h>
#include <wx/snglinst.h>
#include <wx/string.h>

#include "ui/instancelock.h"
#include "ui/libraries.h"

// The lock every updater of this user takes (in InstanceLockFolder()).
wxString UpdaterInstanceLockName();

// Whether the program is started again after an update that ended with the
// last-error code: only after success (0) or an interruption (0x61), and
// only when the path names an existing file.
bool ShouldRestart(int lastErrorCode, const wxString& restartPath);
// Whether path names an existing file directly inside folder (the updater's
// own, where the launcher that started it lives).
bool IsAllowedRestartPath(const wxString& path, const wxString& folder);
// Records for the launcher whether its next start skips the version check,
// then starts it without arguments and without waiting. Only a program in
// updaterFolder is started, and with the rights of the user who asked for
// this program's raised ones (platform::StartAsDesktopUser); otherwise
// nothing starts and the log says why. False when nothing was started.
bool RestartAfterUpdate(int lastErrorCode, const wxString& restartPath, const wxString& updaterFolder);
// The folder of the running program.
wxString UpdaterProgramFolder();
// The installation the updater serves: the folder of its program (in a
// tests' build VELTRA_INSTALL_DIR when set to an absolute path).
wxString UpdaterInstallationFolder();
// Whether two paths name the same folder, by the system's identity of it.
bool IsSameFolder(const wxString& first, const wxString& second);
// Empty when the working folder is the installation folder; else the text
// the window shows for its refusal.
wxString ForeignWorkingFolderRefusal(const wxString& installationFolder, const wxString& workingFolder);

class MyApp : public wxApp {
public:
    MyApp();
    bool OnInit() override;
    int OnExit() override;

protected:
    wxAppTraits* CreateTraits() override { return CreateApplicationTraits(); }

private:
    wxString m_restartPath;
    std::unique_ptr<wxSingleInstanceChecker> m_checker;
    wxLocale m_locale;
    bool m_librariesReady = false;
};

wxDECLARE_APP(MyApp);
