#include "common/workerrelay.h"

#include <wx/app.h>

WorkerEventRelay::WorkerEventRelay(wxEvtHandler* target, std::initializer_list<int> finalStates)
    : m_target(target), m_finalStates(finalStates)
{
    Bind(wxEVT_THREAD, &WorkerEventRelay::OnThreadEvent, this);
}

// GUI thread: the queued copies arrive here when the toolkit processes events.
void WorkerEventRelay::OnThreadEvent(wxThreadEvent& event)
{
    if (m_target)
        m_target->ProcessEvent(event);
    if (m_finalStates.count(event.GetInt()) != 0 && wxTheApp) {
        // Not from inside our own handler: the application deletes us later.
        WorkerEventRelay* self = this;
        wxTheApp->CallAfter([self] { delete self; });
    }
}
