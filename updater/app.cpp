#include "updater/app.h"

#include <filesystem>
#include <system_error>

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
#include "platform/testoverrides.h"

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

namespace {

std::filesystem::path SystemPath(const wxString& path)
{
#ifdef _WIN32
    return std::filesystem::path(path.ToStdWstring());
#else
    return std::filesystem::path(path.utf8_string());
#endif
}

} // namespace

bool IsSameFolder(const wxString& first, const wxString& second)
{
    // The system's own identity of a folder (device and inode, or the file
    // ID), so that neither case, links nor "." and ".." deceive.
    std::error_code error;
    return !first.empty() && !second.empty() &&
           std::filesystem::equivalent(SystemPath(first), SystemPath(second), error) && !error;
}

bool IsAllowedRestartPath(const wxString& path, const wxString& folder)
{
    wxFileName file(path);
    file.MakeAbsolute();
    return file.FileExists() && IsSameFolder(file.GetPath(), folder);
}

wxString UpdaterProgramFolder()
{
    return wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
}

wxString UpdaterInstallationFolder()
{
    wxString overridden;
    if (platform::HonoursTestOverrides() && wxGetEnv(wxS("VELTRA_INSTALL_DIR"), &overridden) &&
        wxIsAbsolutePath(overridden))
        return overridden;
    return UpdaterProgramFolder();
}

wxString ForeignWorkingFolderRefusal(const wxString& installationFolder, const wxString& workingFolder)
{
    if (IsSameFolder(installationFolder, workingFolder))
        return wxString();
    return wxString::Format(wxS("インストールフォルダの外から起動されたため、更新できません。\n"
                                "インストールフォルダ : %s\n作業フォルダ : %s"),
                            installationFolder, workingFolder);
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
    // The installation is the one this program lies in: its keys, its game
    // and its download folder. The launcher starts the updater there; any
    // other working folder is refused before anything is asked or written.
    const wxString folder = UpdaterInstallationFolder();
    auto* frame = new UpdaterFrame(Installation::At(folder, wxS("game.exe ")), timings);
    const wxString refusal = ForeignWorkingFolderRefusal(folder, wxGetCwd());
    if (!refusal.empty()) {
        VELTRA_LOG_STATUS("app", "MyApp::OnInit", "refused: working folder %s is not the installation %s",
                          wxGetCwd(), folder);
        frame->RefuseInstallation(refusal);
    }
    frame->Show();
    SetTopWindow(frame);
    return true;
}

int MyApp::OnExit()
{
    m_checker.reset();
    RestartAfterUpdate(LastErrorCode, m_restartPath, UpdaterInstallationFolder());
    if (m_librariesReady)
        ReleaseLibraries();
    // A download cut short by the end keeps its part in its folder; the next
    // start goes on from there.
    return wxApp::OnExit();
}
