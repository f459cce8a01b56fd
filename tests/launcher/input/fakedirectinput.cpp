#include "tests/launcher/input/fakedirectinput.h"

#include <cstring>

#include "launcher/input/osinputsystem.h"

namespace fakeinput {
namespace {

bool Fails(Step configured, Step step) { return configured == step; }

class FakeKeyboard : public dinput::Device {
public:
    explicit FakeKeyboard(std::shared_ptr<FakeWorld> world) : m_world(std::move(world)) {}
    dinput::Result SetDataFormat(dinput::DataFormat format) override
    {
        if (Fails(m_world->keyboardFailAt, Step::DataFormat) || format != dinput::DataFormat::Keyboard)
            return dinput::kInvalidParam;
        return dinput::kOk;
    }
    dinput::Result SetCooperativeLevel(dinput::WindowHandle window, std::uint32_t flags) override
    {
        if (Fails(m_world->keyboardFailAt, Step::CooperativeLevel))
            return dinput::kInvalidParam;
        m_world->keyboardCooperativeWindow = window;
        m_world->keyboardCooperativeFlags = flags;
        return dinput::kOk;
    }
    dinput::Result SetDwordProperty(dinput::DwordProperty property, std::uint32_t value) override
    {
        if (Fails(m_world->keyboardFailAt, Step::AxisMode) || property != dinput::DwordProperty::AxisMode
            || value != dinput::kAxisModeAbsolute)
            return dinput::kUnsupported;
        return dinput::kOk;
    }
    dinput::Result SetRangeProperty(std::uint32_t, std::int32_t, std::int32_t) override { return dinput::kObjectNotFound; }
    dinput::Result GetCapabilities(dinput::DeviceCaps&) override { return dinput::kOk; }
    dinput::Result EnumObjects(const dinput::ObjectCallback&, std::uint32_t) override { return dinput::kOk; }
    dinput::Result Acquire() override
    {
        ++m_world->keyboardAcquires;
        if (!m_world->foreground)
            return dinput::kOtherAppHasPriority;
        const bool already = m_world->keyboardAcquired;
        m_world->keyboardAcquired = true;
        return already ? dinput::kNoEffect : dinput::kOk;
    }
    dinput::Result Unacquire() override
    {
        m_world->keyboardAcquired = false;
        return dinput::kOk;
    }
    dinput::Result Poll() override { return dinput::kNoEffect; }
    dinput::Result GetDeviceState(std::uint32_t size, void* data) override
    {
        ++m_world->keyboardReads;
        if (size != 256)
            return dinput::kInvalidParam;
        if (m_world->nextKeyboardReadFailure != dinput::kOk) {
            const dinput::Result failure = m_world->nextKeyboardReadFailure;
            m_world->nextKeyboardReadFailure = dinput::kOk;
            std::memset(data, 0x5A, size);  // a failed read may leave anything behind
            return failure;
        }
        if (!m_world->foreground)
            m_world->keyboardAcquired = false;
        if (!m_world->keyboardAcquired)
            return dinput::kNotAcquired;
        std::memcpy(data, m_world->keys.data(), size);
        return dinput::kOk;
    }

private:
    std::shared_ptr<FakeWorld> m_world;
};

class FakePadDevice : public dinput::Device {
public:
    FakePadDevice(std::shared_ptr<FakeWorld> world, std::shared_ptr<FakePad> pad)
        : m_world(std::move(world)), m_pad(std::move(pad)) {}
    dinput::Result SetDataFormat(dinput::DataFormat format) override
    {
        if (Fails(m_pad->failAt, Step::DataFormat))
            return dinput::kInvalidParam;
        m_pad->formatIsJoystick2 = format == dinput::DataFormat::Joystick2;
        return dinput::kOk;
    }
    dinput::Result SetCooperativeLevel(dinput::WindowHandle window, std::uint32_t flags) override
    {
        if (Fails(m_pad->failAt, Step::CooperativeLevel))
            return dinput::kInvalidParam;
        m_pad->cooperativeWindow = window;
        m_pad->cooperativeFlags = flags;
        return dinput::kOk;
    }
    dinput::Result SetDwordProperty(dinput::DwordProperty property, std::uint32_t) override
    {
        if (property == dinput::DwordProperty::AutoCenter)
            return dinput::kUnsupported;  // like a pad without force feedback
        return Fails(m_pad->failAt, Step::AxisMode) ? dinput::kUnsupported : dinput::kOk;
    }
    dinput::Result SetRangeProperty(std::uint32_t objectType, std::int32_t min, std::int32_t max) override
    {
        const std::uint32_t axis = objectType >> 8;
        if (axis >= m_pad->caps.axes)
            return dinput::kObjectNotFound;
        m_pad->ranges.resize(m_pad->caps.axes);
        m_pad->ranges[axis] = {min, max};
        return dinput::kOk;
    }
    dinput::Result GetCapabilities(dinput::DeviceCaps& caps) override
    {
        if (Fails(m_pad->failAt, Step::Capabilities) || caps.size != 44)
            return dinput::kInvalidParam;
        caps = m_pad->caps;
        return dinput::kOk;
    }
    dinput::Result EnumObjects(const dinput::ObjectCallback& callback, std::uint32_t flags) override
    {
        if (Fails(m_pad->failAt, Step::EnumObjects))
            return dinput::kGeneric;
        if (flags != dinput::kObjectsAxes)
            return dinput::kInvalidParam;
        for (std::uint32_t axis = 0; axis < m_pad->caps.axes; ++axis) {
            dinput::ObjectInstance object;
            object.type = 0x02 | (axis << 8);
            if (!callback(object))
                break;
        }
        return dinput::kOk;
    }
    dinput::Result Acquire() override
    {
        if (!m_pad->plugged)
            return dinput::kUnplugged;
        if (!m_world->foreground)
            return dinput::kOtherAppHasPriority;
        const bool already = m_pad->acquired;
        m_pad->acquired = true;
        return already ? dinput::kNoEffect : dinput::kOk;
    }
    dinput::Result Unacquire() override
    {
        m_pad->acquired = false;
        return dinput::kOk;
    }
    dinput::Result Poll() override
    {
        ++m_pad->pollCalls;
        return m_pad->acquired ? dinput::kOk : dinput::kNotAcquired;
    }
    dinput::Result GetDeviceState(std::uint32_t size, void* data) override
    {
        ++m_pad->reads;
        if (size != sizeof(dinput::JoystickState2))
            return dinput::kInvalidParam;
        if (m_world->nextPadReadFailure != dinput::kOk) {
            const dinput::Result failure = m_world->nextPadReadFailure;
            m_world->nextPadReadFailure = dinput::kOk;
            return failure;
        }
        if (!m_pad->plugged) {
            m_pad->acquired = false;
            return dinput::kInputLost;
        }
        if (!m_pad->acquired)
            return dinput::kNotAcquired;
        std::memcpy(data, &m_pad->state, size);
        return dinput::kOk;
    }

private:
    std::shared_ptr<FakeWorld> m_world;
    std::shared_ptr<FakePad> m_pad;
};

class FakeDirectInput : public dinput::DirectInput {
public:
    explicit FakeDirectInput(std::shared_ptr<FakeWorld> world) : m_world(std::move(world)) {}
    dinput::Result CreateDevice(const dinput::Guid& instance, std::unique_ptr<dinput::Device>& device) override
    {
        if (instance == dinput::kSysKeyboard) {
            if (Fails(m_world->keyboardFailAt, Step::CreateDevice))
                return dinput::kDeviceNotRegistered;
            device = std::make_unique<FakeKeyboard>(m_world);
            return dinput::kOk;
        }
        for (const auto& pad : m_world->pads) {
            if (pad->guid != instance)
                continue;
            if (!pad->plugged || Fails(pad->failAt, Step::CreateDevice))
                return dinput::kDeviceNotRegistered;
            device = std::make_unique<FakePadDevice>(m_world, pad);
            return dinput::kOk;
        }
        return dinput::kDeviceNotRegistered;
    }
    dinput::Result EnumDevices(std::uint32_t deviceClass, const dinput::DeviceCallback& callback,
                               std::uint32_t flags) override
    {
        if (deviceClass != dinput::kDeviceClassGameController || flags != dinput::kEnumAttachedOnly)
            return dinput::kInvalidParam;
        if (!dinput::Succeeded(m_world->enumerationResult))
            return m_world->enumerationResult;
        for (const auto& pad : m_world->pads) {
            if (!pad->plugged)
                continue;
            dinput::DeviceInstance instance;
            instance.instance = pad->guid;
            if (!callback(instance))
                break;
        }
        return dinput::kOk;
    }

private:
    std::shared_ptr<FakeWorld> m_world;
};

} // namespace

std::shared_ptr<FakePad> FakeWorld::AddPad(std::uint32_t axes, std::uint32_t buttons, bool polled)
{
    auto pad = std::make_shared<FakePad>();
    pad->guid.data1 = 0xFA4E0000U + static_cast<std::uint32_t>(pads.size());
    pad->caps.flags = dinput::kCapsAttached | (polled ? dinput::kCapsPolledDevice : 0);
    pad->caps.axes = axes;
    pad->caps.buttons = buttons;
    pad->caps.povs = 1;
    for (auto& pov : pad->state.rgdwPOV)
        pov = dinput::kPovCentred;
    pads.push_back(pad);
    return pad;
}

FakeLayerScope::FakeLayerScope(std::shared_ptr<FakeWorld> world)
{
    Ostra::InputSystem::OsInputSystem::SetDirectInputFactory(
        [world](dinput::ModuleHandle, std::uint32_t version, std::unique_ptr<dinput::DirectInput>& out) {
            ++world->directInputsMade;
            if (world->creationFails || version != dinput::kDirectInputVersion)
                return dinput::kGeneric;
            out = std::make_unique<FakeDirectInput>(world);
            return dinput::kOk;
        });
}

FakeLayerScope::~FakeLayerScope()
{
    Ostra::InputSystem::OsInputSystem::SetDirectInputFactory({});
}

} // namespace fakeinput
