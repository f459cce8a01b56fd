#pragma once
// The wait of a window for its worker: a loop that shows progress, sleeps a
// moment and then lets the toolkit handle what is pending (the worker's
// reports arrive then), until the work is done or the player stops it.

#include <functional>

// Declares wxGenericProgressDialog and the wxPD_ styles on every platform.
#include <wx/progdlg.h>

enum class WaitEnd { Done, Stopped };

// Each pass: done() is asked, then tick() (shows progress; false: the player
// stopped the wait, which wins over done); then the loop ends when done,
// else sleeps pollMilliseconds and handles pending events.
WaitEnd RunWait(const std::function<bool()>& done, const std::function<bool()>& tick, long pollMilliseconds);

// RunWait under a progress dialog (pulsed each pass). When the player
// presses its abort button, confirmStop is asked (none: the wait stops at
// once); when it answers no, the dialog resumes and the wait goes on.
WaitEnd WaitUnderProgress(wxGenericProgressDialog& progress, const std::function<bool()>& done, long pollMilliseconds,
                          const std::function<bool()>& confirmStop = {});

// The progress display of a wait: application-modal, a pulsing bar and an
// abort button labelled "キャンセル". The toolkit's generic dialog on every
// platform: the native Windows one runs in a thread of its own whose input
// is attached to the window's, and labels its button from the toolkit's
// catalogs (English on a system without a Japanese locale).
class ProgressDisplay : public wxGenericProgressDialog {
public:
    ProgressDisplay(const wxString& title, const wxString& message, wxWindow* parent);
};

// Lets the toolkit handle pending events once (no-op without an application).
void HandlePendingEvents();
