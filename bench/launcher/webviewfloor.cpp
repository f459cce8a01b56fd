// The floor of the launcher's start-up: the least a toolkit program with a
// web view does before its first idle event. Prints the same line as the
// launcher under VELTRA_EXIT_AT_FIRST_IDLE and ends.
#include <cstdio>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/webview.h>

#include "platform/process.h"

namespace {

class FloorFrame : public wxFrame {
public:
    FloorFrame() : wxFrame(nullptr, wxID_ANY, "floor")
    {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(wxWebView::New(this, wxID_ANY, "about:blank"), 1, wxEXPAND);
        SetSizerAndFit(sizer);
        Bind(wxEVT_IDLE, &FloorFrame::OnFirstIdle, this);
    }

private:
    void OnFirstIdle(wxIdleEvent& event)
    {
        Unbind(wxEVT_IDLE, &FloorFrame::OnFirstIdle, this);
        std::printf("first-idle-ms %ld\n", platform::MillisecondsSinceProcessStart());
        std::fflush(stdout);
        Close(true);
        event.RequestMore();
    }
};

class FloorApp : public wxApp {
public:
    bool OnInit() override
    {
        (new FloorFrame)->Show();
        return true;
    }
};

} // namespace

wxIMPLEMENT_APP(FloorApp);
