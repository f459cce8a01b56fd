#include "tests/launcher/input/virtualpad.h"

#include <SDL2/SDL.h>

namespace {

// The test's own hold on SDL's joystick subsystem, which virtual joysticks
// need; the input layer starts it as well (SDL counts both).
struct SdlJoystickHold {
    SdlJoystickHold()
    {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        started = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
    }
    bool started = false;
};

bool StartSdl()
{
    static SdlJoystickHold hold;
    return hold.started;
}

} // namespace

VirtualPad::VirtualPad()
{
    if (!StartSdl())
        return;
    m_deviceIndex = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, kAxes, kButtons, kHats);
    if (m_deviceIndex < 0)
        return;
    // Values are set through an open handle of the virtual device.
    m_joystick = SDL_JoystickOpen(m_deviceIndex);
}

VirtualPad::~VirtualPad()
{
    Unplug();
}

void VirtualPad::SetAxis(int axis, std::int16_t value)
{
    SDL_JoystickSetVirtualAxis(m_joystick, axis, value);
}

void VirtualPad::SetButton(int button, bool down)
{
    SDL_JoystickSetVirtualButton(m_joystick, button, down ? 1 : 0);
}

void VirtualPad::SetHat(std::uint8_t hat)
{
    SDL_JoystickSetVirtualHat(m_joystick, 0, hat);
}

void VirtualPad::Unplug()
{
    if (!m_joystick)
        return;
    const SDL_JoystickID id = SDL_JoystickInstanceID(m_joystick);
    SDL_JoystickClose(m_joystick);
    m_joystick = nullptr;
    // Detach by the index the instance has now: earlier pads may be gone.
    for (int index = 0; index < SDL_NumJoysticks(); ++index) {
        if (SDL_JoystickGetDeviceInstanceID(index) == id) {
            SDL_JoystickDetachVirtual(index);
            break;
        }
    }
}

int VirtualPad::AttachedCount()
{
    if (!StartSdl())
        return -1;
    SDL_JoystickUpdate();
    return SDL_NumJoysticks();
}
