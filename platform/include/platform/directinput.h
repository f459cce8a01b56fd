#pragma once
// Polled keyboard and game controller state, shaped like DirectInput 8 so that
// the input library above it reads the same on every platform. Each class and
// function stands for the DirectInput interface or call of the same role
// (DirectInput = IDirectInput8W, Device = IDirectInputDevice8W,
// CreateDirectInput8 = DirectInput8Create), with the same results, error codes
// and record layouts; only what the launcher uses is there.
//
// Windows: a thin mapping onto dinput8.dll.
// Linux: the keyboard is read from the X server (the QueryKeymap request),
// each X key code translated to the DirectInput scan code of the same key;
// game controllers come from SDL2's joystick API, mapped to the extended
// joystick record. A device set to foreground mode reads only while its
// window (an X window id) or one of its descendants has the X input focus:
// otherwise reads fail with kNotAcquired and Acquire with
// kOtherAppHasPriority, as DirectInput behaves when its window is not the
// active one. Creating the DirectInput object needs an X display ($DISPLAY).
//
// Every object belongs to the thread that created it (the GUI thread).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::dinput {

using Result = std::int32_t;          // HRESULT
using ModuleHandle = void*;           // HINSTANCE of the module that owns the window
using WindowHandle = std::uintptr_t;  // HWND; on Linux the X window id

// Results (DI_* and DIERR_* of the same meaning).
constexpr Result kOk = 0;                                               // DI_OK
constexpr Result kNoEffect = 1;                                         // DI_NOEFFECT (S_FALSE)
constexpr Result kNotAcquired = static_cast<Result>(0x8007000CU);       // DIERR_NOTACQUIRED
constexpr Result kInputLost = static_cast<Result>(0x8007001EU);         // DIERR_INPUTLOST
constexpr Result kOtherAppHasPriority = static_cast<Result>(0x80070005U); // DIERR_OTHERAPPHASPRIO
constexpr Result kAcquiredError = static_cast<Result>(0x800700AAU);    // DIERR_ACQUIRED
constexpr Result kObjectNotFound = static_cast<Result>(0x80070002U);   // DIERR_OBJECTNOTFOUND
constexpr Result kInvalidParam = static_cast<Result>(0x80070057U);      // DIERR_INVALIDPARAM
constexpr Result kNotInitialized = static_cast<Result>(0x80070015U);    // DIERR_NOTINITIALIZED
constexpr Result kDeviceNotRegistered = static_cast<Result>(0x80040154U); // DIERR_DEVICENOTREG
constexpr Result kUnplugged = static_cast<Result>(0x80040209U);         // DIERR_UNPLUGGED
constexpr Result kUnsupported = static_cast<Result>(0x80004001U);       // DIERR_UNSUPPORTED
constexpr Result kGeneric = static_cast<Result>(0x80004005U);           // DIERR_GENERIC

inline bool Succeeded(Result result) { return result >= 0; }

constexpr std::uint32_t kDirectInputVersion = 0x0800;

// GUID, with the same layout.
struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::uint8_t data4[8] = {};
};
bool operator==(const Guid& a, const Guid& b);
inline bool operator!=(const Guid& a, const Guid& b) { return !(a == b); }

// GUID_SysKeyboard: the system keyboard.
extern const Guid kSysKeyboard;

// Device classes and enumeration flags (DI8DEVCLASS_*, DIEDFL_*).
constexpr std::uint32_t kDeviceClassAll = 0;
constexpr std::uint32_t kDeviceClassGameController = 4;
constexpr std::uint32_t kEnumAttachedOnly = 1;

// Cooperative levels (DISCL_*).
constexpr std::uint32_t kExclusive = 0x1;
constexpr std::uint32_t kNonExclusive = 0x2;
constexpr std::uint32_t kForeground = 0x4;
constexpr std::uint32_t kBackground = 0x8;

// The two data formats (c_dfDIKeyboard, c_dfDIJoystick2).
enum class DataFormat { Keyboard, Joystick2 };
constexpr std::uint32_t kKeyboardStateSize = 256;

// Properties of the whole device that take one number (DIPROP_AXISMODE,
// DIPROP_AUTOCENTER), with the values used.
enum class DwordProperty : std::uint32_t { AxisMode = 2, AutoCenter = 9 };
constexpr std::uint32_t kAxisModeAbsolute = 0;  // DIPROPAXISMODE_ABS
constexpr std::uint32_t kAutoCenterOff = 0;     // DIPROPAUTOCENTER_OFF

