#pragma once
// Layout of the dialog that asks for the user name whose local data the
// signed-in user takes over, kept in the form a dialog designer generates.
// Behaviour lives in dialogLocalMoveSaveDataEx.

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

class dialogLocalMoveSaveData : public wxDialog {
public:
    dialogLocalMoveSaveData(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxEmptyString,
                            const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                            long style = wxDEFAULT_DIALOG_STYLE, const wxString& name = wxS("dialog"));
    ~dialogLocalMoveSaveData() override;

protected:
    wxPanel* m_panel;
    wxStaticText* m_promptText;
    wxStaticText* m_userNameLabel;
    wxTextCtrl* m_userNameText;
    wxButton* m_okButton;
    wxButton* m_cancelButton;

    virtual void OnPushOK(wxCommandEvent& event) { event.Skip(); }
    virtual void OnPushCancel(wxCommandEvent& event) { event.Skip(); }
};
