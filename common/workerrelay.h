#pragma once
// Carries a worker's thread events to a window for as long as the window
// lives. Workers are detached and keep a plain handler pointer; a worker the
// user stopped waiting for may still report after its window is gone, so it
// reports to a relay instead, which forwards while the window exists and
// deletes itself after the worker's last event.

#include <initializer_list>
#include <set>

#include <wx/event.h>
#include <wx/weakref.h>

class WorkerEventRelay : public wxEvtHandler {
public:
    // finalStates: the event integers after which the worker sends nothing more.
    WorkerEventRelay(wxEvtHandler* target, std::initializer_list<int> finalStates);

    // Used when the worker never started: nothing will arrive, delete at once.
    void Discard() { delete this; }

private:
    ~WorkerEventRelay() override = default;
    void OnThreadEvent(wxThreadEvent& event);

    wxWeakRef<wxEvtHandler> m_target;
    std::set<int> m_finalStates;
};
