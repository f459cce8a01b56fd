// The DirectInput object of the Linux backend: the X keyboard and SDL's
// joysticks behind DirectInput's creation and enumeration calls.
#include <cstring>

#include "dinput_posix.h"

namespace platform::dinput {
namespace {

// DI8DEVCLASS_KEYBOARD and the device types DirectInput reports
// (DI8DEVTYPE_KEYBOARD with its PC-enhanced subtype, DI8DEVTYPE_GAMEPAD
// with the standard subtype, both marked as HID devices).
constexpr std::uint32_t kDeviceClassKeyboard = 3;
constexpr std::uint32_t kKeyboardDevType = 0x13 | (4 << 8);
constexpr std::uint32_t kGamepadDevType = 0x15 | (2 << 8) | 0x10000;

std::wstring WideFromUtf8(const char* text)
{
    // Device names are shown only: characters outside ASCII become '?'.
    std::wstring out;
    for (const char* p = text ? text : ""; *p; ++p)
        out += static_cast<unsigned char>(*p) < 0x80 ? static_cast<wchar_t>(*p) : L'?';
    return out;
}

class PosixDirectInput : public DirectInput {
public:
    PosixDirectInput(std::shared_ptr<X11Connection> x11, std::shared_ptr<SdlJoysticks> sdl)
        : m_x11(std::move(x11)), m_sdl(std::move(sdl)) {}

    Result CreateDevice(const Guid& instance, std::unique_ptr<Device>& device) override
    {
        device.reset();
        if (instance == kSysKeyboard) {
            device = MakeX11Keyboard(m_x11);
            return kOk;
        }
        std::int32_t instanceId = 0;
        if (!m_sdl || !SdlInstanceIdOfGuid(instance, instanceId))
            return kDeviceNotRegistered;
        device = MakeSdlJoystick(m_sdl, m_x11, instanceId);
        return device ? kOk : kDeviceNotRegistered;
    }

    Result EnumDevices(std::uint32_t deviceClass, const DeviceCallback& callback,
                       std::uint32_t flags) override
    {
        if (!callback)
            return kInvalidParam;
        if (deviceClass == kDeviceClassAll || deviceClass == kDeviceClassKeyboard) {
            DeviceInstance keyboard;
            keyboard.instance = kSysKeyboard;
            keyboard.product = kSysKeyboard;
            keyboard.devType = kKeyboardDevType;
            keyboard.instanceName = keyboard.productName = L"Keyboard";
            if (!callback(keyboard))
                return kOk;
        }
        if (deviceClass != kDeviceClassAll && deviceClass != kDeviceClassGameController)
            return kOk;
        if (!m_sdl)
            return kGeneric;  // no joystick subsystem: we cannot tell what is attached
        // Lets SDL notice pads plugged in or out since the last look.
        const SdlApi& sdl = m_sdl->Api();
        sdl.JoystickUpdate();
        const int count = sdl.NumJoysticks();
        for (int index = 0; index < count; ++index) {
            DeviceInstance pad;
            pad.instance = SdlJoystickInstanceGuid(sdl.JoystickGetDeviceInstanceID(index));
            const SDL_JoystickGUID product = sdl.JoystickGetDeviceGUID(index);
            static_assert(sizeof product.data == sizeof(Guid), "16-byte identifiers");
            std::memcpy(&pad.product, product.data, sizeof pad.product);
            pad.devType = kGamepadDevType;
            pad.instanceName = pad.productName = WideFromUtf8(sdl.JoystickNameForIndex(index));
            if (!callback(pad))
                break;
        }
        return kOk;
    }

private:
    std::shared_ptr<X11Connection> m_x11;
    std::shared_ptr<SdlJoysticks> m_sdl;
};

} // namespace

std::shared_ptr<SdlJoysticks> SdlJoysticks::Start()
{
    const SdlApi* api = LoadSdlApi();
    if (!api)
        return nullptr;
    // SDL's event subsystem, which joysticks bring along, would otherwise take
    // over SIGINT and SIGTERM from the program.
    api->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (api->InitSubSystem(SDL_INIT_JOYSTICK) != 0)
        return nullptr;
    // State is polled; nobody drains SDL's event queue, so keep it empty.
    api->JoystickEventState(SDL_IGNORE);
    return std::shared_ptr<SdlJoysticks>(new SdlJoysticks(*api));
}

SdlJoysticks::~SdlJoysticks()
{
    m_api.QuitSubSystem(SDL_INIT_JOYSTICK);
}

Result CheckCooperativeLevel(WindowHandle window, std::uint32_t flags, WindowHandle& foregroundWindow)
{
    const std::uint32_t access = flags & (kExclusive | kNonExclusive);
    const std::uint32_t mode = flags & (kForeground | kBackground);
    if ((access != kExclusive && access != kNonExclusive) || (mode != kForeground && mode != kBackground))
        return kInvalidParam;
    if (access == kExclusive)
        return kUnsupported;  // other programs always see the devices too
    if (mode == kForeground && window == 0)
        return kInvalidParam;
    foregroundWindow = mode == kForeground ? window : 0;
    return kOk;
}

ModuleHandle ProgramModule()
{
    return nullptr;
}

Result CreateDirectInput8(ModuleHandle, std::uint32_t version, std::unique_ptr<DirectInput>& directInput)
{
    directInput.reset();
    if (version != kDirectInputVersion)
        return kInvalidParam;  // DIERR_BETADIRECTINPUTVERSION / OLDDIRECTINPUTVERSION
    std::shared_ptr<X11Connection> x11 = X11Connection::Open();
    if (!x11)
        return kGeneric;
    // Without SDL's joysticks the keyboard still works; enumerating game
    // controllers then fails.
    directInput = std::make_unique<PosixDirectInput>(std::move(x11), SdlJoysticks::Start());
    return kOk;
}

} // namespace platform::dinput
