#pragma once
// The worker that tells the starting game the name of the launcher's DDE
// service over the pipe "Veltra" (Windows: "\\.\pipe\Veltra"), then waits
// until the main window has registered the service and tells the game to
// go ahead. It reports once, as thread event 6009 (the result code as its
// integer, with code 3 the service name as its text), through the channel of
// the worker kit (client/worker.h) that the game session opened and revokes
// when it ends, so a report queued late reaches nobody.
//
// The pipe is created before the game starts (CreateServiceNamePipe), so a
// game is never started when another process holds the name; the worker
// gets the pipe and the game's process id, and takes no other client.
//
// Joinable: the window that starts it calls RequestStop() and Wait() before
// it goes away; that wakes every wait of the worker, also the open-ended
// wait for serviceStarted.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include "client/worker.h"
#include "platform/pipe.h"

constexpr int kServiceNameEventId = 6009;

enum NoticeServiceNameResult {
    kNoticePipeFailed = 0,   // creating the pipe failed (no longer the worker's: see CreateServiceNamePipe)
    kNoticeNoAnswer = 1,     // the game did not open the pipe or answer in time
    kNoticeWrongAnswer = 2,  // the game's answer was not "ReceiveServiceName"
    kNoticeNameReceived = 3, // register the DDE service now
};

struct NoticeServiceNameTiming {
    std::chrono::milliseconds connectWait{5000};
    std::chrono::milliseconds answerWait{5000};
    std::chrono::milliseconds startPoll{100};
};

// The pipe "Veltra", created on the calling thread; null with the system's
// reason in `error` when the name is taken or the pipe cannot be made.
std::unique_ptr<platform::PipeServer> CreateServiceNamePipe(std::string& error);

class NoticeServiceNameThread : public wxThread {
public:
    // pipe: made by CreateServiceNamePipe; gameProcessId: the only process
    // whose client is taken (0 when the game did not start: none is).
    NoticeServiceNameThread(std::shared_ptr<WorkerChannel> channel, const wxString& serviceName,
                            std::unique_ptr<platform::PipeServer> pipe, unsigned long gameProcessId,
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

    const std::shared_ptr<WorkerChannel> m_channel;
    const wxString m_serviceName;
    const NoticeServiceNameTiming m_timing;
    const std::unique_ptr<platform::PipeServer> m_pipe;
    std::atomic<bool> m_stopRequested{false};
};
