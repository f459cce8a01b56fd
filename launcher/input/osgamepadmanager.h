#pragma once
// The attached gamepads, found when the input system is initialised, and
// placeholders for the indices beyond them.

#include <memory>
#include <vector>

#include "launcher/input/osgamepaddevice.h"
#include "platform/directinput.h"

namespace Ostra::InputSystem {

class OsDI8GamePadManager {
public:
    // Replaces the pad list with the attached game controllers, each opened.
    // False when enumeration fails or an attached pad cannot be opened.
    bool Enumerate(platform::dinput::DirectInput* directInput);
    // The enumerated pad of that index, else a placeholder (placeholders are
    // added up to that index). Null for negative indices.
    std::shared_ptr<OsGamePadDevice> GetPad(int index);
    int GetEnumeratedCount() const { return m_enumeratedCount; }

private:
    int m_enumeratedCount = 0;
    std::vector<std::shared_ptr<OsGamePadDevice>> m_pads;
};

} // namespace Ostra::InputSystem
