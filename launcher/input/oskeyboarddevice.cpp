/*
 * Reads the system keyboard through DirectInput and answers queries by key number, a dense index
 * that the table here maps to scan codes. Open configures and acquires the device, and Update
 * reads a snapshot into one of two buffers whose roles swap at each poll. Pressed and released
 * edges come from comparing the two, so they last until the next poll. Window messages acquire the
 * device on activation and drop it on deactivation, and polling stops in between.
 */
#include "launcher/input/oskeyboarddevice.h"

#include <cstring>

#include "launcher/input/osinputsystem.h"

namespace Ostra::InputSystem {

namespace dinput = platform::dinput;

namespace {

// The scan code is the key's byte offset in the state buffer. Key numbers run one below the scan
// code up to key 82 (0x53), then gaps begin: key 83 is 0x56. Inserting an entry would shift the
// number of every key after it.
struct KeyEntry {
    std::uint8_t scanCode;
    const wchar_t* name;
};

// Key number = position in this list.
const KeyEntry kKeys[kKeyboardKeyCount] = {
    {0x01, L"Escape"}, // 0
    {0x02, L"D1"},
    {0x03, L"D2"},
    {0x04, L"D3"},
    {0x05, L"D4"},
    {0x06, L"D5"},
    {0x07, L"D6"},
    {0x08, L"D7"},
    {0x09, L"D8"}, // 8
    {0x0A, L"D9"},
    {0x0B, L"D0"},
    {0x0C, L"Minus"},
    {0x0D, L"Equals"},
    {0x0E, L"Back"},
    {0x0F, L"Tab"},
    {0x10, L"Q"},
    {0x11, L"W"}, // 16
    {0x12, L"E"},
    {0x13, L"R"},
    {0x14, L"T"},
    {0x15, L"Y"},
    {0x16, L"U"},
    {0x17, L"I"},
    {0x18, L"O"},
    {0x19, L"P"}, // 24
    {0x1A, L"LeftBracket"},
    {0x1B, L"RightBracket"},
    {0x1C, L"Return"},
    {0x1D, L"LeftControl"},
    {0x1E, L"A"},
    {0x1F, L"S"},
    {0x20, L"D"},
    {0x21, L"F"}, // 32
    {0x22, L"G"},
    {0x23, L"H"},
    {0x24, L"J"},
    {0x25, L"K"},
    {0x26, L"L"},
    {0x27, L"Semicolon"},
    {0x28, L"Apostrophe"},
    {0x29, L"Grave"}, // 40
    {0x2A, L"LeftShift"},
    {0x2B, L"Backslash"},
    {0x2C, L"Z"},
    {0x2D, L"X"},
    {0x2E, L"C"},
    {0x2F, L"V"},
    {0x30, L"B"},
    {0x31, L"N"}, // 48
    {0x32, L"M"},
    {0x33, L"Comma"},
    {0x34, L"Period"},
    {0x35, L"Slash"},
    {0x36, L"RightShift"},
    {0x37, L"Multiply"},
    {0x38, L"LeftAlt"},
    {0x39, L"Space"}, // 56
    {0x3A, L"Capital"},
    {0x3B, L"F1"},
    {0x3C, L"F2"},
    {0x3D, L"F3"},
    {0x3E, L"F4"},
    {0x3F, L"F5"},
    {0x40, L"F6"},
    {0x41, L"F7"}, // 64
    {0x42, L"F8"},
    {0x43, L"F9"},
    {0x44, L"F10"},
    {0x45, L"NumLock"},
    {0x46, L"Scroll"},
    {0x47, L"NumPad7"},
    {0x48, L"NumPad8"},
    {0x49, L"NumPad9"}, // 72
    {0x4A, L"Subtract"},
    {0x4B, L"NumPad4"},
    {0x4C, L"NumPad5"},
    {0x4D, L"NumPad6"},
    {0x4E, L"Add"},
    {0x4F, L"NumPad1"},
    {0x50, L"NumPad2"},
    {0x51, L"NumPad3"}, // 80
    {0x52, L"NumPad0"},
    {0x53, L"Decimal"},
    {0x56, L"OEM_102"},
    {0x57, L"F11"},
    {0x58, L"F12"},
    {0x64, L"F13"},
    {0x65, L"F14"},
    {0x66, L"F15"}, // 88
    {0x70, L"Kana"},
    {0x73, L"ABNT_C1"},
    {0x79, L"Convert"},
    {0x7B, L"NoConvert"},
    {0x7D, L"Yen"},
    {0x7E, L"ABNT_C2"},
    {0x8D, L"NumPadEquals"},
    {0x90, L"PrevTrack"}, // 96
    {0x91, L"At"},
    {0x92, L"Colon"},
    {0x93, L"Underline"},
    {0x94, L"Kanji"},
    {0x95, L"Stop"},
    {0x96, L"Ax"},
    {0x97, L"Unlabeled"},
    {0x99, L"NextTrack"}, // 104
    {0x9C, L"NumPadEnter"},
    {0x9D, L"RightControl"},
    {0xA0, L"Mute"},
    {0xA1, L"Calculator"},
    {0xA2, L"PlayPause"},
    {0xA4, L"MediaStop"},
    {0xAE, L"VolumeDown"},
    {0xB0, L"VolumEU"}, // 112
    {0xB2, L"WebHome"},
    {0xB3, L"NumPadComma"},
    {0xB5, L"Divide"},
    {0xB7, L"Sysrq"},
    {0xB8, L"RightAlt"},
    {0xC5, L"Pause"},
    {0xC7, L"Home"},
    {0xC8, L"Up"}, // 120
    {0xC9, L"PageUp"},
    {0xCB, L"Left"},
    {0xCD, L"Right"},
    {0xCF, L"End"},
    {0xD0, L"Down"},
    {0xD1, L"PageDown"},
    {0xD2, L"Insert"},
    {0xD3, L"Delete"}, // 128
    {0xDB, L"LeftWindows"},
    {0xDC, L"RightWindows"},
    {0xDD, L"Apps"},
    {0xDE, L"Power"},
    {0xDF, L"Sleep"},
    {0xE3, L"Wake"},
    {0xE5, L"WebSearch"},
    {0xE6, L"WebFavorites"}, // 136
    {0xE7, L"WebRefresh"},
    {0xE8, L"WebStop"},
    {0xE9, L"WebForward"},
    {0xEA, L"WebBack"},
    {0xEB, L"MyComputer"},
    {0xEC, L"Mail"},
    {0xED, L"MediaSelect"},
};

bool IsValidKey(int key) { return key >= 0 && key < kKeyboardKeyCount; }

} // namespace

// Returns 0 for an invalid key, a code no listed key has. It would still index a real byte, so the
// methods below check the key before using it.
std::uint8_t ScanCodeOfKey(int key)
{
    return IsValidKey(key) ? kKeys[key].scanCode : 0;
}

const wchar_t* KeyName(int key)
{
    return IsValidKey(key) ? kKeys[key].name : nullptr;
}

OsDI8KeyboardDevice::~OsDI8KeyboardDevice()
{
    Close();
}

// The use state is tested first: a released keyboard reports released even while it is still
// acquired.
int OsDI8KeyboardDevice::GetState() const
{
    if (m_useState == kStateReleased)
        return kStateReleased;
    return m_acquired ? kStateInUse : kStateNotAvailable;
}

bool OsDI8KeyboardDevice::Open(dinput::DirectInput* directInput)
{
    // Reopening starts from nothing: the old device is let go and both buffers are zeroed.
    Close();
    // The window handle for the cooperative level comes from the initialised system, so Open fails
    // before Initialize has made DirectInput.
    OsInputSystem* system = OsInputSystem::GetInitializedInstance();
    if (directInput == nullptr || system == nullptr)
        return false;
    // The chain stops at the first failing step. DirectInput needs the data format before the
    // device can be acquired. Non-exclusive foreground access leaves the keys to other programs
    // too and loses the device when the window goes to the background.
    const bool configured = dinput::Succeeded(directInput->CreateDevice(dinput::kSysKeyboard, m_device)) && m_device
        && dinput::Succeeded(m_device->SetDataFormat(dinput::DataFormat::Keyboard))
        && dinput::Succeeded(m_device->SetCooperativeLevel(system->GetWindowHandle(),
                                                           dinput::kNonExclusive | dinput::kForeground))
        && dinput::Succeeded(m_device->SetDwordProperty(dinput::DwordProperty::AxisMode, dinput::kAxisModeAbsolute));
    if (!configured) {
        Close();
        return false;
    }
    // While another window is active this fails; Update acquires again.
    m_device->Acquire();
    // Set whatever Acquire returned, because Update does nothing while this is false and so could
    // never try again.
    m_acquired = true;
    return true;
}

void OsDI8KeyboardDevice::Close()
{
    if (m_device) {
        m_device->Unacquire();
        m_device.reset();
    }
    // Both buffers are cleared, so keys held on the old device cause no edges after reopening.
    std::memset(m_buffers, 0, sizeof m_buffers);
    m_current = 0;
    m_acquired = false;
}

void OsDI8KeyboardDevice::Update()
{
    // False after deactivation, when polling must wait for a window message to acquire the device
    // again.
    if (!m_acquired || !m_device)
        return;
    // The buffer of the last poll becomes the previous one; no copying.
    m_current ^= 1;
    std::uint8_t* current = m_buffers[m_current];
    dinput::Result result = m_device->GetDeviceState(dinput::kKeyboardStateSize, current);
    // The device was lost since the last poll, for instance through a focus change. It is acquired
    // and read once more, with no further retry.
    if (result == dinput::kNotAcquired || result == dinput::kInputLost) {
        m_device->Acquire();
        result = m_device->GetDeviceState(dinput::kKeyboardStateSize, current);
    }
    // A failed read counts as all keys up, so a held key shows as released instead of staying
    // down.
    if (!dinput::Succeeded(result))
        std::memset(current, 0, dinput::kKeyboardStateSize);
}

void OsDI8KeyboardDevice::ClearAll()
{
    // The previous buffer is left alone, so a key that was down at the poll before now reads as
    // released.
    std::memset(m_buffers[m_current], 0, dinput::kKeyboardStateSize);
}

void OsDI8KeyboardDevice::ClearKey(int key)
{
    if (IsValidKey(key))
        m_buffers[m_current][ScanCodeOfKey(key)] = 0;
}

bool OsDI8KeyboardDevice::IsDown(int key) const
{
    // DirectInput sets the high bit, 0x80, of a key's byte while the key is down.
    return IsValidKey(key) && (GetStateBuffer()[ScanCodeOfKey(key)] & 0x80) != 0;
}

bool OsDI8KeyboardDevice::IsPressed(int key) const
{
    // Space is key 56, scan code 0x39. If that byte goes 0x00, 0x80, 0x80, 0x00 over four polls,
    // the key is pressed at the second, merely down at the third and released at the fourth.
    return IsDown(key) && Previous()[ScanCodeOfKey(key)] == 0;
}

bool OsDI8KeyboardDevice::IsReleased(int key) const
{
    return IsValidKey(key) && GetStateBuffer()[ScanCodeOfKey(key)] == 0
        && (Previous()[ScanCodeOfKey(key)] & 0x80) != 0;
}

std::intptr_t OsDI8KeyboardDevice::OnWindowMessage(dinput::WindowHandle, std::uint32_t message,
                                                   std::uintptr_t first, std::intptr_t)
{
    // Messages that arrive before Open or after Close have no device to act on.
    if (!m_device)
        return 0;
    if (message == kMessageSize && first == kSizeRestored) {
        m_device->Acquire();
        m_acquired = true;
    } else if (message == kMessageActivateApp) {
        // This parameter is nonzero when the program is being activated and zero when it is being
        // deactivated.
        if (first != 0) {
            m_device->Acquire();
            m_acquired = true;
        } else {
            m_acquired = false;
            m_device->Unacquire();
            // Update no longer refreshes the buffers from here on, so keys held at this moment
            // would otherwise stay down until the program is active again.
            ClearAll();
        }
    }
    return 0;
}

} // namespace Ostra::InputSystem
