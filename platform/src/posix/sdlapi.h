#pragma once
// SDL2's joystick functions, looked up in the library when the first
// DirectInput object starts instead of linked into the program. SDL2 brings
// some fifteen audio and codec libraries with it (PulseAudio, FLAC, Opus,
// ...); a program loads them only once it reads game controllers, not at
// every start.

#include <SDL2/SDL.h>

namespace platform::dinput {

#define VELTRA_SDL_FUNCTIONS(X)                                                                  \
    X(SetHint) X(InitSubSystem) X(QuitSubSystem) X(JoystickEventState) X(JoystickUpdate)        \
    X(NumJoysticks) X(JoystickGetDeviceInstanceID) X(JoystickGetDeviceGUID)                      \
    X(JoystickNameForIndex) X(JoystickOpen) X(JoystickClose) X(JoystickGetAttached)             \
    X(JoystickNumAxes) X(JoystickNumButtons) X(JoystickNumHats) X(JoystickGetAxis)              \
    X(JoystickGetHat) X(JoystickGetButton)

// The functions by their names without the "SDL_" prefix.
struct SdlApi {
#define VELTRA_SDL_MEMBER(name) decltype(&::SDL_##name) name = nullptr;
    VELTRA_SDL_FUNCTIONS(VELTRA_SDL_MEMBER)
#undef VELTRA_SDL_MEMBER
};

// The library's functions, looked up once per process; null when the
// library or one of the functions is missing. The library stays loaded.
const SdlApi* LoadSdlApi();

} // namespace platform::dinput
