// TEMPORARY PLACEHOLDER for the binding page (see keybindingpage.h).

#include "launcher/settings/keybindingpage.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

KeyBindingPage::KeyBindingPage(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL)
{
    static const wchar_t* const kRowLabels[14] = {
        L" \u2191", L"\u2192", L"\u2193", L"\u2190", L"D(\u30af\u30ed\u30b9\u30e1\u30cb\u30e5\u30fc)",
        L"A(\u6c7a\u5b9a\uff0f\u653b\u6483)", L"B(\u30ad\u30e3\u30f3\u30bb\u30eb\uff0f\u30c0\u30c3\u30b7\u30e5)",
        L"C(\u65b9\u5411\u5207\u308a\u66ff\u3048)", L"L1(\u5f3e\u5e55\u767a\u5c04)", L"L2(\u5f3e\u5e55\u5909\u66f4)",
        L"R1(\uff49\u30c0\u30c3\u30b7\u30e5)", L"R2(\u30ca\u30ca\u30e1\u79fb\u52d5)",
        L"SELECT(\u30df\u30cb\u30de\u30c3\u30d7\u5f37\u8abf\u8868\u793a)",
        L"START(\u30aa\u30d7\u30b7\u30e7\u30f3\u30e1\u30cb\u30e5\u30fc)"};
    auto* grid = new wxFlexGridSizer(0, 3, 0, 0);
    grid->AddSpacer(0);
    grid->Add(new wxStaticText(this, wxID_ANY, wxS("キーボード")), 0, wxALL, 2);
    grid->Add(new wxStaticText(this, wxID_ANY, wxS("パッド")), 0, wxALL, 2);
    for (std::size_t i = 0; i < 14; ++i) {
        grid->Add(new wxStaticText(this, wxID_ANY, kRowLabels[i]), 0, wxALL | wxALIGN_CENTER_VERTICAL, 2);
        m_keyFields[i] = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
        grid->Add(m_keyFields[i], 0, wxALL, 1);
        m_padFields[i] = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
        grid->Add(m_padFields[i], 0, wxALL, 1);
    }
    SetSizer(grid);
    grid->Fit(this);
}

void KeyBindingPage::ShowBindings(const std::array<int32_t, 14>& keys, const std::array<int32_t, 14>& pads)
{
    m_keys = keys;
    m_pads = pads;
    for (std::size_t i = 0; i < 14; ++i) {
        m_keyFields[i]->ChangeValue(wxString::Format("%d", keys[i]));
        m_padFields[i]->ChangeValue(wxString::Format("%d", pads[i]));
    }
}

void KeyBindingPage::CollectBindings(std::array<int32_t, 14>& keys, std::array<int32_t, 14>& pads) const
{
    keys = m_keys;
    pads = m_pads;
}
