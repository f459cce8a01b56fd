#pragma once
// The page "入力設定" of the settings dialog: the keyboard and gamepad
// bindings of the 14 game inputs (Key-0..Key-13, Pad-0..Pad-13).
//
// TEMPORARY PLACEHOLDER: shows the 28 codes as numbers, read-only, and hands
// them back unchanged, so the dialog builds and is tested before the page
// with live capture (its own input devices and 16 ms timer) replaces these
// two files. The interface below is the one that page keeps.

#include <array>
#include <cstdint>

#include <wx/panel.h>
#include <wx/textctrl.h>

class KeyBindingPage : public wxPanel {
public:
    explicit KeyBindingPage(wxWindow* parent);
    void ShowBindings(const std::array<int32_t, 14>& keys, const std::array<int32_t, 14>& pads);
    void CollectBindings(std::array<int32_t, 14>& keys, std::array<int32_t, 14>& pads) const;

private:
    std::array<int32_t, 14> m_keys{};
    std::array<int32_t, 14> m_pads{};
    std::array<wxTextCtrl*, 14> m_keyFields{};
    std::array<wxTextCtrl*, 14> m_padFields{};
};
