#include "ui/progresswait.h"

#include <algorithm>
#include <utility>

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

WaitEnd RunWait(const std::function<bool()>& done, const std::function<bool()>& tick, long pollMilliseconds,
                StopRule rule)
{
    for (;;) {
        // Asked before tick, which may handle events itself. A result that arrives during tick
        // counts in the next pass, so a stop in this one still returns Stopped, even under
        // ResultStands.
        const bool finished = done();
        if (!tick())
            return finished && rule == StopRule::ResultStands ? WaitEnd::StoppedWithResult : WaitEnd::Stopped;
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

namespace {

// Pulses a progress dialog, or shows percent when it is known; an abort
// asks confirmStop, a "no" resumes.
bool PulseProgress(wxGenericProgressDialog& progress, const std::function<bool()>& confirmStop,
                   const std::function<int()>& percent = {})
{
    // The bar's last step would finish the dialog (which then waits for the
    // player to close it): the wait ends it instead.
    const int shown = percent ? percent() : -1;
    if (shown >= 0 ? progress.Update(std::min(shown, progress.GetRange() - 1)) : progress.Pulse())
        return true;
    if (!confirmStop || confirmStop())
        return false;
    progress.Resume();
    return true;
}

class ProgressWaitDisplay : public WaitDisplay {
public:
    ProgressWaitDisplay(const wxString& title, const wxString& message, wxWindow* parent,
                        std::function<bool()> confirmStop, std::function<int()> percent)
        : m_progress(title, message, parent), m_confirmStop(std::move(confirmStop)), m_percent(std::move(percent))
    {
    }
    bool Pulse() override { return PulseProgress(m_progress, m_confirmStop, m_percent); }

private:
    ProgressDisplay m_progress;
    std::function<bool()> m_confirmStop;
    std::function<int()> m_percent;
};

class FunctionWaitDisplay : public WaitDisplay {
public:
    explicit FunctionWaitDisplay(std::function<bool()> pulse) : m_pulse(std::move(pulse)) {}
    bool Pulse() override { return m_pulse(); }

private:
    std::function<bool()> m_pulse;
};

} // namespace

WaitEnd WaitUnderProgress(wxGenericProgressDialog& progress, const std::function<bool()>& done, long pollMilliseconds,
                          const std::function<bool()>& confirmStop, StopRule rule)
{
    return RunWait(done, [&progress, &confirmStop] { return PulseProgress(progress, confirmStop); },
                   pollMilliseconds, rule);
}

ShowWaitDisplay ProgressWait(const wxString& title, const wxString& message, wxWindow* parent,
                             std::function<bool()> confirmStop, std::function<int()> percent)
{
    return [title, message, parent, confirmStop = std::move(confirmStop), percent = std::move(percent)] {
        return std::unique_ptr<WaitDisplay>(new ProgressWaitDisplay(title, message, parent, confirmStop, percent));
    };
}

std::unique_ptr<WaitDisplay> PulseWith(std::function<bool()> pulse)
{
    return std::make_unique<FunctionWaitDisplay>(std::move(pulse));
}

WaitEnd WaitForWorker(wxEvtHandler& window, const MakeWorker& makeWorker, const WorkerWait& wait)
{
    // This wait's reports only: the channel is revoked when the wait ends.
    auto channel = WorkerChannel::Open(&window);
    // Started before the display is made, so a failed start never flashes a dialog.
    if (!StartWorker(makeWorker(channel), wait.unit, wait.function))
        return WaitEnd::NotStarted;
    WaitEnd end = WaitEnd::Stopped;
    {
        // The block closes the display before the window is enabled below; the channel is revoked
        // while the display still exists.
        std::unique_ptr<WaitDisplay> display = wait.display();
        end = RunWait(wait.done, [&display] { return display->Pulse(); }, wait.pollMilliseconds, wait.stopRule);
        // Whatever the worker says from now on belongs to a wait that is over.
        channel->Revoke();
    }
    // The application-modal display disabled the window.
    if (auto* shown = dynamic_cast<wxWindow*>(&window))
        shown->Enable();
    return end;
}
