#pragma once
// The input system: owns the DirectInput object for one window and the
// devices created through it, and polls them.

#include <functional>
#include <memory>
#include <vector>

#include "launcher/input/osinputdevice.h"
#include "launcher/input/ossingleton.h"
#include "platform/directinput.h"

namespace Ostra::InputSystem {

class OsDI8GamePadManager;

class OsInputSystem {
public:
    // How the DirectInput object is made; the platform's CreateDirectInput8
    // unless a test puts its own device layer in place.
    using DirectInputFactory = std::function<platform::dinput::Result(
        platform::dinput::ModuleHandle, std::uint32_t, std::unique_ptr<platform::dinput::DirectInput>&)>;
    // An empty factory restores the platform's.
    static void SetDirectInputFactory(DirectInputFactory factory);

    // Binds the single system to a window: the same handles keep it as it
    // is; others drop every device and make DirectInput again. Null when
    // DirectInput cannot be made or the gamepads cannot be enumerated.
    static OsInputSystem* Initialize(platform::dinput::ModuleHandle instance, platform::dinput::WindowHandle window);
    // The single system, made on first use.
    static OsInputSystem& GetInstance();
    // The single system only while it holds a DirectInput object.
    static OsInputSystem* GetInitializedInstance();

    // Kind 1: the keyboard (whatever the index); kind 3: gamepad index (a
    // placeholder when none is attached there). Null for other kinds or when
    // the device cannot be opened.
    virtual std::shared_ptr<IOstraInputDevice> CreateDevice(int kind, int index);
    // Marks a DirectInput keyboard or pad released; it stays listed.
    virtual void ReleaseDevice(const std::shared_ptr<IOstraInputDevice>& device);
    virtual ~OsInputSystem();

    std::shared_ptr<IOstraInputDevice> FindDevice(int kind, int index) const;
    std::shared_ptr<IOstraInputDevice> FindKeyboard() const { return FindDevice(kDeviceKeyboard, 0); }
    std::shared_ptr<IOstraInputDevice> FindGamePad(int index) const { return FindDevice(kDeviceGamePad, index); }
    // Polls every listed device in use (state 1 or 3), in list order.
    void UpdateAll();

    platform::dinput::DirectInput* GetDirectInput() const { return m_directInput.get(); }
    platform::dinput::WindowHandle GetWindowHandle() const { return m_window; }
    platform::dinput::ModuleHandle GetModuleHandle() const { return m_instance; }

    OsInputSystem(const OsInputSystem&) = delete;
    OsInputSystem& operator=(const OsInputSystem&) = delete;

private:
    friend class Ostra::System::singleton<OsInputSystem>;
    OsInputSystem() = default;

    std::shared_ptr<IOstraInputDevice> CreateKeyboard();
    std::shared_ptr<IOstraInputDevice> CreateGamePad(int index);

    std::unique_ptr<platform::dinput::DirectInput> m_directInput;
    std::vector<std::shared_ptr<IOstraInputDevice>> m_devices;
    platform::dinput::ModuleHandle m_instance = nullptr;
    platform::dinput::WindowHandle m_window = 0;
};

// The gamepad manager's single instance.
OsDI8GamePadManager& GamePadManager();

} // namespace Ostra::InputSystem
