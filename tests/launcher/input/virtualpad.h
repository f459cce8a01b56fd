#pragma once
// A game controller made with SDL's virtual joystick API: plugged in while
// the object lives (or until Unplug), with axes, buttons and a hat the test
// sets. SDL sees it like a real pad, and so does the input layer.

#include <cstdint>

struct _SDL_Joystick;

class VirtualPad {
public:
    static constexpr int kAxes = 6;
    static constexpr int kButtons = 12;
    static constexpr int kHats = 1;

    VirtualPad();
    ~VirtualPad();
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    bool IsPlugged() const { return m_joystick != nullptr; }
    void SetAxis(int axis, std::int16_t value);
    void SetButton(int button, bool down);
    void SetHat(std::uint8_t hat);  // SDL_HAT_* bits
    void Unplug();

    // How many joysticks SDL sees now (real ones too).
    static int AttachedCount();

private:
    int m_deviceIndex = -1;
    _SDL_Joystick* m_joystick = nullptr;
};
