#include "launcher/app.h"

#include <cstdio>

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/stdpaths.h>

#include "common/folders.h"
#include "common/installation.h"
#include "common/logging.h"
#include "common/valuestore.h"
#include "gamedata/savejournal.h"
#include "launcher/gamelink/ipc_server.h"
#include "launcher/mainframe.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/testoverrides.h"
#include "ui/toolkittexts.h"

bool ConsumeSkipUpdate()
{
    wxString text;
    const bool skip = GetRegistryValue("SkipUpdate", text) && text == wxS("SkipUpdate");
    SetRegistryValue("SkipUpdate", wxString());
    return skip;
}

bool PassStartupGate(std::unique_ptr<wxSingleInstanceChecker>& checker, const wxString& lockName,
                     const wxString& lockFolder, bool& skipUpdate)
{
    if (!AcquireInstanceLock(checker, lockName, lockFolder))
        return false;
    InitialiseLibraries();
    skipUpdate = ConsumeSkipUpdate();
    return true;
}

wxString ResolveInstallDirectory(const wxString& programPath)
{
    wxString fromEnvironment;
    // The tests' installation; the programs players get use their own folder.
    if (platform::HonoursTestOverrides() && wxGetEnv(wxS("VELTRA_INSTALL_DIR"), &fromEnvironment) &&
        !fromEnvironment.empty())
        return fromEnvironment;
    return wxFileName(programPath).GetPath();
}

wxString ResolveProgramPath(const wxString& firstArgument)
{
    wxFileName path(firstArgument);
    // A bare name was found through the search path, not the working folder.
    if (firstArgument.empty() || path.GetPath().empty())
        return wxStandardPaths::Get().GetExecutablePath();
    path.MakeAbsolute();
    return path.GetFullPath();
}

MyApp::MyApp()
{
    // Without a matching system locale the toolkit would complain in a box.
    wxLogNull quiet;
    m_locale.Init(wxLANGUAGE_DEFAULT, wxLOCALE_LOAD_DEFAULT);
}

bool MyApp::OnInit()
{
    SetAppName(wxS("TARNHOLME") + wxString(wxFILE_SEP_PATH) + wxS("Veltra"));
    const wxString programPath = ResolveProgramPath(argc > 0 ? argv[0] : wxString());
    LoadToolkitTexts(wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath());

    bool skipUpdate = false;
    if (!PassStartupGate(m_checker, wxString(platform::GetLoginName()), InstanceLockFolder(), skipUpdate))
        return false;
    // A save restore or user folder move the last run could not finish is
    // finished or rolled back before anything reads the save data.
    RecoverSignedInUserData();

    // DDE failures of the game link go to the log.
    InstallIpcErrorLog();
    const Installation installation = Installation::At(ResolveInstallDirectory(programPath));
    m_exitAtFirstIdle = wxGetEnv(wxS("VELTRA_EXIT_AT_FIRST_IDLE"), nullptr);
    m_frame = new MainFrame(nullptr, installation, programPath, skipUpdate);
    m_frame->Show();
    SetTopWindow(m_frame);

    VELTRA_LOG_STATUS("app", "MyApp::OnInit", "====START APPLICATION====");
    return true;
}

int MyApp::OnExit()
{
    // A worker the player stopped waiting for (a save data transfer, say) may
    // still use the service client; the release waits for it, bounded.
    ReleaseLibraries();
    m_checker.reset();
    VELTRA_LOG_STATUS("app", "MyApp::OnExit", "====EXIT APPLICATION====");
    return 0;
}

int MyApp::FilterEvent(wxEvent& event)
{
    if (m_exitAtFirstIdle && event.GetEventType() == wxEVT_IDLE && event.GetEventObject() == m_frame) {
        m_exitAtFirstIdle = false;
        std::printf("first-idle-ms %ld\n", platform::MillisecondsSinceProcessStart());
        std::fflush(stdout);
        m_frame->Close(true);
        // The window is deleted on a later idle pass; ask for one.
        static_cast<wxIdleEvent&>(event).RequestMore();
        return Event_Processed;
    }
    return wxApp::FilterEvent(event);
}
