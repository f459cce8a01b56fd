#pragma once
// A scriptable device layer in DirectInput's shape: a keyboard and any number
// of pads whose state, foreground, plugging and failures the test sets. The
// input library takes it through OsInputSystem::SetDirectInputFactory.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/directinput.h"

namespace fakeinput {

namespace dinput = platform::dinput;

// Steps of opening a device that a test can make fail.
enum class Step { None, CreateDevice, DataFormat, CooperativeLevel, AxisMode, Capabilities, EnumObjects };

struct FakePad {
    dinput::Guid guid;
    dinput::DeviceCaps caps;
    dinput::JoystickState2 state{};
    bool plugged = true;
    Step failAt = Step::None;
    // What the device was told.
    bool formatIsJoystick2 = false;
    std::uint32_t cooperativeFlags = 0;
    dinput::WindowHandle cooperativeWindow = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>> ranges;  // per axis, once set
    int pollCalls = 0;
    int reads = 0;
    bool acquired = false;
};

// Everything the fake devices read and record; shared with the test.
struct FakeWorld {
    bool creationFails = false;
    dinput::Result enumerationResult = dinput::kOk;
    bool foreground = true;
    // Keyboard.
    std::array<std::uint8_t, 256> keys{};
    Step keyboardFailAt = Step::None;
    dinput::Result nextKeyboardReadFailure = dinput::kOk;  // one read fails with this
    std::uint32_t keyboardCooperativeFlags = 0;
    dinput::WindowHandle keyboardCooperativeWindow = 0;
    int keyboardReads = 0;
    int keyboardAcquires = 0;
    bool keyboardAcquired = false;
    dinput::Result nextPadReadFailure = dinput::kOk;
    std::vector<std::shared_ptr<FakePad>> pads;
    int directInputsMade = 0;

    // A pad with the given axes and buttons, not polled unless asked.
    std::shared_ptr<FakePad> AddPad(std::uint32_t axes = 6, std::uint32_t buttons = 12, bool polled = false);
    void PressScanCode(std::uint8_t scan, bool down) { keys[scan] = down ? 0x80 : 0; }
};

// Puts a factory for this world into the input library; the destructor puts
// the platform's back.
class FakeLayerScope {
public:
    explicit FakeLayerScope(std::shared_ptr<FakeWorld> world);
    ~FakeLayerScope();
    FakeLayerScope(const FakeLayerScope&) = delete;
    FakeLayerScope& operator=(const FakeLayerScope&) = delete;
};

} // namespace fakeinput
