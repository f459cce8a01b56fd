#pragma once
// The keyboard: DirectInput's 256-byte keyboard state, read into one of two
// buffers in turn so that the other holds the previous poll.

#include <cstdint>
#include <memory>

#include "launcher/input/osinputdevice.h"
#include "platform/directinput.h"

namespace Ostra::InputSystem {

// Key numbers: the 144 keyboard scan codes DirectInput 8 defines, in
// ascending order (0 = Escape, 120 = Up, 143 = MediaSelect).
constexpr int kKeyboardKeyCount = 144;

// The scan code of a key number; 0 for numbers outside 0 to 143.
std::uint8_t ScanCodeOfKey(int key);
// The display name of a key number ("Escape", "D1", "Up", "VolumEU", ...);
// null for numbers outside 0 to 143.
const wchar_t* KeyName(int key);

class OsKeyboardDevice : public IOstraInputDevice, public IOstraKeyBase {
public:
    int GetKind() const override { return kDeviceKeyboard; }
    int GetIndex() const override { return 0; }
    // The current 256 bytes, indexed by scan code; a set high bit is down.
    virtual const std::uint8_t* GetStateBuffer() const = 0;
};

class OsDI8KeyboardDevice : public OsKeyboardDevice {
public:
    OsDI8KeyboardDevice() = default;
    ~OsDI8KeyboardDevice() override;
    OsDI8KeyboardDevice(const OsDI8KeyboardDevice&) = delete;
    OsDI8KeyboardDevice& operator=(const OsDI8KeyboardDevice&) = delete;

    int GetState() const override;
    void Update() override;

    void ClearAll() override;
    void ClearKey(int key) override;
    bool IsDown(int key) const override;
    bool IsPressed(int key) const override;
    bool IsReleased(int key) const override;
    int GetKeyCount() const override { return kKeyboardKeyCount; }

    const std::uint8_t* GetStateBuffer() const override { return m_buffers[m_current]; }

    // Follows the window's activation the way DirectInput's own samples do:
    // size message 5 (restored) and activation message 28 (WM_ACTIVATEAPP).
    // Returns 0. Nothing in the launcher forwards messages to it.
    virtual std::intptr_t OnWindowMessage(platform::dinput::WindowHandle window, std::uint32_t message,
                                          std::uintptr_t first, std::intptr_t second);

    // Creates and configures the system keyboard for the input system's window.
    bool Open(platform::dinput::DirectInput* directInput);
    void Close();

    // Use state, set by the input system when it hands the device out or
    // takes it back.
    void SetUseState(int state) { m_useState = state; }
    bool IsAcquired() const { return m_acquired; }

private:
    const std::uint8_t* Previous() const { return m_buffers[m_current ^ 1]; }

    std::unique_ptr<platform::dinput::Device> m_device;
    int m_useState = kStateReleased;
    std::uint8_t m_buffers[2][platform::dinput::kKeyboardStateSize] = {};
    int m_current = 0;
    bool m_acquired = false;
};

} // namespace Ostra::InputSystem
