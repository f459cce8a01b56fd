#pragma once
// What the updater's tests share: a temporary home and installation that is
// the working folder, a small loopback server whose replies a test shapes
// (version replies the reference service never gives, chunked and slow
// bodies), the updater window with its state readable, and file helpers.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <wx/filefn.h>

#include "common/statement.h"
#include "common/valuestore.h"
#include "tests/support/testhome.h"
#include "updater/filedownload.h"
#include "updater/updaterframe.h"

std::string ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::string& bytes);
std::string Md5Hex(const std::string& bytes);
std::string BinPath(const std::string& name);
// Names in a folder (not recursive, hidden entries included).
std::vector<std::string> FolderEntries(const std::string& folder);
// Every file below a folder, as paths relative to it ("a/b"), sorted.
std::vector<std::string> FilesBelow(const std::string& folder);
// What patches left below the download folder: its files, and its folders,
// without the update reports kept there for the service
// (updater/updatereport.h), which outlive every patch by design.
std::vector<std::string> PatchFilesBelow(const std::string& downloadRoot);
std::vector<std::string> PatchFoldersIn(const std::string& downloadRoot);
// A loopback port nothing listens on.
int UnusedPort();

// A temporary home (registry roots, data folders, TMPDIR) and installation
// folder with "game.exe", "Doc/cacert.pem" and the machine-wide "Version".
// The installation is the working folder while the environment lives.
class UpdaterEnvironment {
public:
    UpdaterEnvironment();
    ~UpdaterEnvironment();

    void PointAtService(int httpPort);
    std::string GamePath() const { return m_installDir + "/game.exe"; }
    std::string GameDigest() const { return Md5Hex(ReadFileBytes(GamePath())); }
    // A stand-in launcher that appends "started" to RecordPath() when run.
    std::string WriteLauncherScript();
    std::string RecordPath() const { return m_root + "/launcher-record.txt"; }
    // The updater's own download folder in the installation.
    std::string DownloadRoot() const { return m_installDir + "/updates"; }

    test_support::TestHome m_home; // first: the paths below are in it
    std::string m_root;
    std::string m_installDir;
    std::string m_tempDir;
    std::string m_originalCwd;
};

// A packed map with the field `key` replaced by (or added as) the integer
// value and the field `dropped` left out; `twice` packs the field a second
// time with value + 1. An empty key replaces nothing.
std::string EditedDocument(const std::string& packed, const std::string& key, int value,
                           const std::string& dropped = std::string(), bool twice = false);

// Version replies and patch files on loopback, answered as configured.
class StubPatchServer {
public:
    struct File {
        std::string body;
        bool chunked = false;       // no Content-Length
        int pieceDelayMs = 0;       // pause between 4 KiB pieces
        int status = 200;
        // Announces this many bytes more than the body holds; after the body
        // the connection stays silent for holdMs and then breaks.
        std::size_t missingBytes = 0;
        int holdMs = 0;
        // Runs on the server's thread before the answer goes out: the
        // request waits for it (a pause a test injects, for a race).
        std::function<void()> beforeAnswer;
    };

    StubPatchServer();
    ~StubPatchServer();

    void SetVersionReply(int returnCode, const std::string& md5, const std::string& version,
                         const std::string& url);
    // The configured reply, packed, unsigned.
    std::string VersionReply();
    void SetFile(const std::string& name, const File& file);
    // From now on each version answer is signed for the request it answers,
    // as the reference service signs it; null: unsigned again.
    void SignAnswersWith(std::shared_ptr<const StatementSigner> signer);
    // Each version answer made by `answer` from the request's path and query
    // (a forger's); empty: the configured reply again.
    void AnswerWith(std::function<std::string(const std::string& target)> answer);
    int Port() const { return m_port; }
    std::string FileUrl(const std::string& name) const;
    // How often /files/<name> was asked for ("next.mpac": the version check).
    int Requests(const std::string& name);
    // How often the version was asked for.
    int VersionRequests()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_versionRequests;
    }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = -1;
    std::mutex m_lock;
    std::string m_versionReply;
    std::shared_ptr<const StatementSigner> m_signer;
    std::function<std::string(const std::string&)> m_answer;
    std::map<std::string, File> m_files;
    std::map<std::string, int> m_requests;
    int m_versionRequests = 0;
};

// The updater window stepped by hand; tests read what the player sees (the
// log, the status line, the gauge, the button) by the controls' names.
class TestUpdaterFrame : public UpdaterFrame {
public:
    // The environment's installation is the working folder.
    explicit TestUpdaterFrame(const UpdaterTimings& timings)
        : UpdaterFrame(Installation::At(wxGetCwd(), wxS("game.exe ")), timings)
    {
    }

    void SendIdle();
    // Steps until step 7 (or the window closed); false on time-out.
    bool RunToEnd(int timeoutMs = 60000);
    // A window whose own steps are over: it only runs what a test calls.
    void StopStepping() { m_step = STEP_DONE; }
    // Hands the window a version result ("md5,version,address...") the way
    // the version check's worker does.
    void ReceiveVersionResult(const wxString& text);
    void ClickButton();
    wxString Log() const;
    wxString StatusLine() const;
    wxString ButtonLabel() const;
    wxGauge& Gauge() const;
};

// Timings that keep the tests fast.
UpdaterTimings FastTimings();
// Destroys the window and lets the toolkit delete it.
void DisposeFrame(wxWindow* frame);

// The installed game's version as the machine's store records it.
inline wxString MachineVersion()
{
    wxString version;
    GetMachineValue(wxS("Version"), version);
    return version;
}

// What a download worker reported, as the window would take it: the
// progress, the retry notices, and the finished report with its patch (held
// as the window holds it: the patch's folder goes with it).
class DownloadReceiver : public wxEvtHandler {
public:
    DownloadReceiver()
    {
        Bind(wxEVT_THREAD, [this](wxThreadEvent& event) {
            ++progressEvents;
            last = GetDownloadCounts(event);
        }, ID_DOWNLOAD_PROGRESS_EVENT);
        Bind(wxEVT_THREAD, [this](wxThreadEvent& event) { notices.push_back(event.GetString().utf8_string()); },
             ID_DOWNLOAD_NOTICE_EVENT);
        Bind(wxEVT_THREAD, [this](wxThreadEvent& event) {
            const WorkerReport report = GetWorkerReport(event);
            finished = true;
            last = GetDownloadCounts(event);
            path = event.GetString();
            errorCode = report.errorCode;
            patch = std::static_pointer_cast<DownloadedPatch>(report.handover);
        }, ID_DOWNLOAD_FINISHED_EVENT);
    }
    int progressEvents = 0;
    DownloadCounts last;
    std::vector<std::string> notices;
    bool finished = false;
    wxString path;
    int errorCode = -1;
    std::shared_ptr<DownloadedPatch> patch;
};

// A download worker that says when it is gone. The worker deletes itself when
// it is done; a test that waits for this ends only after its worker did
// (nothing of it runs on into the next test or into the program's exit).
class ObservedWorker : public FileDownLoadThread {
public:
    using FileDownLoadThread::FileDownLoadThread;
    ~ObservedWorker() override { ended.set_value(); }
    std::promise<void> ended;
};
