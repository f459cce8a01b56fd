// Game controllers of the Linux backend: SDL2's joystick API behind
// DirectInput's device calls and its extended joystick record.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "dinput_posix.h"

namespace platform::dinput {
namespace {

// Our instance identifiers: the SDL instance id in data1, then a fixed mark.
constexpr std::uint16_t kSdlMark2 = 0x5344;  // "SD"
constexpr std::uint16_t kSdlMark3 = 0x4C32;  // "L2"
constexpr std::uint8_t kSdlMark4[8] = {'j', 'o', 'y', 's', 't', 'i', 'c', 'k'};

constexpr int kMaxAxes = 6;      // lX, lY, lZ, lRx, lRy, lRz
constexpr int kMaxPovs = 4;
constexpr int kMaxButtons = 128;

// Object types (DIDFT_ABSAXIS, DIDFT_PSHBUTTON, DIDFT_POV) with the
// object's instance number in bits 8 to 23 (DIDFT_MAKEINSTANCE).
constexpr std::uint32_t kAbsAxis = 0x02;
constexpr std::uint32_t kPushButton = 0x04;
constexpr std::uint32_t kPov = 0x10;
// Push button 3 becomes 0x04 | 3 << 8 = 0x304. SetRangeProperty compares these values whole, so
// the kind and the number must both match.
std::uint32_t ObjectType(std::uint32_t kind, int instance) { return kind | (static_cast<std::uint32_t>(instance) << 8); }

// DirectInput's range of an absolute axis until told otherwise.
constexpr std::int32_t kDefaultMin = 0;
constexpr std::int32_t kDefaultMax = 65535;

// A point of view in hundredths of degrees clockwise from north.
std::uint32_t PovOfHat(Uint8 hat)
{
    // SDL reports a diagonal as two direction bits together, which its combined constants name.
    // The centred hat and contradictory combinations end in the default.
    switch (hat) {
    case SDL_HAT_UP: return 0;
    case SDL_HAT_RIGHTUP: return 4500;
    case SDL_HAT_RIGHT: return 9000;
    case SDL_HAT_RIGHTDOWN: return 13500;
    case SDL_HAT_DOWN: return 18000;
    case SDL_HAT_LEFTDOWN: return 22500;
    case SDL_HAT_LEFT: return 27000;
    case SDL_HAT_LEFTUP: return 31500;
    default: return kPovCentred;
    }
}

struct AxisRange {
    std::int32_t min = kDefaultMin;
    std::int32_t max = kDefaultMax;
};

// SDL's −32768…32767 onto the axis's range, rounded to the nearest value.
std::int32_t ScaleAxis(Sint16 value, const AxisRange& range)
{
    // 64 bits are needed: a range over all of int32 has a span of 2^32 - 1, which is then
    // multiplied by up to 65535. With a range of -1000 to 1000, the value 0 gives (32768 * 2000 +
    // 32767) / 65535 = 1000, hence 0; -32768 and 32767 land exactly on min and max.
    const std::int64_t span = static_cast<std::int64_t>(range.max) - range.min;
    const std::int64_t offset = static_cast<std::int64_t>(value) + 32768;
    return static_cast<std::int32_t>(range.min + (offset * span + 32767) / 65535);
}

// One opened SDL joystick as a DirectInput device. The caller sets the data format, acquires the
// device, then alternates Poll, which refreshes SDL's values, with GetDeviceState, which copies
// them out. Losing the controller or the required focus is noticed in GetDeviceState and ends the
// acquisition, so the caller has to acquire again.
class SdlJoystick : public Device {
public:
    // Takes over the opened joystick, which the destructor closes. The clamps turn SDL's negative
    // error results into 0 and keep later loops within the state record's arrays.
    SdlJoystick(std::shared_ptr<SdlJoysticks> sdl, std::shared_ptr<X11Connection> x11, SDL_Joystick* joystick)
        : m_sdl(std::move(sdl)), m_api(m_sdl->Api()), m_x11(std::move(x11)), m_joystick(joystick)
    {
        m_axes = std::clamp(m_api.JoystickNumAxes(joystick), 0, kMaxAxes);
        m_buttons = std::clamp(m_api.JoystickNumButtons(joystick), 0, kMaxButtons);
        m_povs = std::clamp(m_api.JoystickNumHats(joystick), 0, kMaxPovs);
    }
    // The body runs before the members are destroyed, so m_sdl still holds the SDL functions when
    // the joystick is closed.
    ~SdlJoystick() override { m_api.JoystickClose(m_joystick); }

