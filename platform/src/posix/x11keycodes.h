#pragma once
// X key codes to DirectInput keyboard scan codes (DIK_*).

#include <cstdint>

namespace platform::dinput {

// The scan code DirectInput reports for the key an X server calls keycode,
// or 0 when the key has none. X servers on Linux (Xorg with its evdev or
// libinput driver, Xvfb, Xwayland) number keys as the kernel does, plus 8.
std::uint8_t ScanCodeOfX11Keycode(std::uint8_t keycode);

} // namespace platform::dinput
