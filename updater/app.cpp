#include "updater/app.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include "common/folders.h"
#include "common/installation.h"
#include "common/lasterror.h"
#include "ui/libraries.h"
#include "ui/toolkittexts.h"
#include "common/logging.h"
#include "common/valuestore.h"
#include "updater/updaterframe.h"
#include "platform/process.h"

namespace {

constexpr int kInterrupted = kErrorUpdateInterrupted;

// VELTRA_UPDATER_CLOSE_WHEN_DONE=<ms>: close the window that long after the
// update ended, for unattended runs (the demo, end-to-end tests).
long CloseWhenDoneFromEnvironment()
{
    wxString text;
    long milliseconds = -1;
    if (wxGetEnv(wxS("VELTRA_UPDATER_CLOSE_WHEN_DONE"), &text) && text.ToLong(&milliseconds) && milliseconds >= 0)
        return milliseconds;
    return -1;
}

} // namespace

wxString UpdaterInstanceLockName()
{
    return wxS("veltra-updater-") + wxGetUserId();
}

bool ShouldRestart(int lastErrorCode, const wxString& restartPath)
{
    return (lastErrorCode == 0 || lastErrorCode == kInterrupted) && !restartPath.empty() &&
           wxFileExists(restartPath);
}

bool IsAllowedRestartPath(const wxString& path, const wxString& folder)
{
#ifdef _WIN32
    wxFileName file(path);
    file.MakeAbsolute();
    wxFileName own = wxFileName::DirName(folder);
    own.MakeAbsolute();
    // Compared as the system compares names: without regard to case.
    return file.FileExists() && file.GetPath().CmpNoCase(own.GetPath()) == 0;
#else
    (void)path;
    (void)folder;
    return true;
#endif
}

wxString UpdaterProgramFolder()
{
    return wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
}

bool RestartAfterUpdate(int lastErrorCode, const wxString& restartPath, const wxString& updaterFolder)
{
    if (!ShouldRestart(lastErrorCode, restartPath))
        return false;
    if (!IsAllowedRestartPath(restartPath, updaterFolder)) {
        VELTRA_LOG_STATUS("app", "RestartAfterUpdate", "not started: %s is not a program in the updater's folder %s",
                          restartPath, updaterFolder);
        return false;
    }
    // An empty text removes the key.
    SetRegistryValue("SkipUpdate", lastErrorCode == kInterrupted ? wxS("SkipUpdate") : wxString());
    // Started and let go: this program is about to end. On Windows the
    // launcher (its web view, the game) must not inherit this program's
    // administrator rights.
    std::string error;
    if (!platform::StartAsDesktopUser(restartPath.ToStdWstring(), error)) {
        VELTRA_LOG_STATUS("app", "RestartAfterUpdate", "cannot start %s: %s", restartPath, wxString::FromUTF8(error));
        return false;
    }
    return true;
}

MyApp::MyApp()
{
    // Without a matching system locale the toolkit would complain in a box.
    wxLogNull quiet;
    m_locale.Init(wxLANGUAGE_DEFAULT, wxLOCALE_LOAD_DEFAULT);
}

bool MyApp::OnInit()
{
    // The base class would refuse the restart path as an unknown argument.
    SetAppName(wxS("TARNHOLME") + wxString(wxFILE_SEP_PATH) + wxS("Veltra"));
    if (argc > 1)
        m_restartPath = argv[1];
    LoadToolkitTexts(UpdaterProgramFolder());

    if (!AcquireInstanceLock(m_checker, UpdaterInstanceLockName(), InstanceLockFolder()))
        return false;

    InitialiseLibraries();
    m_librariesReady = true;

    UpdaterTimings timings;
    timings.closeWhenDoneMilliseconds = CloseWhenDoneFromEnvironment();
    // The launcher starts the updater in the installation folder.
    auto* frame = new UpdaterFrame(Installation::At(wxGetCwd(), wxS("game.exe ")), timings);
    frame->Show();
    SetTopWindow(frame);
    return true;
}

int MyApp::OnExit()
{
    m_checker.reset();
    RestartAfterUpdate(LastErrorCode, m_restartPath, UpdaterProgramFolder());
    if (m_librariesReady)
        ReleaseLibraries();
    // A download cut short by the end keeps its part in its folder; the next
    // start goes on from there.
    return wxApp::OnExit();
}
