#pragma once
// One handler of a window at a time. A handler that opens a modal dialog (or
// a message box, or a progress display) runs a nested event loop, and on GTK
// the window beneath stays activatable through the accessibility interface:
// without the gate a second handler could start a second dialog, or close the
// window and so delete the dialogs the first one still shows. A refused
// handler does nothing; a close asked for while a handler runs happens when
// it ends.
//
// The dialogs themselves live on the heap (OwnedDialog): a window deletes its
// children when it goes, and one on a stack frame would be deleted twice.

#include <functional>
#include <utility>
#include <vector>

#include <wx/dialog.h>
#include <wx/weakref.h>

class HandlerGate {
public:
    // Runs action unless another action of this gate is still running; true
    // when it ran.
    bool Run(const std::function<void()>& action);
    bool IsBusy() const { return m_busy; }
    // Runs action now when the gate is free, else once the running action
    // has ended.
    void RunWhenFree(std::function<void()> action);

private:
    bool m_busy = false;
    std::vector<std::function<void()>> m_afterwards;
};

// A dialog made on the heap and deleted when the holder goes, unless its
// parent deleted it first.
template <class Dialog>
class OwnedDialog {
public:
    template <class... Args>
    explicit OwnedDialog(Args&&... args) : m_dialog(new Dialog(std::forward<Args>(args)...))
    {
    }
    ~OwnedDialog() { delete m_dialog.get(); }
    OwnedDialog(const OwnedDialog&) = delete;
    OwnedDialog& operator=(const OwnedDialog&) = delete;

    Dialog* operator->() const { return m_dialog.get(); }
    Dialog& operator*() const { return *m_dialog.get(); }

private:
    wxWeakRef<Dialog> m_dialog;
};
