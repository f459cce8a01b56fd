// Runs one patch download the way the updater window does (worker thread,
// events polled every 32 ms) without a window, so /usr/bin/time can measure
// the download alone. Prints "bytes seconds MiB/s code".
//
//   updater_download_driver URL DEST_FOLDER EXPECTED_MD5

#include <cstdio>
#include <memory>

#include <curl/curl.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/socket.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include "updater/filedownload.h"

namespace {
// Gathers the worker's progress and its final result in plain fields that main reads between polls
// and prints at the end.
class Receiver : public wxEvtHandler {
public:
    Receiver()
    {
        Bind(wxEVT_THREAD, [this](wxThreadEvent& event) { m_done = GetDownloadCounts(event).done; },
             ID_DOWNLOAD_PROGRESS_EVENT);
        // The final event refreshes the byte count too, so the printed total doesn't depend on the
        // last progress event.
        Bind(wxEVT_THREAD, [this](wxThreadEvent& event) {
            m_done = GetDownloadCounts(event).done;
            m_path = event.GetString();
            m_errorCode = GetWorkerReport(event).errorCode;
            m_finished = true;
        }, ID_DOWNLOAD_FINISHED_EVENT);
    }
    long long m_done = 0;
    wxString m_path;
    int m_errorCode = 0;
    bool m_finished = false;
};
} // namespace

int main(int argc, char** argv)
{
    // The program name counts as one, so three arguments make 4; exit code 2 keeps wrong usage
    // apart from a failed download, which gives 1.
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s URL DEST_FOLDER EXPECTED_MD5\n", argv[0]);
        return 2;
    }
    wxInitializer init(argc, argv);
    wxSocketBase::Initialize();
    curl_global_init(CURL_GLOBAL_DEFAULT);

    Receiver receiver;
    auto channel = WorkerChannel::Open(&receiver);
    auto* thread = new FileDownLoadThread(channel, wxString::FromUTF8(argv[1]), wxString::FromUTF8(argv[2]),
                                          wxString::FromUTF8(argv[3]));
    wxStopWatch watch;
    if (thread->Create() != wxTHREAD_NO_ERROR || thread->Run() != wxTHREAD_NO_ERROR)
        return 1;
    // No event loop runs here, so pending events are handled by this call; the sleep can add about
    // 32 ms to the measured time.
    while (!receiver.m_finished) {
        wxMilliSleep(32);
        wxTheApp->ProcessPendingEvents();
    }
    const double seconds = watch.Time() / 1000.0;
    // For example, 104857600 bytes in 4 seconds print as 25.0 MiB/s.
    std::printf("%lld %.3f %.1f 0x%x\n", receiver.m_done, seconds, receiver.m_done / 1048576.0 / seconds,
                receiver.m_errorCode);
    curl_global_cleanup();
    // Success is judged by the path in the final event, not by the error code.
    return receiver.m_path.empty() ? 1 : 0;
}
