#pragma once
// Carries a detached worker's thread events to a window for as long as the
// window lives. A worker keeps a plain handler pointer and may report after
// the window closed, so it reports to a relay, which forwards while the
// window exists and deletes itself after the worker's last event.

#include <initializer_list>
#include <set>

#include <wx/event.h>
#include <wx/weakref.h>

class WorkerEventRelay : public wxEvtHandler {
public:
    // finalStates: the event integers after which the worker sends nothing more.
    WorkerEventRelay(wxEvtHandler* target, std::initializer_list<int> finalStates);

    // For a worker that never started: nothing will arrive.
    void Discard() { delete this; }

private:
    ~WorkerEventRelay() override = default;
    void OnThreadEvent(wxThreadEvent& event);

    wxWeakRef<wxEvtHandler> m_target;
    std::set<int> m_finalStates;
};
