#pragma once
// The wait of a window for its worker: a loop that shows progress, sleeps a
// moment and then lets the toolkit handle what is pending (the worker's
// reports arrive then), until the work is done or the player stops it.
//
// WaitForWorker is the whole of it for a window: it opens the worker's
// channel, starts the worker (0x55 and the error record "Can't create
// thread!" when the system cannot), shows the wait, runs the loop and
// revokes the channel when the loop ends, so no late report ever counts.
//
//   const WaitEnd end = WaitForWorker(*this,
//       [&](std::shared_ptr<WorkerChannel> channel) { return new SomeThread(channel, ...); },
//       WorkerWait{"unit", "Class::Function", 200, StopRule::StopWins,
//                  [this] { return m_outcome != Outcome::Waiting; },
//                  ProgressWait(wxS("title"), wxS("message"), this)});

#include <functional>
#include <memory>

// Declares wxGenericProgressDialog and the wxPD_ styles on every platform.
#include <wx/progdlg.h>

#include "client/worker.h"

enum class WaitEnd {
    Done,              // the result is in
    Stopped,           // the player stopped the wait first
    StoppedWithResult, // stopped in the pass the result arrived, and the rule let it stand
    NotStarted,        // the worker could not be started (0x55 recorded)
};

// What a stop means when the result arrived in the same pass.
enum class StopRule {
    StopWins,     // the wait counts as stopped (Stopped)
    ResultStands, // the result counts (StoppedWithResult)
};

// Each pass: done() is asked, then tick() (shows progress; false: the player
// stopped the wait, which the rule weighs against a result of that pass);
// then the loop ends when done, else sleeps pollMilliseconds and handles
// pending events.
WaitEnd RunWait(const std::function<bool()>& done, const std::function<bool()>& tick, long pollMilliseconds,
                StopRule rule = StopRule::StopWins);

// RunWait under a progress dialog (pulsed each pass). When the player
// presses its abort button, confirmStop is asked (none: the wait stops at
// once); when it answers no, the dialog resumes and the wait goes on.
WaitEnd WaitUnderProgress(wxGenericProgressDialog& progress, const std::function<bool()>& done, long pollMilliseconds,
                          const std::function<bool()>& confirmStop = {}, StopRule rule = StopRule::StopWins);

// The progress display of a wait: application-modal, a pulsing bar and an
// abort button labelled "キャンセル". The toolkit's generic dialog on every
// platform: the native Windows one runs in a thread of its own whose input
// is attached to the window's, and labels its button from the toolkit's
// catalogs (English on a system without a Japanese locale).
class ProgressDisplay : public wxGenericProgressDialog {
public:
    ProgressDisplay(const wxString& title, const wxString& message, wxWindow* parent);
};

// What a window shows while it waits; made once the worker runs and
// destroyed (closed) when the wait ends.
class WaitDisplay {
public:
    virtual ~WaitDisplay() = default;
    // Once each pass; false when the player stopped the wait.
    virtual bool Pulse() = 0;
};
using ShowWaitDisplay = std::function<std::unique_ptr<WaitDisplay>()>;

// A ProgressDisplay with title and message; confirmStop as for
// WaitUnderProgress. With percent, the bar shows what it returns each pass,
// and pulses only while that is negative (not known yet).
ShowWaitDisplay ProgressWait(const wxString& title, const wxString& message, wxWindow* parent,
                             std::function<bool()> confirmStop = {}, std::function<int()> percent = {});
// A window's own progress: pulse() runs each pass (false: stopped).
std::unique_ptr<WaitDisplay> PulseWith(std::function<bool()> pulse);

// How one window waits for one worker.
struct WorkerWait {
    const char* unit;     // the source unit and function of the error record
    const char* function; // "Can't create thread!"
    long pollMilliseconds;
    StopRule stopRule;
    std::function<bool()> done; // the window's handlers have the result
    ShowWaitDisplay display;
};

using MakeWorker = std::function<WorkerThread*(std::shared_ptr<WorkerChannel> channel)>;

// GUI thread. Opens a channel to window, makes the worker with it, starts
// it, shows the display and runs the wait; then revokes the channel, closes
// the display and enables window again (when it is a window).
WaitEnd WaitForWorker(wxEvtHandler& window, const MakeWorker& makeWorker, const WorkerWait& wait);

// Lets the toolkit handle pending events once (no-op without an application).
void HandlePendingEvents();
