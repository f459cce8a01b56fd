#pragma once
// Gamepads: the abstract pad, the DirectInput pad with its extended joystick
// state, the placeholder for indices with no attached pad, and axis binds,
// which turn a stick direction into an extra pressable input.
//
// Codes for the key queries: 0 to 127 are buttons; 128 + k is bind input k.

#include <cstdint>
#include <memory>
#include <vector>

#include "launcher/input/osinputdevice.h"
#include "platform/directinput.h"

namespace Ostra::InputSystem {

class OsGamePadDevice;

class IOstraGamePadKeyBind {
public:
    virtual int GetCode() const = 0;
    // Whether the bound direction is held on the pad.
    virtual bool IsActive(const OsGamePadDevice& pad) const = 0;
    virtual ~IOstraGamePadKeyBind() = default;
};

class OsGamePadDevice : public IOstraInputDevice, public IOstraKeyBase {
public:
    int GetKind() const override { return kDeviceGamePad; }

    virtual bool IsPlaceholder() const = 0;
    virtual int GetAxisCount() const = 0;
    // Normalized axes, −1 to 1, 0 inside the dead zone.
    virtual float GetAxisX() const = 0;
    virtual float GetAxisY() const = 0;
    virtual float GetAxisZ() const = 0;
    virtual float GetAxisRx() const = 0;
    virtual float GetAxisRy() const = 0;
    virtual float GetAxisRz() const = 0;
    // The first point of view as DirectInput reports it (0xFFFFFFFF centred).
    virtual std::uint32_t GetPov() const = 0;
    virtual void ClearKeyBinds() = 0;
    virtual void AddKeyBind(const std::shared_ptr<IOstraGamePadKeyBind>& bind) = 0;
    virtual void RemoveKeyBind(const std::shared_ptr<IOstraGamePadKeyBind>& bind) = 0;
};

// A raw axis value of DirectInput's −32768…32767 range, normalized: 0 within
// ±8192 (the dead zone), beyond it linear up to ±1 at the range's ends.
float NormalizeAxis(std::int32_t raw);

class OsDI8GamePadDevice : public OsGamePadDevice {
public:
    OsDI8GamePadDevice(const platform::dinput::Guid& instance, int index);
    ~OsDI8GamePadDevice() override;
    OsDI8GamePadDevice(const OsDI8GamePadDevice&) = delete;
    OsDI8GamePadDevice& operator=(const OsDI8GamePadDevice&) = delete;

    int GetState() const override;
    int GetIndex() const override { return m_index; }
    void Update() override;

    void ClearAll() override;
    void ClearKey(int code) override;
    bool IsDown(int code) const override;
    bool IsPressed(int code) const override;
    bool IsReleased(int code) const override;
    int GetKeyCount() const override { return static_cast<int>(m_caps.buttons); }

    bool IsPlaceholder() const override { return false; }
    int GetAxisCount() const override { return static_cast<int>(m_caps.axes); }
    float GetAxisX() const override { return NormalizeAxis(Current().lX); }
    float GetAxisY() const override { return NormalizeAxis(Current().lY); }
    float GetAxisZ() const override { return NormalizeAxis(Current().lZ); }
    float GetAxisRx() const override { return NormalizeAxis(Current().lRx); }
    float GetAxisRy() const override { return NormalizeAxis(Current().lRy); }
    float GetAxisRz() const override { return NormalizeAxis(Current().lRz); }
    std::uint32_t GetPov() const override { return Current().rgdwPOV[0]; }
    void ClearKeyBinds() override { m_binds.clear(); }
    void AddKeyBind(const std::shared_ptr<IOstraGamePadKeyBind>& bind) override;
    void RemoveKeyBind(const std::shared_ptr<IOstraGamePadKeyBind>& bind) override;

    virtual void Close();
    virtual bool Open(platform::dinput::DirectInput* directInput);
    virtual bool IsAcquired() const { return m_acquired; }
    virtual bool IsReadOk() const { return m_readOk; }
    virtual int GetPovCount() const { return static_cast<int>(m_caps.povs); }
    virtual const platform::dinput::JoystickState2& GetCurrentState() const { return Current(); }
    virtual bool IsExclusive() const { return m_exclusive; }
    virtual void SwapBuffers();
    // Follows the window's activation as the keyboard's does.
    virtual std::intptr_t OnWindowMessage(platform::dinput::WindowHandle window, std::uint32_t message,
                                          std::uintptr_t first, std::intptr_t second);

    // The number of button bytes in the state, and so the first bind code.
    int GetButtonCapacity() const { return kButtonCapacity; }
    // Appends count bind inputs (codes GetButtonCapacity() + n).
    void ReserveBindInputs(int count);
    int GetBindInputCount() const { return static_cast<int>(m_bindInputs[0].size()); }

