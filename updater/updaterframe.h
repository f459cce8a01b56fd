#pragma once
// The updater window: asks the service for the next patch, downloads,
// verifies and runs it, records the new version and repeats, one step per
// idle event. Steps: 0 start, 1 check, 2 download, 3 install, 4 finished,
// 5 failed, 6 interrupted, 7 done.

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include <wx/arrstr.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>

#include "common/errorcodes.h"
#include "common/installation.h"
#include "client/serviceclient.h"
#include "updater/filedownload.h"
#include "updater/layout/frameupdater.h"
#include "ui/taskbarprogress.h"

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
    UPDATER_INSTALLATION_REFUSED = kErrorInstallationRefused,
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
    // The download's waits before each new round over the addresses (the
    // retry budget) and how long a transfer may go without a byte.
    std::vector<long> retryWaitsMilliseconds{4000, 8000, 16000, 32000};
    long stallSeconds = 30;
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

// The updater's download folder: "updates" in the installation folder, which
// only the updater writes (updater/patchfolder.h).
wxString UpdaterDownloadFolder(const Installation& installation);
// Why the updater, which runs with raised rights, must not update the
// installation in folder: a folder on its path that others can change
// (platform::IsFolderChainProtected); empty when it may.
wxString UnprotectedInstallationReason(const wxString& folder);

// The status line of a running download (ShowProgress): the Byte form below
// 1 MiB, the KB form from 1 MiB and the MB form from 100 MiB.
wxString FormatDownloadProgress(std::int64_t total, std::int64_t done, const wxString& speedText);
// "[%.2fMB/s]" of a number of bytes (received in a second).
wxString FormatDownloadSpeed(std::int64_t bytes);
// The download's speed over the last few seconds, so that it reads steady
// across short stalls, retries and changes of server.
class DownloadSpeedMeter {
public:
    explicit DownloadSpeedMeter(long spanMilliseconds = 3000) : m_span(spanMilliseconds) {}
    // received: bytes received in this run so far, at the time now.
    void Add(long nowMilliseconds, std::int64_t received);
    // Bytes per second over the span (over less while it has not passed yet).
    std::int64_t BytesPerSecond() const;

private:
    long m_span;
    std::deque<std::pair<long, std::int64_t>> m_samples;
};
// The other announced addresses after the picked one, in the order they
// come after it (wrapping around): the download tries them in turn.
wxArrayString OtherAddresses(const wxArrayString& addresses, const wxString& picked);
// The gauge position for done of total; 0 while the total is not known.
int DownloadGaugeValue(int range, std::int64_t total, std::int64_t done);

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
    // Downloads address into a private folder below folder and waits; true
    // when a verified file was saved (held until the patch runs).
    bool StartFileDownload(const wxString& address, const wxString& folder);
    void ShowProgress(const wxString& speedText);

    // The update ends at its start in step 5 with 0x6a: the window shows the
    // reason, nothing is asked, downloaded or run, nothing restarted.
    void RefuseInstallation(const wxString& reason) { m_refusal = reason; }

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
    // Checks the installation's folders (UnprotectedInstallationReason):
    // when others can change them, the log says so with the reason below,
    // the code is 0x6a and the result true: the update ends in step 5
    // before anything is asked for or downloaded, and nothing is started
    // again.
    bool RefusedAsUnprotected();
    // Tells the service how the offered release fared (updater/updatereport.h).
    void ReportAttempt(const wxString& installedMd5, int result);
    wxString ReportFolder() const;
    // Runs the patch and waits for it, the window taking no input meanwhile;
    // its exit code, -1 when it did not start or cannot be waited for. The
    // file is let go once the patch program has started from it.
    long RunPatch(DownloadedPatch& patch);
    // What the download must match: the installation's trusted keys, the
    // announced version and the installed game's digest.
    PatchTrust CurrentPatchTrust() const;

    void OnVersionEvent(wxThreadEvent& event);
    void OnDownloadProgress(wxThreadEvent& event);
    void OnDownloadFinished(wxThreadEvent& event);
    void OnDownloadNotice(wxThreadEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnCloseTimer(wxTimerEvent& event);

    const Installation m_installation;
    UpdaterTimings m_timings;
    int m_step = STEP_START;
    wxString m_downloadAddress;
    wxArrayString m_announcedAddresses;
    wxString m_expectedMd5;
    wxString m_newVersion;
    wxStopWatch m_attemptWatch; // from the start of a release's download
    int m_versionStatus = 0;
    long m_versionResultCode = 0;
    std::int64_t m_downloadTotal = 0;
    std::int64_t m_downloadDone = 0;
    // Bytes received in this download (the count less its jumps), for the speed.
    std::int64_t m_downloadReceived = 0;
    bool m_downloadFinished = false;
    wxString m_savedPath;
    std::shared_ptr<DownloadedPatch> m_downloadedPatch;
    bool m_cancel = false;
    wxString m_refusal;

    // Inside a step: a nested event loop must not start another one, and a
    // close request must not destroy the window under the running step.
    bool m_inStep = false;
    bool m_destroyAfterStep = false;
    wxTimer m_closeTimer;
    // The bar's progress, shown on the taskbar too.
    std::unique_ptr<TaskbarProgress> m_taskbar;
};
