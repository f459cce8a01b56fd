/*
 * Keeps the single input system and the list of devices handed out so far. Initialize stores the
 * window, makes the DirectInput object and then has the gamepad manager enumerate the pads; device
 * creation relies on that having happened. Creating a device looks in the list first, so repeated
 * requests share one object, and releasing it only changes its use state. UpdateAll reads that
 * state to decide which devices to poll.
 */
#include "launcher/input/osinputsystem.h"

#include "launcher/input/osgamepaddevice.h"
#include "launcher/input/osgamepadmanager.h"
#include "launcher/input/oskeyboarddevice.h"

namespace Ostra::InputSystem {

namespace dinput = platform::dinput;

namespace {

// A function-local static is built on first call, so a factory can be set during static
// initialisation of another unit.
OsInputSystem::DirectInputFactory& Factory()
{
    static OsInputSystem::DirectInputFactory factory;
    return factory;
}

} // namespace

OsDI8GamePadManager& GamePadManager()
{
    return Ostra::System::singleton<OsDI8GamePadManager>::GetInstance();
}

void OsInputSystem::SetDirectInputFactory(DirectInputFactory factory)
{
    Factory() = std::move(factory);
}

OsInputSystem& OsInputSystem::GetInstance()
{
    return Ostra::System::singleton<OsInputSystem>::GetInstance();
}

OsInputSystem* OsInputSystem::GetInitializedInstance()
{
    OsInputSystem& system = GetInstance();
    // GetInstance makes the system if needed, but without a DirectInput object it counts as not
    // initialised.
    return system.m_directInput ? &system : nullptr;
}

OsInputSystem* OsInputSystem::Initialize(dinput::ModuleHandle instance, dinput::WindowHandle window)
{
    OsInputSystem& system = GetInstance();
    if (system.m_directInput) {
        // Both handles must match; a new window alone forces a rebuild, since devices are
        // configured for one window.
        if (system.m_instance == instance && system.m_window == window)
            return &system;
        system.m_devices.clear();
        system.m_directInput.reset();
    }
    system.m_instance = instance;
    system.m_window = window;
    const dinput::Result created = Factory()
        ? Factory()(instance, dinput::kDirectInputVersion, system.m_directInput)
        : dinput::CreateDirectInput8(instance, dinput::kDirectInputVersion, system.m_directInput);
    // A call that reports success but yields no object is a failure too. The reset keeps
    // GetInitializedInstance returning null afterwards.
    if (!dinput::Succeeded(created) || !system.m_directInput) {
        system.m_directInput.reset();
        return nullptr;
    }
    if (!GamePadManager().Enumerate(system.m_directInput.get()))
        return nullptr;
    return &system;
}

OsInputSystem::~OsInputSystem()
{
    // Devices go first: they hold device objects of the DirectInput object.
    m_devices.clear();
}

std::shared_ptr<IOstraInputDevice> OsInputSystem::CreateDevice(int kind, int index)
{
    if (kind == kDeviceKeyboard)
        return CreateKeyboard();
    if (kind == kDeviceGamePad)
        return CreateGamePad(index);
    return nullptr;
}

std::shared_ptr<IOstraInputDevice> OsInputSystem::CreateKeyboard()
{
    // A keyboard released earlier is still listed, so it is put back in use here without being
    // opened again.
    if (auto listed = FindKeyboard()) {
        if (auto* keyboard = dynamic_cast<OsDI8KeyboardDevice*>(listed.get())) {
            keyboard->SetUseState(kStateInUse);
            return listed;
        }
        return nullptr;
    }
    auto keyboard = std::make_shared<OsDI8KeyboardDevice>();
    // Only an opened keyboard enters the list, so a failed attempt can be repeated from scratch.
    if (!keyboard->Open(m_directInput.get()))
        return nullptr;
    keyboard->SetUseState(kStateInUse);
    m_devices.push_back(keyboard);
    return keyboard;
}

std::shared_ptr<IOstraInputDevice> OsInputSystem::CreateGamePad(int index)
{
    if (auto listed = FindGamePad(index)) {
        // A placeholder fails this cast and is returned unchanged, as it has no use state to set.
        if (auto* pad = dynamic_cast<OsDI8GamePadDevice*>(listed.get()))
            pad->SetUseState(kStateInUse);
        return listed;
    }
    // The manager and the device list share ownership of the pad. Only a negative index gives
    // null.
    std::shared_ptr<OsGamePadDevice> pad = GamePadManager().GetPad(index);
    if (!pad)
        return nullptr;
    if (auto* directInputPad = dynamic_cast<OsDI8GamePadDevice*>(pad.get()))
        directInputPad->SetUseState(kStateInUse);
    m_devices.push_back(pad);
    return pad;
}

void OsInputSystem::ReleaseDevice(const std::shared_ptr<IOstraInputDevice>& device)
{
    // Null pointers and placeholders match neither cast and are ignored.
    if (auto* keyboard = dynamic_cast<OsDI8KeyboardDevice*>(device.get()))
        keyboard->SetUseState(kStateReleased);
    else if (auto* pad = dynamic_cast<OsDI8GamePadDevice*>(device.get()))
        pad->SetUseState(kStateReleased);
}

std::shared_ptr<IOstraInputDevice> OsInputSystem::FindDevice(int kind, int index) const
{
    for (const auto& device : m_devices)
        if (device->GetKind() == kind && device->GetIndex() == index)
            return device;
    return nullptr;
}

void OsInputSystem::UpdateAll()
{
    for (const auto& device : m_devices) {
        const int state = device->GetState();
        // Placeholders always report released, so they are skipped like released devices.
        if (state == kStateInUse || state == kStateNotAvailable)
            device->Update();
    }
}

} // namespace Ostra::InputSystem