    const platform::dinput::Guid& GetInstanceGuid() const { return m_instance; }
    void SetUseState(int state) { m_useState = state; }

private:
    static constexpr int kButtonCapacity = 128;

    const platform::dinput::JoystickState2& Current() const { return m_states[m_current]; }
    const platform::dinput::JoystickState2& Previous() const { return m_states[m_current ^ 1]; }
    // The byte of a code in a state and bind-input array; null for codes the
    // pad cannot hold.
    const std::uint8_t* CodeByte(int code, int which) const;
    std::uint8_t* CodeByte(int code, int which);
    void ResetState(platform::dinput::JoystickState2& state);
    void FailRead();

    platform::dinput::Guid m_instance;
    int m_index;
    std::unique_ptr<platform::dinput::Device> m_device;
    int m_useState = kStateReleased;
    bool m_acquired = false;
    bool m_readOk = false;
    platform::dinput::DeviceCaps m_caps;
    platform::dinput::JoystickState2 m_states[2];
    int m_current = 0;
    std::vector<std::uint8_t> m_bindInputs[2];
    std::vector<std::shared_ptr<IOstraGamePadKeyBind>> m_binds;
    bool m_exclusive = false;
    bool m_polled = false;
};

// Stands for a pad index with no attached pad: never in use, all up.
class OsNullGamePadDevice : public OsGamePadDevice {
public:
    explicit OsNullGamePadDevice(int index) : m_index(index) {}

    int GetState() const override { return kStateReleased; }
    int GetIndex() const override { return m_index; }
    void Update() override {}

    void ClearAll() override {}
    void ClearKey(int) override {}
    bool IsDown(int) const override { return false; }
    bool IsPressed(int) const override { return false; }
    bool IsReleased(int) const override { return false; }
    int GetKeyCount() const override { return 0; }

    bool IsPlaceholder() const override { return true; }
    int GetAxisCount() const override { return 0; }
    float GetAxisX() const override { return 0.0f; }
    float GetAxisY() const override { return 0.0f; }
    float GetAxisZ() const override { return 0.0f; }
    float GetAxisRx() const override { return 0.0f; }
    float GetAxisRy() const override { return 0.0f; }
    float GetAxisRz() const override { return 0.0f; }
    std::uint32_t GetPov() const override { return platform::dinput::kPovCentred; }
    void ClearKeyBinds() override {}
    void AddKeyBind(const std::shared_ptr<IOstraGamePadKeyBind>&) override {}
    void RemoveKeyBind(const std::shared_ptr<IOstraGamePadKeyBind>&) override {}

private:
    int m_index;
};

// A stick direction as a bind input: active while the normalized axis is
// beyond the threshold in the bind's direction (with threshold 0: as soon as
// the stick leaves the dead zone that way).
class OsAxisBind : public IOstraGamePadKeyBind {
public:
    int GetCode() const override { return m_code; }
    float GetThreshold() const { return m_threshold; }

protected:
    OsAxisBind(int code, float threshold) : m_code(code), m_threshold(threshold) {}
    bool IsBeyond(float value, bool plus) const
    {
        return plus ? (value > m_threshold && value > 0.0f) : (value < m_threshold && value < 0.0f);
    }

private:
    int m_code;
    float m_threshold;
};

// The bind of one axis in one direction.
template <float (OsGamePadDevice::*Axis)() const, bool Plus>
class OsAxisDirectionBind : public OsAxisBind {
public:
    explicit OsAxisDirectionBind(int code, float threshold = 0.0f) : OsAxisBind(code, threshold) {}
    bool IsActive(const OsGamePadDevice& pad) const override { return IsBeyond((pad.*Axis)(), Plus); }
};

class OsXAxisMinusBind : public OsAxisDirectionBind<&OsGamePadDevice::GetAxisX, false> {
    using OsAxisDirectionBind::OsAxisDirectionBind;
};
class OsXAxisPlusBind : public OsAxisDirectionBind<&OsGamePadDevice::GetAxisX, true> {
    using OsAxisDirectionBind::OsAxisDirectionBind;
};
class OsYAxisMinusBind : public OsAxisDirectionBind<&OsGamePadDevice::GetAxisY, false> {
    using OsAxisDirectionBind::OsAxisDirectionBind;
};
class OsYAxisPlusBind : public OsAxisDirectionBind<&OsGamePadDevice::GetAxisY, true> {
    using OsAxisDirectionBind::OsAxisDirectionBind;
};
class OsZAxisMinusBind : public OsAxisDirectionBind<&OsGamePadDevice::GetAxisZ, false> {
    using OsAxisDirectionBind::OsAxisDirectionBind;
};
class OsZAxisPlusBind : public OsAxisDirectionBind<&OsGamePadDevice::GetAxisZ, true> {
    using OsAxisDirectionBind::OsAxisDirectionBind;
};

} // namespace Ostra::InputSystem
