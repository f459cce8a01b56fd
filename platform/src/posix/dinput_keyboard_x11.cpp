// The keyboard of the Linux backend: the X server's key map, translated to
// DirectInput's 256-byte keyboard record.
#include <cstring>

#include "dinput_posix.h"
#include "x11keycodes.h"

namespace platform::dinput {
namespace {

// Counts key codes, not distinct scan codes: two key codes that translate to one scan code count
// twice. EnumObjects walks the same range with the same test, so the result equals the number of
// keys it reports when its callback never stops it.
std::uint32_t CountMappedKeys()
{
    std::uint32_t count = 0;
    // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop.
    for (int keycode = 0; keycode < 256; ++keycode)
        count += ScanCodeOfX11Keycode(static_cast<std::uint8_t>(keycode)) != 0 ? 1 : 0;
    return count;
}

class X11Keyboard : public Device {
public:
    explicit X11Keyboard(std::shared_ptr<X11Connection> x11) : m_x11(std::move(x11)) {}

    Result SetDataFormat(DataFormat format) override
    {
        // Format and cooperative level can change only while the device is not acquired, so a
        // caller has to Unacquire first.
        if (m_acquired)
            return kAcquiredError;
        if (format != DataFormat::Keyboard)
            return kInvalidParam;
        m_formatSet = true;
        return kOk;
    }

    Result SetCooperativeLevel(WindowHandle window, std::uint32_t flags) override
    {
        if (m_acquired)
            return kAcquiredError;
        return CheckCooperativeLevel(window, flags, m_foregroundWindow);
    }

    Result SetDwordProperty(DwordProperty property, std::uint32_t value) override
    {
        // A keyboard has no axes: absolute mode is what it already has.
        if (property == DwordProperty::AxisMode)
            return value == kAxisModeAbsolute ? kOk : kUnsupported;
        return kUnsupported;
    }

    Result SetRangeProperty(std::uint32_t, std::int32_t, std::int32_t) override { return kObjectNotFound; }

    Result GetCapabilities(DeviceCaps& caps) override
    {
        if (caps.size != sizeof(DeviceCaps))
            return kInvalidParam;
        // This overwrites the caller's size field as well, so the size check has to come before
        // it.
        caps = DeviceCaps{};
        caps.flags = kCapsAttached;
        caps.devType = (4 << 8) | 0x13;
        caps.buttons = CountMappedKeys();
        return kOk;
    }

    Result EnumObjects(const ObjectCallback& callback, std::uint32_t flags) override
    {
        if (!callback)
            return kInvalidParam;
        // Any flag set that includes the button bit lists the keys; other sets succeed without a
        // single callback.
        if (flags != kObjectsAll && (flags & kObjectsButtons) == 0)
            return kOk;  // keys are buttons; a keyboard has no axes or hats
        for (int keycode = 0; keycode < 256; ++keycode) {
            const std::uint8_t scan = ScanCodeOfX11Keycode(static_cast<std::uint8_t>(keycode));
            if (scan == 0)
                continue;
            ObjectInstance key;
            key.offset = scan;
            // Scan code 0x1E, for example, gives type 0x1E0C and offset 0x1E, the index of the
            // byte that GetDeviceState sets for that key.
            key.type = 0x0C | (static_cast<std::uint32_t>(scan) << 8);  // DIDFT_BUTTON | instance
            // A callback that returns false ends the listing early, which still counts as success.
            if (!callback(key))
                break;
        }
        return kOk;
    }

    Result Acquire() override
    {
        if (!m_formatSet)
            return kInvalidParam;
        if (m_acquired)
            return kNoEffect;
        // In background mode the stored window is 0 and the focus is not asked for at all.
        if (m_foregroundWindow != 0 && !m_x11->HasFocus(static_cast<xcb_window_t>(m_foregroundWindow)))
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

    // A keyboard's state is current without polling.
    Result Poll() override { return m_acquired ? kNoEffect : kNotAcquired; }

    // The buffer is written only after every check has passed, so a failed call leaves the
    // caller's bytes as they were. Both a failed read and a lost focus drop the acquisition, and
    // the caller must Acquire again before the next state can be read.
    Result GetDeviceState(std::uint32_t size, void* data) override
    {
        if (!m_formatSet || size != kKeyboardStateSize || data == nullptr)
            return kInvalidParam;
        if (!m_acquired)
            return kNotAcquired;
        std::uint8_t keys[32];
        bool hasFocus = false;
        if (!m_x11->ReadKeys(static_cast<xcb_window_t>(m_foregroundWindow), keys, hasFocus)) {
            m_acquired = false;
            return kInputLost;
        }
        if (!hasFocus) {
            // Our window lost the foreground: the device is no longer ours.
            m_acquired = false;
            return kNotAcquired;
        }
        auto* state = static_cast<std::uint8_t*>(data);
        // Clearing first makes every key read as up; the loop below then writes only the pressed
        // ones.
        std::memset(state, 0, kKeyboardStateSize);
        for (int keycode = 0; keycode < 256; ++keycode) {
            // Key code 38, for example, is bit 6 of byte 4 (38 / 8 = 4, 38 % 8 = 6).
            if ((keys[keycode / 8] >> (keycode % 8)) & 1) {
                const std::uint8_t scan = ScanCodeOfX11Keycode(static_cast<std::uint8_t>(keycode));
                // Bytes are only ever set here, so when two key codes share a scan code, either
                // one held down is enough.
                if (scan != 0)
                    state[scan] = 0x80;
            }
        }
        return kOk;
    }

private:
    // Shared with the DirectInput object and its joysticks, so the connection lasts as long as its
    // longest-living user.
    std::shared_ptr<X11Connection> m_x11;
    bool m_formatSet = false;
    bool m_acquired = false;
    WindowHandle m_foregroundWindow = 0;  // DirectInput's default: background
};

} // namespace

std::unique_ptr<Device> MakeX11Keyboard(std::shared_ptr<X11Connection> x11)
{
    return std::make_unique<X11Keyboard>(std::move(x11));
}

} // namespace platform::dinput
