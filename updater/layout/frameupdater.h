#pragma once
// Layout of the updater window, in the form of a generated layout class:
// it creates the controls, keeps a pointer to each and declares one
// overridable handler per connected event whose default lets the event go on.

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

class frameUpdater : public wxFrame {
public:
    frameUpdater(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                 const wxSize& size, long style);
    ~frameUpdater() override;

protected:
    wxTextCtrl* m_text;
    wxStaticText* m_staticText;
    wxGauge* m_gauge;
    wxButton* m_button;

    virtual void OnIdle(wxIdleEvent& event) { event.Skip(); }
    virtual void OnButtonClick(wxCommandEvent& event) { event.Skip(); }
};