    Result SetDataFormat(DataFormat format) override
    {
        if (m_acquired)
            return kAcquiredError;
        if (format != DataFormat::Joystick2)
            return kInvalidParam;
        m_formatSet = true;
        return kOk;
    }

    Result SetCooperativeLevel(WindowHandle window, std::uint32_t flags) override
    {
        if (m_acquired)
            return kAcquiredError;
        // Foreground access depends on asking the X server about the focus, so it is refused
        // without a connection.
        if (flags & kForeground && !m_x11)
            return kInvalidParam;
        return CheckCooperativeLevel(window, flags, m_foregroundWindow);
    }

    Result SetDwordProperty(DwordProperty property, std::uint32_t value) override
    {
        if (property == DwordProperty::AxisMode)
            return value == kAxisModeAbsolute ? kOk : kUnsupported;
        // SDL's joystick API has no force feedback, so no centring spring.
        return kUnsupported;
    }

    Result SetRangeProperty(std::uint32_t objectType, std::int32_t min, std::int32_t max) override
    {
        // The object is looked up before the range is checked: an axis the device lacks gives
        // kObjectNotFound even when min and max are wrong too. Axis 1, for example, is 0x102.
        for (int axis = 0; axis < m_axes; ++axis) {
            if (ObjectType(kAbsAxis, axis) != objectType)
                continue;
            if (min >= max)
                return kInvalidParam;
            m_ranges[axis] = AxisRange{min, max};
            return kOk;
        }
        return kObjectNotFound;
    }

    Result GetCapabilities(DeviceCaps& caps) override
    {
        if (caps.size != sizeof(DeviceCaps))
            return kInvalidParam;
        caps = DeviceCaps{};
        // The state changes only when SDL is told to look: a polled device.
        caps.flags = (m_api.JoystickGetAttached(m_joystick) ? kCapsAttached : 0) | kCapsPolledDevice;
        caps.devType = 0x15 | (2 << 8) | 0x10000;
        caps.axes = static_cast<std::uint32_t>(m_axes);
        caps.buttons = static_cast<std::uint32_t>(m_buttons);
        caps.povs = static_cast<std::uint32_t>(m_povs);
        return kOk;
    }

    Result EnumObjects(const ObjectCallback& callback, std::uint32_t flags) override
    {
        if (!callback)
            return kInvalidParam;
        // kObjectsAll is matched as a whole value; other flags select each kind whose bit they
        // contain.
        const auto wanted = [flags](std::uint32_t kind) { return flags == kObjectsAll || (flags & kind) != 0; };
        if (wanted(kAbsAxis)) {
            // The offset relies on the six axes lying one after another as 4-byte fields: axis 2
            // is at lX + 8, which is lZ. A callback that returns false ends the whole enumeration,
            // still with kOk.
            for (int axis = 0; axis < m_axes; ++axis)
                if (!callback(Object(ObjectType(kAbsAxis, axis), offsetof(JoystickState2, lX) + 4 * axis)))
                    return kOk;
        }
        if (wanted(kPov)) {
            for (int pov = 0; pov < m_povs; ++pov)
                if (!callback(Object(ObjectType(kPov, pov), offsetof(JoystickState2, rgdwPOV) + 4 * pov)))
                    return kOk;
        }
        if (wanted(kPushButton)) {
            // Buttons take one byte each, so the number itself is the distance from rgbButtons.
            for (int button = 0; button < m_buttons; ++button)
                if (!callback(Object(ObjectType(kPushButton, button), offsetof(JoystickState2, rgbButtons) + button)))
                    return kOk;
        }
        return kOk;
    }

    Result Acquire() override
    {
        if (!m_formatSet)
            return kInvalidParam;
        if (m_acquired)
            return kNoEffect;
        if (!m_api.JoystickGetAttached(m_joystick))
            return kUnplugged;
        // Without the focus the device stays unacquired, and the caller can try again later.
        if (m_foregroundWindow != 0 && !m_x11->HasFocus(static_cast<xcb_window_t>(m_foregroundWindow), true))
            return kOtherAppHasPriority;
        m_acquired = true;
        return kOk;
    }

    Result Unacquire() override
    {
        if (!m_acquired)
            return kNoEffect;
        m_acquired = false;
        return kOk;
    }

    Result Poll() override
    {
        if (!m_acquired)
            return kNotAcquired;
        // GetDeviceState does not update SDL itself, so without this call it may go on returning
        // old values.
        m_api.JoystickUpdate();
        return kOk;
    }

