#pragma once
// The sign-in dialog's behaviour over its generated layout.

#include "launcher/layout/dialoglogin.h"

class dialogLoginEx : public dialogLogin {
public:
    // The fields start with the given texts; the save box is checked when
    // either is given (the player saved them last time).
    dialogLoginEx(wxWindow* parent, const wxString& mailAddress, const wxString& password);

    wxString GetMailAddress() const { return m_mailText->GetValue(); }
    wxString GetPassword() const { return m_passwordText->GetValue(); }
    bool IsSaveChecked() const { return m_saveCheck->GetValue(); }
    bool IsOfflineChecked() const { return m_offlineCheck->GetValue(); }

protected:
    void OnOfflineCheck(wxCommandEvent& event) override;
    void OnSignInButton(wxCommandEvent& event) override;
    void OnRegisterButton(wxCommandEvent& event) override;
};

// "http://" + registration host + "/users/registration".
wxString RegistrationAddress();
