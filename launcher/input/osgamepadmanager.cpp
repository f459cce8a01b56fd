/*
 * Builds the pad list from DirectInput's enumeration, opens the pads in a second pass, and hands
 * them out by index, adding placeholders past the end that stay listed until the next enumeration.
 */
#include "launcher/input/osgamepadmanager.h"

namespace Ostra::InputSystem {

namespace dinput = platform::dinput;

bool OsDI8GamePadManager::Enumerate(dinput::DirectInput* directInput)
{
    if (directInput == nullptr)
        return false;
    m_pads.clear();
    m_enumeratedCount = 0;
    const dinput::Result enumerated = directInput->EnumDevices(
        dinput::kDeviceClassGameController,
        [this](const dinput::DeviceInstance& device) {
            // The size before the push is the new pad's index, so pad n sits at position n.
            m_pads.push_back(std::make_shared<OsDI8GamePadDevice>(device.instance, static_cast<int>(m_pads.size())));
            ++m_enumeratedCount;
            return true;
        },
        dinput::kEnumAttachedOnly);
    if (!dinput::Succeeded(enumerated))
        return false;
    for (const auto& pad : m_pads) {
        auto* directInputPad = dynamic_cast<OsDI8GamePadDevice*>(pad.get());
        if (directInputPad && !directInputPad->Open(directInput))
            return false;
    }
    return true;
}

std::shared_ptr<OsGamePadDevice> OsDI8GamePadManager::GetPad(int index)
{
    if (index < 0)
        return nullptr;
    // With two pads listed, GetPad(3) adds placeholders 2 and 3 and returns the last.
    while (static_cast<int>(m_pads.size()) <= index)
        m_pads.push_back(std::make_shared<OsNullGamePadDevice>(static_cast<int>(m_pads.size())));
    return m_pads[static_cast<std::size_t>(index)];
}

} // namespace Ostra::InputSystem
