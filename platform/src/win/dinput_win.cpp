// The Windows backend of the DirectInput-shaped layer: dinput8.dll itself.
#define DIRECTINPUT_VERSION 0x0800
#include <windows.h>
#include <dinput.h>

#include <cstring>

#include "platform/directinput.h"

namespace platform::dinput {
namespace {

// GUIDs are copied byte for byte and DeviceCaps is handed to DirectInput through a cast, so the
// sizes must agree. Only sizes are compared here: the order of the fields has to be kept in step
// by hand.
static_assert(sizeof(Guid) == sizeof(GUID), "GUID layout");
static_assert(sizeof(DeviceCaps) == sizeof(DIDEVCAPS), "DIDEVCAPS layout");
static_assert(sizeof(JoystickState2) == sizeof(DIJOYSTATE2), "DIJOYSTATE2 layout");
// HRESULTs go back to callers unconverted, so a comparison with one of these constants works only
// while the values are equal.
static_assert(kNotAcquired == static_cast<Result>(DIERR_NOTACQUIRED)
              && kInputLost == static_cast<Result>(DIERR_INPUTLOST)
              && kOtherAppHasPriority == static_cast<Result>(DIERR_OTHERAPPHASPRIO)
              && kNoEffect == static_cast<Result>(DI_NOEFFECT) && kUnplugged == static_cast<Result>(DIERR_UNPLUGGED)
              && kAcquiredError == static_cast<Result>(DIERR_ACQUIRED),
              "the same result codes");

GUID ToGuid(const Guid& guid)
{
    GUID out;
    std::memcpy(&out, &guid, sizeof out);
    return out;
}

Guid FromGuid(const GUID& guid)
{
    Guid out;
    std::memcpy(static_cast<void*>(&out), &guid, sizeof out);
    return out;
}

// Takes over the one reference that CreateDevice returned, without an AddRef; the destructor gives
// it back.
class WinDevice : public Device {
public:
    explicit WinDevice(IDirectInputDevice8W* device) : m_device(device) {}
    ~WinDevice() override
    {
        // Unacquire comes first because the interface may be gone after Release. On a device that
        // is not acquired it does nothing.
        m_device->Unacquire();
        m_device->Release();
    }

    Result SetDataFormat(DataFormat format) override
    {
        // Anything but Keyboard gets the DIJOYSTATE2 format. The choice also fixes the size
        // GetDeviceState expects: 256 bytes for the keyboard, sizeof(DIJOYSTATE2) otherwise.
        // DirectInput wants the format set before Acquire.
        return m_device->SetDataFormat(format == DataFormat::Keyboard ? &c_dfDIKeyboard : &c_dfDIJoystick2);
    }

    Result SetCooperativeLevel(WindowHandle window, std::uint32_t flags) override
    {
        return m_device->SetCooperativeLevel(reinterpret_cast<HWND>(window), flags);
    }

    Result SetDwordProperty(DwordProperty property, std::uint32_t value) override
    {
        DIPROPDWORD prop{};
        // DirectInput checks both sizes: the whole structure (20 bytes here) and the header alone
        // (16).
        prop.diph.dwSize = sizeof prop;
        prop.diph.dwHeaderSize = sizeof prop.diph;
        // With DIPH_DEVICE the property is for the whole device, and dwObj must be 0.
        prop.diph.dwObj = 0;
        prop.diph.dwHow = DIPH_DEVICE;
        prop.dwData = value;
        // The DIPROP names are small integers dressed up as GUID references, so the pointer may be
        // passed on but its target must not be read.
        const GUID* id = property == DwordProperty::AxisMode ? &DIPROP_AXISMODE : &DIPROP_AUTOCENTER;
        return m_device->SetProperty(*id, &prop.diph);
    }

    Result SetRangeProperty(std::uint32_t objectType, std::int32_t min, std::int32_t max) override
    {
        DIPROPRANGE prop{};
        prop.diph.dwSize = sizeof prop;
        prop.diph.dwHeaderSize = sizeof prop.diph;
        // With DIPH_BYID this is the object's type value, as EnumObjects reports it in
        // ObjectInstance::type, so the range applies to that object alone.
        prop.diph.dwObj = objectType;
        prop.diph.dwHow = DIPH_BYID;
        prop.lMin = min;
        prop.lMax = max;
        return m_device->SetProperty(DIPROP_RANGE, &prop.diph);
    }

