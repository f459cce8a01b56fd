#pragma once
// The wait of a window for its worker: a loop that shows progress, sleeps a
// moment and then lets the toolkit handle what is pending (the worker's
// reports arrive then), until the work is done or the player stops it.

#include <functional>

class wxProgressDialog;

enum class WaitEnd { Done, Stopped };

// Each pass: done() is asked, then tick() (shows progress; false: the player
// stopped the wait, which wins over done); then the loop ends when done,
// else sleeps pollMilliseconds and handles pending events.
WaitEnd RunWait(const std::function<bool()>& done, const std::function<bool()>& tick, long pollMilliseconds);

// RunWait under a progress dialog (pulsed each pass). When the player
// presses its abort button, confirmStop is asked (none: the wait stops at
// once); when it answers no, the dialog resumes and the wait goes on.
WaitEnd WaitUnderProgress(wxProgressDialog& progress, const std::function<bool()>& done, long pollMilliseconds,
                          const std::function<bool()>& confirmStop = {});

// Lets the toolkit handle pending events once (no-op without an application).
void HandlePendingEvents();
