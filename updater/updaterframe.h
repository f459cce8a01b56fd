#pragma once
// The updater window: asks the service for the next patch, downloads,
// verifies and runs it, records the new version and repeats, one step per
// idle event. Steps: 0 start, 1 check, 2 download, 3 install, 4 finished,
// 5 failed, 6 interrupted, 7 done.

#include <cstdint>
#include <memory>

#include <wx/arrstr.h>
#include <wx/timer.h>

#include "common/errorcodes.h"
#include "common/installation.h"
#include "client/serviceclient.h"
#include "updater/filedownload.h"
#include "updater/layout/frameupdater.h"

enum UpdaterStep {
    STEP_START = 0,
    STEP_CHECK = 1,
    STEP_DOWNLOAD = 2,
    STEP_INSTALL = 3,
    STEP_FINISHED = 4,
    STEP_FAILED = 5,
    STEP_INTERRUPTED = 6,
    STEP_DONE = 7,
};

// Last-error codes of the updater window.
enum UpdaterError {
    UPDATER_GAME_MISSING = kErrorInstallFileMissing,
    UPDATER_GAME_DAMAGED = kErrorGameDamaged,
    UPDATER_NO_THREAD = kErrorThreadCreate,
    UPDATER_INTERRUPTED = kErrorUpdateInterrupted,
};

struct UpdaterTimings {
    // Pause of the version check's wait loop.
    long versionPollMilliseconds = 200;
    // Pause of the download's wait loop.
    long downloadPollMilliseconds = 32;
    // Least duration of the version check, from the worker's start.
    long versionMinimumMilliseconds = kMinimumRequestMilliseconds;
    // Least time between two progress events of the download worker.
    long progressIntervalMilliseconds = 16;
    // Pause of the wait for a running patch.
    long patchPollMilliseconds = 50;
    // When not negative, the window closes itself this long after the update
    // ended (unattended runs); otherwise the player closes it.
    long closeWhenDoneMilliseconds = -1;
};

// The parts of a version result text "md5,version,address[,address...]".
struct VersionResult {
    wxString expectedMd5;
    wxString newVersion;
    wxArrayString addresses;
};
VersionResult ParseVersionResult(const wxString& text);
// The address a pseudo-random draw from startValue picks; empty for no addresses.
wxString PickDownloadAddress(const wxArrayString& addresses, unsigned int startValue);

// What the version check's wait shows for a status and whether it ends.
struct VersionStatusView {
    wxString text;
    bool final = false;
    bool success = false;
    int errorCode = 0; // set with an empty message when not 0
};
VersionStatusView DescribeVersionStatus(int status, long resultCode, int lastErrorCode);

// TMPDIR, TMP or TEMP, else the system's temporary folder.
wxString UpdaterTemporaryFolder();

class UpdaterFrame : public frameUpdater {
public:
    // The installation is the one the program computed at its start; its
    // game file name is the one whose digest the service knows.
    explicit UpdaterFrame(const Installation& installation, const UpdaterTimings& timings = UpdaterTimings());
    ~UpdaterFrame() override;

    // Shows the text in the status line and appends it as a line to the log.
    void AddStatus(const wxString& text);
    // Runs the version check and waits for it; true for a definite answer
    // (current or a newer version).
    bool StartCheckVersion();
    // Downloads address into folder and waits; true when a verified file
    // was saved.
    bool StartFileDownload(const wxString& address, const wxString& folder);
    void ShowProgress(const wxString& speedText);

    int GetStep() const { return m_step; }
    bool IsCancelled() const { return m_cancel; }

protected:
    void OnIdle(wxIdleEvent& event) override;
    void OnButtonClick(wxCommandEvent& event) override;

    // One step of the table; returns the next.
    int RunStep(int step);
    int CheckStep();
    int InstallStep();
    int EndStep(const wxString& text);
    // Runs the patch and waits for it, the window taking no input meanwhile;
    // its exit code, -1 when it did not start or cannot be waited for.
    long RunPatch(const wxString& path);

    void OnVersionEvent(wxThreadEvent& event);
    void OnDownloadProgress(wxThreadEvent& event);
    void OnDownloadFinished(wxThreadEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnCloseTimer(wxTimerEvent& event);

    const Installation m_installation;
    UpdaterTimings m_timings;
    int m_step = STEP_START;
    wxString m_downloadAddress;
    wxString m_expectedMd5;
    wxString m_newVersion;
    int m_versionStatus = 0;
    long m_versionResultCode = 0;
    std::int64_t m_downloadTotal = 0;
    std::int64_t m_downloadDone = 0;
    bool m_downloadFinished = false;
    wxString m_savedPath;
    bool m_cancel = false;

    // Inside a step: a nested event loop must not start another one, and a
    // close request must not destroy the window under the running step.
    bool m_inStep = false;
    bool m_destroyAfterStep = false;
    wxTimer m_closeTimer;
};
