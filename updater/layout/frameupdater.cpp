#include "updater/layout/frameupdater.h"

#include <wx/settings.h>
#include <wx/sizer.h>

#include "ui/accessiblenames.h"

frameUpdater::frameUpdater(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                           const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style)
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));

    auto* sizer = new wxBoxSizer(wxVERTICAL);

    m_text = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                            wxTE_MULTILINE | wxTE_READONLY, wxDefaultValidator, wxS("text"));
    sizer->Add(m_text, 1, wxEXPAND | wxALL, 5);

    // 45 full-width zeros: the width the status line is laid out for.
    m_staticText = new wxStaticText(this, wxID_ANY, wxString(wxUniChar(0xFF10), 45), wxDefaultPosition,
                                    wxDefaultSize, wxALIGN_CENTER_HORIZONTAL | wxST_NO_AUTORESIZE,
                                    wxS("staticText"));
    m_staticText->Wrap(-1);
    sizer->Add(m_staticText, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);

    m_gauge = new wxGauge(this, wxID_ANY, 1000, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL,
                          wxDefaultValidator, wxS("gauge"));
    m_gauge->SetValue(0);
    sizer->Add(m_gauge, 0, wxEXPAND | wxALL, 5);

    m_button = new wxButton(this, wxID_ANY, wxS("閉じる"), wxDefaultPosition, wxDefaultSize, 0,
                            wxDefaultValidator, wxS("button"));
    sizer->Add(m_button, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);

    // The log and the bar have no text of their own for a screen reader.
    SetAccessibleName(m_text, wxS("更新の経過"));
    SetAccessibleName(m_gauge, wxS("更新の進み具合"));

    SetSizer(sizer);
    Layout();
    Centre(wxBOTH);

    Bind(wxEVT_IDLE, &frameUpdater::OnIdle, this);
    m_button->Bind(wxEVT_BUTTON, &frameUpdater::OnButtonClick, this);
}

frameUpdater::~frameUpdater() = default;
