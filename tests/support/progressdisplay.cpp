/*
 * Sends a made-up click to the cancel button of the first progress dialog among the top-level
 * windows, at once or queued.
 */
#include "tests/support/progressdisplay.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/progdlg.h>

void AbortProgressDisplayNow()
{
    for (wxWindow* window : wxTopLevelWindows) {
        auto* progress = dynamic_cast<wxGenericProgressDialog*>(window);
        if (!progress)
            continue;
        wxWindow* button = progress->FindWindow(wxID_CANCEL);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->GetLabel(), wxS("キャンセル"));
        wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
        click.SetEventObject(button);
        // Runs the button's handlers before returning; no real mouse input is needed.
        button->ProcessWindowEvent(click);
        return;
    }
    ADD_FAILURE() << "no progress display";
}

void AbortProgressDisplaySoon()
{
    // Queued, so the caller can first enter the wait that opens the display.
    wxTheApp->CallAfter([] { AbortProgressDisplayNow(); });
}
