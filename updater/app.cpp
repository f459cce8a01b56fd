#include "updater/app.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "common/folders.h"
#include "common/installation.h"
#include "common/lasterror.h"
#include "ui/libraries.h"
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

bool RestartAfterUpdate(int lastErrorCode, const wxString& restartPath)
{
    if (!ShouldRestart(lastErrorCode, restartPath))
        return false;
    // An empty text removes the key.
    SetRegistryValue("SkipUpdate", lastErrorCode == kInterrupted ? wxS("SkipUpdate") : wxString());
    // Started and let go: this program is about to end.
    platform::Process restarted;
    if (!restarted.Start(restartPath.ToStdWstring(), {})) {
        VELTRA_LOG_STATUS("app", "RestartAfterUpdate", "cannot start %s: %s", restartPath,
                          wxString::FromUTF8(restarted.LastError()));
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
    RestartAfterUpdate(LastErrorCode, m_restartPath);
    if (m_librariesReady)
        ReleaseLibraries();
    // After the wait for the workers: a download stuck past it leaves no
    // partial patch behind.
    RemoveUnfinishedDownloads();
    return wxApp::OnExit();
}