    Result GetDeviceState(std::uint32_t size, void* data) override
    {
        if (!m_formatSet || size != sizeof(JoystickState2) || data == nullptr)
            return kInvalidParam;
        if (!m_acquired)
            return kNotAcquired;
        // Dropping the acquisition here makes the next calls fail with kNotAcquired until Acquire
        // succeeds, which needs the controller attached again.
        if (!m_api.JoystickGetAttached(m_joystick)) {
            m_acquired = false;
            return kInputLost;
        }
        if (m_foregroundWindow != 0 && !m_x11->HasFocus(static_cast<xcb_window_t>(m_foregroundWindow), true)) {
            m_acquired = false;
            return kNotAcquired;
        }
        // Zeroed first, so axes and buttons the controller lacks read as 0.
        JoystickState2 state{};
        // Same order as the offsets EnumObjects reports; the two must change together.
        std::int32_t* axes[kMaxAxes] = {&state.lX, &state.lY, &state.lZ, &state.lRx, &state.lRy, &state.lRz};
        for (int axis = 0; axis < m_axes; ++axis)
            *axes[axis] = ScaleAxis(m_api.JoystickGetAxis(m_joystick, axis), m_ranges[axis]);
        // Runs over all four entries, not just the hats present: a 0 left in an unused one would
        // mean north.
        for (int pov = 0; pov < kMaxPovs; ++pov)
            state.rgdwPOV[pov] = pov < m_povs ? PovOfHat(m_api.JoystickGetHat(m_joystick, pov)) : kPovCentred;
        // DirectInput marks a pressed button by the high bit of its byte.
        for (int button = 0; button < m_buttons; ++button)
            state.rgbButtons[button] = m_api.JoystickGetButton(m_joystick, button) ? 0x80 : 0;
        std::memcpy(data, &state, sizeof state);
        return kOk;
    }

private:
    static ObjectInstance Object(std::uint32_t type, std::size_t offset)
    {
        ObjectInstance object;
        object.type = type;
        object.offset = static_cast<std::uint32_t>(offset);
        return object;
    }

    // Must stay declared before m_api: members are initialised in this order, and m_api is
    // obtained through m_sdl. Sharing ownership also keeps that reference valid for the device's
    // lifetime.
    std::shared_ptr<SdlJoysticks> m_sdl;
    const SdlApi& m_api;
    std::shared_ptr<X11Connection> m_x11;
    SDL_Joystick* m_joystick;
    int m_axes = 0;
    int m_buttons = 0;
    int m_povs = 0;
    // Kept when the device is unacquired, so a range set once applies to later acquisitions too.
    AxisRange m_ranges[kMaxAxes];
    bool m_formatSet = false;
    bool m_acquired = false;
    // 0 means no focus is required, and m_x11 is then left alone, as it may be null.
    WindowHandle m_foregroundWindow = 0;
};

} // namespace

// A negative id survives the round trip, since SdlInstanceIdOfGuid casts data1 back to a signed
// value.
Guid SdlJoystickInstanceGuid(std::int32_t instanceId)
{
    Guid guid;
    guid.data1 = static_cast<std::uint32_t>(instanceId);
    guid.data2 = kSdlMark2;
    guid.data3 = kSdlMark3;
    std::memcpy(guid.data4, kSdlMark4, sizeof guid.data4);
    return guid;
}

bool SdlInstanceIdOfGuid(const Guid& guid, std::int32_t& instanceId)
{
    // Rebuilds the identifier from data1 and compares it whole, so a GUID with other marks is
    // rejected and instanceId stays untouched.
    if (guid != SdlJoystickInstanceGuid(static_cast<std::int32_t>(guid.data1)))
        return false;
    instanceId = static_cast<std::int32_t>(guid.data1);
    return true;
}

std::unique_ptr<Device> MakeSdlJoystick(std::shared_ptr<SdlJoysticks> sdl,
                                        std::shared_ptr<X11Connection> x11, std::int32_t instanceId)
{
    const SdlApi& api = sdl->Api();
    // Lets SDL notice controllers plugged in or removed before they are counted.
    api.JoystickUpdate();
    const int count = api.NumJoysticks();
    for (int index = 0; index < count; ++index) {
        // SDL opens by index, but indices shift as controllers come and go; the instance id stays
        // with one connection, so the index is looked up afresh.
        if (api.JoystickGetDeviceInstanceID(index) != instanceId)
            continue;
        SDL_Joystick* joystick = api.JoystickOpen(index);
        if (!joystick)
            return nullptr;
        // From here the device owns the joystick. A null result means the id is no longer present
        // or SDL could not open it.
        return std::make_unique<SdlJoystick>(std::move(sdl), std::move(x11), joystick);
    }
    return nullptr;
}

} // namespace platform::dinput
