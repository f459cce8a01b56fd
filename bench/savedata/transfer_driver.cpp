// One save data upload or download through the save data manager's workers
// (the same threads, events and kind of channel the dialog uses, polled the way its
// wait loop does), so /usr/bin/time can measure it alone. Signs in first over
// HTTPS with the launcher's own request; that part is not timed. The
// transfer goes over HTTPS as well, verified against CA_FILE as the
// launcher's main window has its installation's bundle verify it.
//
//   savedata_transfer_driver upload|download SAVE_DIR MINIMUM_MS CA_FILE PASSWORD_FILE
//   savedata_transfer_driver fetch PATH
//
// The service address, the registry roots and the data folders come from the
// usual environment variables; "AppKey" must be set. Prints
// "MODE SECONDS PHASE CODE IDLE_KIB TRANSFER_KIB": seconds from the worker's
// start to its last event, the resident memory of the signed-in, idle
// process, and the peak the transfer added to it (Linux: the peak is reset
// once the driver is idle; elsewhere both are 0).

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include "ui/libraries.h"
#include "client/serviceclient.h"
#include "client/sessionexchange.h"
#include "common/valuestore.h"
#include "launcher/accountcheck.h"
#include "launcher/savedata/saveworkers.h"

namespace {

class Receiver : public wxEvtHandler {
public:
    Receiver()
    {
        Bind(wxEVT_THREAD, [this](wxThreadEvent& event) {
            const int phase = SavePhaseOf(event.GetInt());
            if (phase != SAVE_PHASE_STARTED) {
                m_phase = phase;
                m_code = SaveCodeOf(event.GetInt());
            }
        });
    }
    int m_phase = 0;
    int m_code = 0;
};

// The launcher's own HTTPS sign-in. Its worker object is used on this thread
// and gone before the transfer, so the end's wait for live workers sees only
// the transfer's.
bool SignIn(const wxString& password, const wxString& caFile, wxString& sessionKey, wxString& userName)
{
    const wxString mail = wxS("demo@example.com");
    AccountCheckThread signIn(WorkerChannel::Open(nullptr), mail, password, wxS("bench"), caFile, 0);
    std::int32_t returnCode = -1;
    if (!signIn.StartAccountCheckHttps(returnCode, sessionKey, mail, password, wxS("bench")) || returnCode != 0) {
        std::fprintf(stderr, "sign-in failed (%d)\n", returnCode);
        return false;
    }
    userName = signIn.GetUserName();
    return true;
}

// A "VmRSS:"-style line of /proc/self/status in KiB; 0 when there is none.
long StatusKib(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size(), field) == 0) {
            long kib = 0;
            std::istringstream(line.substr(field.size())) >> kib;
            return kib;
        }
    }
    return 0;
}

// Resets the process's peak resident size to its current size (Linux 4.0+),
// so the peak read afterwards is the transfer's own.
bool ResetPeakMemory()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

} // namespace

// The plain-HTTP client alone: one exchange of `path` (a plain file, say),
// to set beside curl fetching the same address.
int Fetch(const wxString& path)
{
    InitialiseLibraries();
    std::vector<std::uint8_t> reply;
    wxStopWatch watch;
    const bool fetched = ServiceClient::Get().Exchange(path, nullptr, reply);
    std::printf("fetch %.3f %zu\n", watch.Time() / 1000.0, reply.size());
    std::fflush(stdout);
    std::_Exit(fetched && ReleaseLibraries() ? 0 : 1);
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "fetch") {
        wxInitializer init(argc, argv);
        return Fetch(wxString::FromUTF8(argv[2]));
    }
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s upload|download SAVE_DIR MINIMUM_MS CA_FILE PASSWORD_FILE\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const wxString saveDir = wxString::FromUTF8(argv[2]);
    const long minimum = std::stol(argv[3]);
    std::string password;
    std::getline(std::ifstream(argv[5]), password);

    wxInitializer init(argc, argv);
    InitialiseLibraries();
    wxString sessionKey;
    wxString userName;
    if (!SignIn(wxString::FromUTF8(password), wxString::FromUTF8(argv[4]), sessionKey, userName))
        return 1;
    SetSessionCaBundle(wxString::FromUTF8(argv[4]));

    Receiver receiver;
    const long idleKib = StatusKib("VmRSS:");
    const bool peakReset = ResetPeakMemory();
    auto channel = WorkerChannel::Open(&receiver);
    WorkerThread* worker = nullptr;
    if (mode == "upload")
        worker = new SaveUploadThread(channel, sessionKey, saveDir, minimum);
    else
        worker = new SaveDownloadThread(channel, sessionKey, saveDir, userName, minimum);
    wxStopWatch watch;
    if (!StartWorker(worker, "transfer_driver", "main"))
        return 1;
    // The dialog's wait loop: sleep, then let pending events through.
    while (receiver.m_phase == 0) {
        wxMilliSleep(5);
        wxTheApp->ProcessPendingEvents();
    }
    const double seconds = watch.Time() / 1000.0;
    const long transferKib = peakReset ? StatusKib("VmHWM:") - idleKib : 0;
    channel->Revoke();
    std::printf("%s %.3f %d %d %ld %ld\n", mode.c_str(), seconds, receiver.m_phase, receiver.m_code,
                peakReset ? idleKib : 0, transferKib);
    std::fflush(stdout);
    const bool released = ReleaseLibraries();
    // The detached worker is gone once the release returns, but the toolkit's
    // own thread code may still be finishing its exit; the toolkit's teardown
    // would pull its thread bookkeeping from under it. The process ends here.
    std::_Exit(released && receiver.m_phase == SAVE_PHASE_ANSWERED && receiver.m_code == 0 ? 0 : 1);
}
