/*
 * Builds a small form with one text field and two buttons, all inside a panel that fills the
 * dialog. The constructor creates the controls, fits the dialog around them, sets focus,
 * accessible names and the Esc key, and last binds both buttons to virtual handlers. The default
 * handlers pass the click on, so what a click does is decided by a derived class.
 */
#include "launcher/savedata/layout/dialoglocalmovesavedata.h"

#include <wx/sizer.h>

#include "ui/accessiblenames.h"

dialogLocalMoveSaveData::dialogLocalMoveSaveData(wxWindow* parent, wxWindowID id, const wxString& title,
                                                 const wxPoint& pos, const wxSize& size, long style,
                                                 const wxString& name)
    : wxDialog(parent, id, title, pos, size, style, name)
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);

    auto* dialogSizer = new wxBoxSizer(wxVERTICAL);
    m_panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* panelSizer = new wxBoxSizer(wxVERTICAL);

    m_promptText = new wxStaticText(m_panel, wxID_ANY, wxS("移動元のユーザー名を入力してください"));
    m_promptText->Wrap(-1);
    panelSizer->Add(m_promptText, 0, wxALL, 5);
    m_userNameLabel = new wxStaticText(m_panel, wxID_ANY, wxS("対象のユーザID"));
    m_userNameLabel->Wrap(-1);
    panelSizer->Add(m_userNameLabel, 0, wxALL, 5);
    m_userNameText = new wxTextCtrl(m_panel, wxID_ANY, wxEmptyString, wxDefaultPosition, FromDIP(wxSize(240, -1)));
    panelSizer->Add(m_userNameText, 0, wxALL | wxEXPAND, 5);

    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    m_okButton = new wxButton(m_panel, wxID_ANY, wxS("決定"));
    m_okButton->SetDefault();
    buttonRow->Add(m_okButton, 0, wxALL, 5);
    m_cancelButton = new wxButton(m_panel, wxID_ANY, wxS("キャンセル"));
    buttonRow->Add(m_cancelButton, 0, wxALL, 5);
    panelSizer->Add(buttonRow, 0, wxALIGN_CENTER_HORIZONTAL, 5);

    m_panel->SetSizer(panelSizer);
    m_panel->Layout();
    // The panel is fitted before the dialog, whose own Fit below measures the panel as its single
    // item.
    panelSizer->Fit(m_panel);
    dialogSizer->Add(m_panel, 1, wxEXPAND, 5);

    SetSizer(dialogSizer);
    Layout();
    dialogSizer->Fit(this);
    Centre(wxBOTH);
    m_userNameText->SetFocus();
    SetAccessibleName(m_userNameText, m_userNameLabel->GetLabel());
    AnnounceAsDialog(this);
    // The buttons have generated ids, so wxDialog would find no wxID_CANCEL button for Esc without
    // this.
    SetEscapeId(m_cancelButton->GetId());

    // The pointers name virtual members, so a derived class's override runs without a Bind of its
    // own.
    m_okButton->Bind(wxEVT_BUTTON, &dialogLocalMoveSaveData::OnPushOK, this);
    m_cancelButton->Bind(wxEVT_BUTTON, &dialogLocalMoveSaveData::OnPushCancel, this);
}

dialogLocalMoveSaveData::~dialogLocalMoveSaveData() = default;
