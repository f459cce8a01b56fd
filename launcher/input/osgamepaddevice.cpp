/*
 * Reads one DirectInput game pad by polling and answers whether a code is down, was just pressed
 * or was just released. Open sets the device up; each Update on an acquired device swaps two state
 * buffers and fills the current one, so the other still holds the previous poll for the edge
 * tests. Key binds are evaluated after the read and mark bytes in the same code space as the
 * buttons. Window messages acquire and release the device as the application is activated or
 * deactivated.
 */
#include "launcher/input/osgamepaddevice.h"

#include <algorithm>
#include <cstring>

#include "launcher/input/osinputsystem.h"

namespace Ostra::InputSystem {

namespace dinput = platform::dinput;

namespace {

// The dead zone, and the widths beyond it up to each end of the range.
constexpr std::int32_t kDeadZone = 8192;
constexpr float kPlusSpan = 24575.0f;   // 32767 − 8192
constexpr float kMinusSpan = 24576.0f;  // 32768 − 8192
constexpr std::int32_t kAxisMin = -32768;
constexpr std::int32_t kAxisMax = 32767;

// Capability flags that call for Poll before each read.
constexpr std::uint32_t kNeedsPoll = dinput::kCapsPolledDevice | dinput::kCapsPolledDataFormat;

} // namespace

// Subtracting the dead zone first makes the result grow from 0 at its edge instead of jumping:
// 8192 gives 0, 20480 gives 12288 / 24575, about 0.5, and 32767 gives 1. There is no clamp; the
// range set in Open keeps the result within -1 to 1.
float NormalizeAxis(std::int32_t raw)
{
    if (raw >= -kDeadZone && raw <= kDeadZone)
        return 0.0f;
    if (raw > kDeadZone)
        return static_cast<float>(raw - kDeadZone) / kPlusSpan;
    return static_cast<float>(raw + kDeadZone) / kMinusSpan;
}

OsDI8GamePadDevice::OsDI8GamePadDevice(const dinput::Guid& instance, int index)
    : m_instance(instance), m_index(index)
{
    Close();
}

OsDI8GamePadDevice::~OsDI8GamePadDevice()
{
    Close();
}

int OsDI8GamePadDevice::GetState() const
{
    // A released device reports that state even if m_acquired is true.
    if (m_useState == kStateReleased)
        return kStateReleased;
    return m_acquired ? kStateInUse : kStateNotAvailable;
}

void OsDI8GamePadDevice::ResetState(dinput::JoystickState2& state)
{
    std::memset(&state, 0, sizeof state);
    // A hat value of 0 means north, so zeroing alone would not be a resting state.
    std::fill(std::begin(state.rgdwPOV), std::end(state.rgdwPOV), dinput::kPovCentred);
}

void OsDI8GamePadDevice::Close()
{
    if (m_device) {
        m_device->Unacquire();
        m_device.reset();
    }
    m_acquired = false;
    m_readOk = false;
    m_caps = dinput::DeviceCaps{};
    ResetState(m_states[0]);
    ResetState(m_states[1]);
    // Drops the slots themselves, so ReserveBindInputs is needed again after a Close; m_binds
    // keeps its entries.
    m_bindInputs[0].clear();
    m_bindInputs[1].clear();
    m_current = 0;
    m_exclusive = false;
    m_polled = false;
}

bool OsDI8GamePadDevice::Open(dinput::DirectInput* directInput)
{
    OsInputSystem* system = OsInputSystem::GetInitializedInstance();
    if (directInput == nullptr || system == nullptr)
        return false;
    if (!dinput::Succeeded(directInput->CreateDevice(m_instance, m_device)) || !m_device)
        return false;
    m_device->Unacquire();
    dinput::DeviceCaps caps;
    if (!dinput::Succeeded(m_device->GetCapabilities(caps)))
        return false;
    m_caps = caps;
    m_polled = (m_caps.flags & kNeedsPoll) != 0;
    m_exclusive = false;
    // DirectInput refuses these settings on an acquired device, so they come before Acquire.
    // Foreground access means the device can be held only while the window is in front.
    if (!dinput::Succeeded(m_device->SetDataFormat(dinput::DataFormat::Joystick2))
        || !dinput::Succeeded(m_device->SetCooperativeLevel(system->GetWindowHandle(),
                                                            dinput::kNonExclusive | dinput::kForeground))
        || !dinput::Succeeded(m_device->SetDwordProperty(dinput::DwordProperty::AxisMode, dinput::kAxisModeAbsolute)))
        return false;
    // Pads without a centring spring refuse this; that is fine.
    m_device->SetDwordProperty(dinput::DwordProperty::AutoCenter, dinput::kAutoCenterOff);
    dinput::Device* device = m_device.get();
    const dinput::Result enumerated = device->EnumObjects(
        [device](const dinput::ObjectInstance& axis) {
            // NormalizeAxis divides by spans derived from these limits, so the two must change
            // together.
            device->SetRangeProperty(axis.type, kAxisMin, kAxisMax);
            return true;
        },
        dinput::kObjectsAxes);
    if (!dinput::Succeeded(enumerated))
        return false;
    m_device->Acquire();
    // Set whatever Acquire returned: Update tries again at each poll and turns a refusal into an
    // empty read.
    m_acquired = true;
    return true;
}

void OsDI8GamePadDevice::SwapBuffers()
{
    m_current ^= 1;
}

void OsDI8GamePadDevice::FailRead()
{
    ResetState(m_states[m_current]);
    std::fill(m_bindInputs[m_current].begin(), m_bindInputs[m_current].end(), 0);
    m_readOk = false;
}

void OsDI8GamePadDevice::Update()
{
    if (!m_acquired || !m_device) {
        std::memset(&m_states[m_current], 0, sizeof m_states[m_current]);
        std::fill(m_bindInputs[m_current].begin(), m_bindInputs[m_current].end(), 0);
        m_readOk = true;
        return;
    }
    // Swapping comes first, so even a failed read lands in the new buffer and the last poll stays
    // intact in the other.
    SwapBuffers();
    const dinput::Result acquired = m_device->Acquire();
    // kNoEffect means the device was already acquired, the usual case from one poll to the next.
    if (acquired != dinput::kOk && acquired != dinput::kNoEffect) {
        FailRead();
        return;
    }
    m_readOk = true;
    if (m_polled)
        m_device->Poll();
    const dinput::Result read = m_device->GetDeviceState(sizeof(dinput::JoystickState2), &m_states[m_current]);
    // GetDeviceState does not fill these bytes, so they are cleared by hand before the binds raise
    // them.
    std::fill(m_bindInputs[m_current].begin(), m_bindInputs[m_current].end(), 0);
    // Any failed read leaves the state of two polls ago in this buffer:
    // treat it as no input, never as that old state.
    if (!dinput::Succeeded(read)) {
        FailRead();
        return;
    }
    // Runs after the read because IsActive is given this device and may query its current state. A
    // bind can also see bytes raised by binds added before it.
    for (const auto& bind : m_binds) {
        if (!bind->IsActive(*this))
            continue;
        if (std::uint8_t* byte = CodeByte(bind->GetCode(), m_current))
            *byte |= 0x80;
    }
}

// Codes below kButtonCapacity are buttons and the rest index the bind slots: kButtonCapacity + 2
// is slot 2. Negative codes and slots not reserved give null, which callers must test.
const std::uint8_t* OsDI8GamePadDevice::CodeByte(int code, int which) const
{
    if (code < 0)
        return nullptr;
    if (code < kButtonCapacity)
        return &m_states[which].rgbButtons[code];
    const std::size_t bindInput = static_cast<std::size_t>(code - kButtonCapacity);
    return bindInput < m_bindInputs[which].size() ? &m_bindInputs[which][bindInput] : nullptr;
}

std::uint8_t* OsDI8GamePadDevice::CodeByte(int code, int which)
{
    return const_cast<std::uint8_t*>(static_cast<const OsDI8GamePadDevice*>(this)->CodeByte(code, which));
}

void OsDI8GamePadDevice::ClearAll()
{
    // Both buffers are cleared so that a held button does not count as released, as it would if
    // only the current one went to 0.
    std::memset(&m_states[0], 0, sizeof m_states[0]);
    std::memset(&m_states[1], 0, sizeof m_states[1]);
}

void OsDI8GamePadDevice::ClearKey(int code)
{
    // Only the current poll is cleared: if the key is still held at the next Update, IsPressed is
    // true again.
    if (std::uint8_t* byte = CodeByte(code, m_current))
        *byte = 0;
}

bool OsDI8GamePadDevice::IsDown(int code) const
{
    const std::uint8_t* now = CodeByte(code, m_current);
    return now && (*now & 0x80) != 0;
}

bool OsDI8GamePadDevice::IsPressed(int code) const
{
    const std::uint8_t* before = CodeByte(code, m_current ^ 1);
    return IsDown(code) && before && (*before & 0x80) == 0;
}

bool OsDI8GamePadDevice::IsReleased(int code) const
{
    const std::uint8_t* now = CodeByte(code, m_current);
    const std::uint8_t* before = CodeByte(code, m_current ^ 1);
    // The current byte must be entirely 0, while the down test looks at the top bit alone.
    return now && before && *now == 0 && (*before & 0x80) != 0;
}

void OsDI8GamePadDevice::AddKeyBind(const std::shared_ptr<IOstraGamePadKeyBind>& bind)
{
    if (!bind)
        return;
    const int code = bind->GetCode();
    // A bind whose code does not fit is dropped silently, so slots must be reserved before binds
    // that use them are added.
    const bool fits = code < kButtonCapacity ? (code >= 0 && code < GetKeyCount())
                                             : (code - kButtonCapacity < GetBindInputCount());
    if (fits)
        m_binds.push_back(bind);
}

void OsDI8GamePadDevice::RemoveKeyBind(const std::shared_ptr<IOstraGamePadKeyBind>& bind)
{
    const auto found = std::find(m_binds.begin(), m_binds.end(), bind);
    if (found != m_binds.end())
        m_binds.erase(found);
}

void OsDI8GamePadDevice::ReserveBindInputs(int count)
{
    if (count <= 0)
        return;
    // Adds to the existing slots: 3 and then 2 give indexes 0 to 4. Both buffers grow alike so
    // that a code is valid in either.
    m_bindInputs[0].resize(m_bindInputs[0].size() + static_cast<std::size_t>(count), 0);
    m_bindInputs[1].resize(m_bindInputs[1].size() + static_cast<std::size_t>(count), 0);
}

std::intptr_t OsDI8GamePadDevice::OnWindowMessage(dinput::WindowHandle, std::uint32_t message,
                                                  std::uintptr_t first, std::intptr_t)
{
    if (!m_device)
        return 0;
    if (message == kMessageSize && first == kSizeRestored) {
        m_device->Acquire();
        m_acquired = true;
    } else if (message == kMessageActivateApp) {
        if (first != 0) {
            m_device->Acquire();
            m_acquired = true;
        } else {
            m_device->Unacquire();
            m_acquired = false;
            // Without this, buttons held while leaving the application would stay down.
            ClearAll();
        }
    }
    return 0;
}

} // namespace Ostra::InputSystem
