#pragma once
// Layout of the sign-in dialog, kept in the form a dialog designer generates:
// controls, sizers and one overridable handler per connected event whose
// default passes the event on. Behaviour lives in dialogLoginEx.

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

class dialogLogin : public wxDialog {
public:
    dialogLogin(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxS("サインイン"),
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                long style = wxDEFAULT_DIALOG_STYLE, const wxString& name = wxS("dialog"));
    ~dialogLogin() override;

protected:
    wxPanel* m_panel;
    wxStaticText* m_mailLabel;
    wxTextCtrl* m_mailText;
    wxStaticText* m_passwordLabel;
    wxTextCtrl* m_passwordText;
    wxCheckBox* m_saveCheck;
    wxCheckBox* m_offlineCheck;
    wxButton* m_signInButton;
    wxButton* m_registerButton;

    virtual void OnOfflineCheck(wxCommandEvent& event) { event.Skip(); }
    virtual void OnSignInButton(wxCommandEvent& event) { event.Skip(); }
    virtual void OnRegisterButton(wxCommandEvent& event) { event.Skip(); }
};
