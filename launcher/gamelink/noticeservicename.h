#pragma once
// The worker that tells the starting game the name of the launcher's DDE
// service over the pipe "Veltra" (Windows: "\\.\pipe\Veltra"), then waits
// until the main window has registered the service and tells the game to
// go ahead. It reports once, as thread event 6009 to the window.
//
// Joinable: the window that starts it calls RequestStop() and Wait() before
// it goes away; that wakes every wait of the worker, also the open-ended
// wait for serviceStarted.

#include <atomic>
#include <chrono>

#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include "platform/pipe.h"

constexpr int kServiceNameEventId = 6009;

enum NoticeServiceNameResult {
    kNoticePipeFailed = 0,   // creating the pipe failed
    kNoticeNoAnswer = 1,     // the game did not open the pipe or answer in time
    kNoticeWrongAnswer = 2,  // the game's answer was not "ReceiveServiceName"
    kNoticeNameReceived = 3, // register the DDE service now
};

struct NoticeServiceNameTiming {
    std::chrono::milliseconds connectWait{5000};
    std::chrono::milliseconds answerWait{5000};
    std::chrono::milliseconds startPoll{100};
};

class NoticeServiceNameThread : public wxThread {
public:
    NoticeServiceNameThread(wxEvtHandler* window, const wxString& serviceName,
                            NoticeServiceNameTiming timing = {});

    // Set by the window (GUI thread) once the DDE service is registered.
    std::atomic<bool> serviceStarted{false};

    // Any thread: ends the worker at its next wait, without a report.
    void RequestStop();

protected:
    ExitCode Entry() override;
    void OnExit() override;

private:
    void Report(int code, const wxString& name = wxString());

    wxEvtHandler* m_window; // not owned
    const wxString m_serviceName;
    const NoticeServiceNameTiming m_timing;
    platform::PipeServer m_pipe;
    std::atomic<bool> m_stopRequested{false};
};
