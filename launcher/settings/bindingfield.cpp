#include "launcher/settings/bindingfield.h"

#include <wx/textctrl.h>

#include "launcher/input/oskeyboarddevice.h"

namespace {

// The six axis directions after the 128 buttons, in the order the page adds
// their binds.
constexpr std::int32_t kFirstAxisCode = 128;
const wchar_t* const kAxisNames[] = {L"-YAxis", L"+XAxis", L"+YAxis", L"-XAxis", L"-ZAxis", L"+ZAxis"};
constexpr std::int32_t kAxisCodeCount = sizeof kAxisNames / sizeof kAxisNames[0];

} // namespace

wxString KeyName(std::int32_t code)
{
    const wchar_t* name = Ostra::InputSystem::KeyName(code);
    return name ? wxString(name) : wxString();
}

wxString PadInputName(std::int32_t code)
{
    if (code >= kFirstAxisCode && code < kFirstAxisCode + kAxisCodeCount)
        return wxString(L"Pad ") + kAxisNames[code - kFirstAxisCode];
    // In 64 bits, so that the largest code still reads as code + 1.
    return wxString::Format(L"Pad %lld", static_cast<long long>(code) + 1);
}

void BindingField::SetKey(std::int32_t code)
{
    m_code = code;
    if (m_text)
        m_text->ChangeValue(KeyName(code));
}

void BindingField::SetPadInput(int, std::int32_t code)
{
    m_code = code;
    if (m_text)
        m_text->ChangeValue(PadInputName(code));
}
