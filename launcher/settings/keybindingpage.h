#pragma once
// The page "入力設定" of the settings dialog: the keyboard key and the
// gamepad input of each of the 14 game inputs. The player focuses a field
// and presses what to bind; the page polls the keyboard and gamepad 0 every
// 16 milliseconds, shows the name of the new press, keeps its code and moves
// the focus to the next row.
//
// The input devices are set up for the page's top-level window on the first
// tick at which that window exists on screen. When the input system, the
// keyboard or gamepad 0 cannot be opened, the fields that cannot capture are
// disabled (they still show their bindings, which are written back
// unchanged) and a line below the grid says why; every other setting of the
// dialog stays usable.

#include <array>
#include <cstdint>

#include <wx/panel.h>
#include <wx/timer.h>

#include "launcher/settings/bindingfield.h"

class wxStaticText;

namespace Ostra::InputSystem {
class OsInputSystem;
}

class KeyBindingPage : public wxPanel {
public:
    static constexpr int kRowCount = 14;
    static constexpr int kInputTimerMilliseconds = 16;

    explicit KeyBindingPage(wxWindow* parent);
    ~KeyBindingPage() override;

    // Key-n and Pad-n of "config.ini" into the fields.
    void ShowBindings(const std::array<std::int32_t, kRowCount>& keys,
                      const std::array<std::int32_t, kRowCount>& pads);
    // The fields' codes, to be written back as Key-n and Pad-n.
    void CollectBindings(std::array<std::int32_t, kRowCount>& keys,
                         std::array<std::int32_t, kRowCount>& pads) const;

private:
    void CreateControls();
    void OnInputTimer(wxTimerEvent& event);
    // False while the top-level window has no native window yet.
    bool SetUpInput();
    void SetUpGamePad(bool& padReady);
    void ShowInputProblems(bool systemReady, bool keyboardReady, bool padReady);
    void CaptureKey(int row);
    void CapturePadInput(int row);

    std::array<BindingField, kRowCount> m_keyFields;
    std::array<BindingField, kRowCount> m_padFields;
    wxStaticText* m_inputNotice = nullptr;
    wxTimer m_inputTimer;
    bool m_inputSetUp = false;
    Ostra::InputSystem::OsInputSystem* m_inputSystem = nullptr;
};
