/*
 * Builds the sign-in dialog in one pass of its constructor: two text fields and two check boxes in
 * a grid, with a row of buttons below, all children of one panel. The panel is fitted to its
 * contents first and the dialog to the panel after that. Events are bound last, to virtual
 * handlers, so dialogLoginEx supplies the behaviour by overriding them and reads the entered
 * values straight from the controls.
 */
#include "launcher/layout/dialoglogin.h"

#include <wx/gbsizer.h>
#include <wx/sizer.h>

#include "ui/accessiblenames.h"

dialogLogin::dialogLogin(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                         const wxSize& size, long style, const wxString& name)
    : wxDialog(parent, id, title, pos, size, style, name)
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);

    auto* dialogSizer = new wxBoxSizer(wxVERTICAL);
    m_panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* panelSizer = new wxBoxSizer(wxVERTICAL);

    auto* grid = new wxGridBagSizer(0, 0);
    grid->SetFlexibleDirection(wxBOTH);
    grid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);

    m_mailLabel = new wxStaticText(m_panel, wxID_ANY, wxS("メールアドレス"));
    m_mailLabel->Wrap(-1);
    grid->Add(m_mailLabel, wxGBPosition(0, 0), wxGBSpan(1, 1), wxALL | wxALIGN_CENTER_VERTICAL, 5);
    // Wide enough for a whole mail address.
    m_mailText = new wxTextCtrl(m_panel, wxID_ANY, wxEmptyString, wxDefaultPosition, FromDIP(wxSize(240, -1)), 0,
                                wxDefaultValidator, wxS("text"));
    grid->Add(m_mailText, wxGBPosition(0, 1), wxGBSpan(1, 1), wxALL, 5);

    m_passwordLabel = new wxStaticText(m_panel, wxID_ANY, wxS("パスワード"));
    m_passwordLabel->Wrap(-1);
    grid->Add(m_passwordLabel, wxGBPosition(1, 0), wxGBSpan(1, 1), wxALL | wxALIGN_CENTER_VERTICAL, 5);
    m_passwordText = new wxTextCtrl(m_panel, wxID_ANY, wxEmptyString, wxDefaultPosition, FromDIP(wxSize(240, -1)),
                                    wxTE_PASSWORD);
    grid->Add(m_passwordText, wxGBPosition(1, 1), wxGBSpan(1, 1), wxALL, 5);

    m_saveCheck = new wxCheckBox(m_panel, wxID_ANY, wxS("メールアドレスとパスワードを保存する"));
    // A starting value only: dialogLoginEx sets the box again, checked when it was given an
    // address or a password.
    m_saveCheck->SetValue(true);
    // Spans both columns, so the long label does not widen the label column.
    grid->Add(m_saveCheck, wxGBPosition(2, 0), wxGBSpan(1, 2), wxALL, 5);
    m_offlineCheck = new wxCheckBox(m_panel, wxID_ANY, wxS("オフラインモードで起動する"));
    grid->Add(m_offlineCheck, wxGBPosition(3, 0), wxGBSpan(1, 2), wxALL, 5);

    panelSizer->Add(grid, 0, wxALIGN_CENTER_HORIZONTAL, 5);

    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    // Three spacers of equal proportion share this row, and wx keeps the proportions when it works
    // out the minimum width: the first needs 25 pixels, so each gets 25 and the row reserves 75
    // for them.
    buttonRow->Add(25, 0, 1, wxEXPAND, 5);
    m_signInButton = new wxButton(m_panel, wxID_ANY, wxS("サインイン"));
    m_signInButton->SetDefault();
    buttonRow->Add(m_signInButton, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    buttonRow->Add(0, 0, 1, wxEXPAND, 5);
    m_registerButton = new wxButton(m_panel, wxID_ANY, wxS("ユーザー登録"));
    buttonRow->Add(m_registerButton, 0, wxALL, 5);
    buttonRow->Add(0, 0, 1, wxEXPAND, 5);
    panelSizer->Add(buttonRow, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);

    m_panel->SetSizer(panelSizer);
    m_panel->Layout();
    panelSizer->Fit(m_panel);
    dialogSizer->Add(m_panel, 1, wxEXPAND, 5);

    SetSizer(dialogSizer);
    Layout();
    dialogSizer->Fit(this);
    Centre(wxBOTH);
    // The player starts typing the mail address; Esc closes the dialog as its
    // close box does (it has no cancel button).
    m_mailText->SetFocus();
    SetAccessibleName(m_mailText, m_mailLabel->GetLabel());
    SetAccessibleName(m_passwordText, m_passwordLabel->GetLabel());
    AnnounceAsDialog(this);
    // The hook sees a key before the focused control does. Skip hands the other keys on; without
    // it the fields would get no typing and Tab would not move the focus.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE)
            Close();
        else
            event.Skip();
    });

    m_offlineCheck->Bind(wxEVT_CHECKBOX, &dialogLogin::OnOfflineCheck, this);
    m_signInButton->Bind(wxEVT_BUTTON, &dialogLogin::OnSignInButton, this);
    m_registerButton->Bind(wxEVT_BUTTON, &dialogLogin::OnRegisterButton, this);
}

// wx deletes the child windows and sizers along with the dialog, so the member pointers own
// nothing.
dialogLogin::~dialogLogin() = default;
