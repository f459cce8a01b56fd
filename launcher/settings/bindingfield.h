#pragma once
// One binding of the "入力設定" page: a read-only text field and the input
// code it holds. The field only shows the code's name; the code is what is
// written back to "config.ini".

#include <cstdint>

#include <wx/string.h>

class wxTextCtrl;

// "Escape", "Up", ... for keyboard codes 0 to 143; empty for any other code.
wxString KeyName(std::int32_t code);
// "Pad -YAxis" ... "Pad +ZAxis" for the axis directions 128 to 133, else
// "Pad " and the code plus one ("Pad 1" for button code 0).
wxString PadInputName(std::int32_t code);

class BindingField {
public:
    void SetTextCtrl(wxTextCtrl* text) { m_text = text; }
    wxTextCtrl* GetTextCtrl() const { return m_text; }

    void SetKey(std::int32_t code);
    // The pad number does not enter the name: only pad 0 is bound.
    void SetPadInput(int pad, std::int32_t code);
    std::int32_t GetCode() const { return m_code; }

private:
    wxTextCtrl* m_text = nullptr;
    std::int32_t m_code = 0;
};
