#pragma once
// The toolkit's modal dialog hooks, with failures routed to GoogleTest.
// Include this instead of <wx/testing.h> in window tests.

#include <gtest/gtest.h>
#include <wx/string.h>

class VeltraDialogHook;
#define wxTEST_DIALOG_HOOK_CLASS VeltraDialogHook
#include <wx/testing.h>

class VeltraDialogHook : public wxTestingModalHook {
public:
    explicit VeltraDialogHook(const char* file, int line, const char* func)
        : wxTestingModalHook(file, line, func) {}
protected:
    void ReportFailure(const wxString& msg) override { ADD_FAILURE() << msg.utf8_str(); }
};

// For its lifetime any modal dialog fails the test and is answered Cancel
// (never shown), for steps that must not open one.
class NoModalDialog : public VeltraDialogHook {
public:
    NoModalDialog() : VeltraDialogHook(__FILE__, __LINE__, "NoModalDialog") {}
    int Enter(wxDialog* dialog) override
    {
        ADD_FAILURE() << "unexpected modal dialog " << dialog->GetTitle().utf8_str();
        return wxID_CANCEL;
    }
};
