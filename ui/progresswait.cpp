#include "ui/progresswait.h"

#include <wx/app.h>
#include <wx/utils.h>

void HandlePendingEvents()
{
    // The console application of a tool or test is no wxApp.
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (!app)
        return;
    app->ProcessPendingEvents();
    // Only if no other yield runs: a wait may sit inside another one.
    app->Yield(true);
}

WaitEnd RunWait(const std::function<bool()>& done, const std::function<bool()>& tick, long pollMilliseconds)
{
    for (;;) {
        const bool finished = done();
        if (!tick())
            return WaitEnd::Stopped;
        if (finished)
            return WaitEnd::Done;
        wxMilliSleep(static_cast<unsigned long>(pollMilliseconds));
        HandlePendingEvents();
    }
}

ProgressDisplay::ProgressDisplay(const wxString& title, const wxString& message, wxWindow* parent)
    : wxGenericProgressDialog(title, message, 100, parent, wxPD_CAN_ABORT | wxPD_APP_MODAL | wxPD_SMOOTH)
{
    if (wxWindow* button = FindWindow(wxID_CANCEL))
        button->SetLabel(wxS("キャンセル"));
}

WaitEnd WaitUnderProgress(wxGenericProgressDialog& progress, const std::function<bool()>& done, long pollMilliseconds,
                          const std::function<bool()>& confirmStop)
{
    const auto pulse = [&progress, &confirmStop] {
        if (progress.Pulse())
            return true;
        if (!confirmStop || confirmStop())
            return false;
        progress.Resume();
        return true;
    };
    return RunWait(done, pulse, pollMilliseconds);
}