// DIDEVCAPS (dwSize must be 44).
struct DeviceCaps {
    std::uint32_t size = sizeof(DeviceCaps);
    std::uint32_t flags = 0;
    std::uint32_t devType = 0;
    std::uint32_t axes = 0;
    std::uint32_t buttons = 0;
    std::uint32_t povs = 0;
    std::uint32_t ffSamplePeriod = 0;
    std::uint32_t ffMinTimeResolution = 0;
    std::uint32_t firmwareRevision = 0;
    std::uint32_t hardwareRevision = 0;
    std::uint32_t ffDriverVersion = 0;
};
static_assert(sizeof(DeviceCaps) == 44, "DIDEVCAPS layout");
constexpr std::uint32_t kCapsAttached = 0x1;          // DIDC_ATTACHED
constexpr std::uint32_t kCapsPolledDevice = 0x2;      // DIDC_POLLEDDEVICE
constexpr std::uint32_t kCapsPolledDataFormat = 0x8;  // DIDC_POLLEDDATAFORMAT

// DIJOYSTATE2: the extended joystick record.
struct JoystickState2 {
    std::int32_t lX, lY, lZ, lRx, lRy, lRz;
    std::int32_t rglSlider[2];
    std::uint32_t rgdwPOV[4];
    std::uint8_t rgbButtons[128];
    std::int32_t lVX, lVY, lVZ, lVRx, lVRy, lVRz;
    std::int32_t rglVSlider[2];
    std::int32_t lAX, lAY, lAZ, lARx, lARy, lARz;
    std::int32_t rglASlider[2];
    std::int32_t lFX, lFY, lFZ, lFRx, lFRy, lFRz;
    std::int32_t rglFSlider[2];
};
static_assert(sizeof(JoystickState2) == 272, "DIJOYSTATE2 layout");
constexpr std::uint32_t kPovCentred = 0xFFFFFFFFU;

// DIDEVICEINSTANCEW, the parts callers read.
struct DeviceInstance {
    Guid instance;
    Guid product;
    std::uint32_t devType = 0;
    std::wstring instanceName;
    std::wstring productName;
};

// DIDEVICEOBJECTINSTANCEW, the parts callers read. type is the object's
// dwType (DIDFT_*), which also identifies it for SetRangeProperty.
struct ObjectInstance {
    Guid guidType;
    std::uint32_t offset = 0;
    std::uint32_t type = 0;
    std::wstring name;
};
// Object filters of EnumObjects (DIDFT_*).
constexpr std::uint32_t kObjectsAll = 0x00;
constexpr std::uint32_t kObjectsAxes = 0x03;
constexpr std::uint32_t kObjectsButtons = 0x0C;
constexpr std::uint32_t kObjectsPovs = 0x10;

// Enumeration callbacks return true to continue (DIENUM_CONTINUE), false to
// stop (DIENUM_STOP).
using DeviceCallback = std::function<bool(const DeviceInstance&)>;
using ObjectCallback = std::function<bool(const ObjectInstance&)>;

class Device {
public:
    virtual ~Device() = default;  // unacquires and releases
    virtual Result SetDataFormat(DataFormat format) = 0;
    virtual Result SetCooperativeLevel(WindowHandle window, std::uint32_t flags) = 0;
    // A number property of the whole device (DIPH_DEVICE).
    virtual Result SetDwordProperty(DwordProperty property, std::uint32_t value) = 0;
    // DIPROP_RANGE of one object, addressed by its type (DIPH_BYID).
    virtual Result SetRangeProperty(std::uint32_t objectType, std::int32_t min, std::int32_t max) = 0;
    virtual Result GetCapabilities(DeviceCaps& caps) = 0;
    virtual Result EnumObjects(const ObjectCallback& callback, std::uint32_t flags) = 0;
    virtual Result Acquire() = 0;
    virtual Result Unacquire() = 0;
    virtual Result Poll() = 0;
    // size must be the size of the data format's record.
    virtual Result GetDeviceState(std::uint32_t size, void* data) = 0;
};

class DirectInput {
public:
    virtual ~DirectInput() = default;
    virtual Result CreateDevice(const Guid& instance, std::unique_ptr<Device>& device) = 0;
    virtual Result EnumDevices(std::uint32_t deviceClass, const DeviceCallback& callback,
                               std::uint32_t flags) = 0;
};

// The program's own module (GetModuleHandleW(nullptr)), which owns its
// windows; null where modules have no handles.
ModuleHandle ProgramModule();

// DirectInput8Create with IID_IDirectInput8W.
Result CreateDirectInput8(ModuleHandle instance, std::uint32_t version,
                          std::unique_ptr<DirectInput>& directInput);

} // namespace platform::dinput
