#include "updater/app.h"

#include <wx/frame.h>

bool MyApp::OnInit()
{
    if (!wxApp::OnInit())
        return false;
    auto* frame = new wxFrame(nullptr, wxID_ANY, wxS("Veltra"));
    frame->Show();
    return true;
}

int MyApp::OnExit()
{
    return wxApp::OnExit();
}
