#pragma once
// The two interfaces every input device implements: what kind of device it
// is and whether it is in use (IOstraInputDevice), and the state of its keys
// or buttons with the edges since the last poll (IOstraKeyBase).

#include <cstdint>

namespace Ostra::InputSystem {

// Device kinds.
constexpr int kDeviceKeyboard = 1;
constexpr int kDeviceGamePad = 3;

// Use states.
constexpr int kStateInUse = 1;
constexpr int kStateReleased = 2;
constexpr int kStateNotAvailable = 3;  // in use, but the device is not acquired

// The window messages a device follows in OnWindowMessage: a window restored
// or its program activated acquires the device, deactivated releases it.
constexpr std::uint32_t kMessageSize = 5;          // WM_SIZE
constexpr std::uint32_t kMessageActivateApp = 28;  // WM_ACTIVATEAPP
constexpr std::uintptr_t kSizeRestored = 0;        // SIZE_RESTORED

class IOstraInputDevice {
public:
    virtual int GetKind() const = 0;
    virtual int GetState() const = 0;
    virtual int GetIndex() const = 0;
    // Polls the device once.
    virtual void Update() = 0;
    virtual ~IOstraInputDevice() = default;
};

// A code is a key number for the keyboard, a button or bind code for a pad.
class IOstraKeyBase {
public:
    virtual void ClearAll() = 0;
    virtual void ClearKey(int code) = 0;
    virtual bool IsDown(int code) const = 0;
    // Down now, up at the poll before.
    virtual bool IsPressed(int code) const = 0;
    // Up now, down at the poll before.
    virtual bool IsReleased(int code) const = 0;
    // The number of valid codes below the device's first bind code.
    virtual int GetKeyCount() const = 0;
    virtual ~IOstraKeyBase() = default;
};

} // namespace Ostra::InputSystem
