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