    Result GetCapabilities(DeviceCaps& caps) override
    {
        // DirectInput reads the structure's size member first, so the caller must have it set
        // before the call.
        return m_device->GetCapabilities(reinterpret_cast<DIDEVCAPS*>(&caps));
    }

    Result EnumObjects(const ObjectCallback& callback, std::uint32_t flags) override
    {
        if (!callback)
            return kInvalidParam;
        // The callback travels by address as the context pointer. That works because the
        // enumeration ends before this call returns; the const_cast only satisfies the parameter
        // type.
        return m_device->EnumObjects(&WinDevice::OnObject, const_cast<ObjectCallback*>(&callback), flags);
    }

    Result Acquire() override { return m_device->Acquire(); }
    Result Unacquire() override { return m_device->Unacquire(); }
    Result Poll() override { return m_device->Poll(); }
    Result GetDeviceState(std::uint32_t size, void* data) override { return m_device->GetDeviceState(size, data); }

private:
    // Turns one system record into an ObjectInstance. The callback's true asks for the next
    // object, false ends the enumeration early.
    static BOOL CALLBACK OnObject(LPCDIDEVICEOBJECTINSTANCEW object, LPVOID context)
    {
        ObjectInstance out;
        out.guidType = FromGuid(object->guidType);
        out.offset = object->dwOfs;
        out.type = object->dwType;
        out.name = object->tszName;
        return (*static_cast<ObjectCallback*>(context))(out) ? DIENUM_CONTINUE : DIENUM_STOP;
    }

    IDirectInputDevice8W* m_device;
};

class WinDirectInput : public DirectInput {
public:
    explicit WinDirectInput(IDirectInput8W* directInput) : m_directInput(directInput) {}
    ~WinDirectInput() override { m_directInput->Release(); }

    Result CreateDevice(const Guid& instance, std::unique_ptr<Device>& device) override
    {
        // The old device is released before the new one is requested, and the caller holds null if
        // creation fails.
        device.reset();
        IDirectInputDevice8W* raw = nullptr;
        const HRESULT result = m_directInput->CreateDevice(ToGuid(instance), &raw, nullptr);
        if (SUCCEEDED(result) && raw)
            device = std::make_unique<WinDevice>(raw);
        return result;
    }

    Result EnumDevices(std::uint32_t deviceClass, const DeviceCallback& callback, std::uint32_t flags) override
    {
        if (!callback)
            return kInvalidParam;
        // Same scheme as EnumObjects: OnDevice gets the callback's address back as its context,
        // during this call only.
        return m_directInput->EnumDevices(deviceClass, &WinDirectInput::OnDevice,
                                          const_cast<DeviceCallback*>(&callback), flags);
    }

private:
    static BOOL CALLBACK OnDevice(LPCDIDEVICEINSTANCEW device, LPVOID context)
    {
        DeviceInstance out;
        out.instance = FromGuid(device->guidInstance);
        out.product = FromGuid(device->guidProduct);
        out.devType = device->dwDevType;
        out.instanceName = device->tszInstanceName;
        out.productName = device->tszProductName;
        return (*static_cast<DeviceCallback*>(context))(out) ? DIENUM_CONTINUE : DIENUM_STOP;
    }

    IDirectInput8W* m_directInput;
};

} // namespace

ModuleHandle ProgramModule()
{
    // Null means the module of the running program, even when called from a DLL. The handle is not
    // counted and must not be freed.
    return GetModuleHandleW(nullptr);
}

Result CreateDirectInput8(ModuleHandle instance, std::uint32_t version, std::unique_ptr<DirectInput>& directInput)
{
    directInput.reset();
    void* raw = nullptr;
    // The interface asked for by IID must match the cast below, since the result comes back as
    // void*.
    const HRESULT result = DirectInput8Create(static_cast<HINSTANCE>(instance), version, IID_IDirectInput8W, &raw, nullptr);
    if (SUCCEEDED(result) && raw)
        directInput = std::make_unique<WinDirectInput>(static_cast<IDirectInput8W*>(raw));
    return result;
}

} // namespace platform::dinput
