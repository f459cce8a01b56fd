#include "launcher/login.h"

#include <wx/msgdlg.h>

#include "buildsettings.h"
#include "launcher/noticepane.h"

dialogLoginEx::dialogLoginEx(wxWindow* parent, const wxString& mailAddress, const wxString& password)
    : dialogLogin(parent)
{
    m_saveCheck->SetValue(!mailAddress.empty() || !password.empty());
    m_mailText->SetValue(mailAddress);
    m_passwordText->SetValue(password);
    // Registration happens on the web site; the button stays as a reminder.
    m_registerButton->Enable(false);
}

void dialogLoginEx::OnOfflineCheck(wxCommandEvent& event)
{
    m_signInButton->SetLabel(m_offlineCheck->GetValue() ? wxS("オフライン") : wxS("サインイン"));
    event.Skip();
}

void dialogLoginEx::OnSignInButton(wxCommandEvent& event)
{
    // Both fields are required even for offline mode, so that a player who
    // goes offline by mistake still has the data typed in next time.
    if (!m_mailText->GetValue().empty() && !m_passwordText->GetValue().empty()) {
        EndModal(wxID_OK);
        return;
    }
    wxMessageBox(wxS("パスワードまたはユーザーIDの入力が行われていません。"), wxS("サインインできません"),
                 wxOK | wxICON_EXCLAMATION, this);
}

void dialogLoginEx::OnRegisterButton(wxCommandEvent& event)
{
    OpenInDefaultBrowser(RegistrationAddress());
}

wxString RegistrationAddress()
{
    return wxS("http://") + wxString::FromUTF8(VELTRA_REGISTRATION_HOST) + wxS("/users/registration");
}
