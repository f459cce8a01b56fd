// DirectInput 8 through the platform layer and the input library, against
// the system's dinput8.dll (Wine's in the test run): creation, the keyboard
// opened for a window and polled, game controller enumeration.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include <windows.h>

#include "launcher/input/osgamepaddevice.h"
#include "launcher/input/osgamepadmanager.h"
#include "launcher/input/osinputsystem.h"
#include "launcher/input/oskeyboarddevice.h"
#include "platform/directinput.h"

using namespace Ostra::InputSystem;
namespace dinput = platform::dinput;

namespace {

// A visible top-level window of this thread, active if the system lets it.
class TestWindow {
public:
    // The result of RegisterClassW is not checked: a second window in the same process finds the
    // class already registered, and CreateWindowExW then uses that one.
    TestWindow()
    {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"VeltraInputTestWindow";
        RegisterClassW(&windowClass);
        m_window = CreateWindowExW(0, windowClass.lpszClassName, L"input test", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                   10, 10, 200, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
        SetForegroundWindow(m_window);
        Pump();
    }
    ~TestWindow() { DestroyWindow(m_window); }
    // Handles what is waiting for any window of this thread and returns at once when the queue is
    // empty, so a polling loop can call it without blocking.
    static void Pump()
    {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    HWND Handle() const { return m_window; }
    dinput::WindowHandle Handle64() const { return reinterpret_cast<dinput::WindowHandle>(m_window); }

private:
    HWND m_window = nullptr;
};

// Uses EXPECT_EQ because ASSERT_EQ cannot be used in a function that returns a value. After a
// failure the pointer may be empty, so callers test it before use.
std::unique_ptr<dinput::DirectInput> Create()
{
    std::unique_ptr<dinput::DirectInput> directInput;
    EXPECT_EQ(dinput::CreateDirectInput8(GetModuleHandleW(nullptr), dinput::kDirectInputVersion, directInput),
              dinput::kOk);
    return directInput;
}

// A refused version has to give a negative result, the failure range of these codes, and leave the
// pointer empty.
TEST(DirectInputWin, CreatesVersion8AndRefusesOthers)
{
    EXPECT_EQ(dinput::ProgramModule(), static_cast<dinput::ModuleHandle>(GetModuleHandleW(nullptr)));
    EXPECT_TRUE(Create());
    std::unique_ptr<dinput::DirectInput> old;
    EXPECT_LT(dinput::CreateDirectInput8(GetModuleHandleW(nullptr), 0x0700, old), 0);
    EXPECT_FALSE(old);
}

// Follows the order DirectInput needs: data format and cooperative level first, then Acquire, and
// only then reading the state.
TEST(DirectInputWin, KeyboardOpensAsTheLibraryOpensItAndReadsAllUp)
{
    TestWindow window;
    auto directInput = Create();
    ASSERT_TRUE(directInput);
    std::unique_ptr<dinput::Device> keyboard;
    ASSERT_EQ(directInput->CreateDevice(dinput::kSysKeyboard, keyboard), dinput::kOk);
    ASSERT_TRUE(keyboard);
    EXPECT_EQ(keyboard->SetDataFormat(dinput::DataFormat::Keyboard), dinput::kOk);
    // Background access keeps the keyboard readable when the window is not in front, so the test
    // does not depend on getting the focus.
    EXPECT_EQ(keyboard->SetCooperativeLevel(window.Handle64(), dinput::kNonExclusive | dinput::kBackground), dinput::kOk);
    // Accepts any success code, since DirectInput may report success with a value other than kOk.
    EXPECT_TRUE(dinput::Succeeded(keyboard->SetDwordProperty(dinput::DwordProperty::AxisMode, dinput::kAxisModeAbsolute)));
    dinput::DeviceCaps caps;
    ASSERT_EQ(keyboard->GetCapabilities(caps), dinput::kOk);
    EXPECT_NE(caps.flags & dinput::kCapsAttached, 0u);
    EXPECT_GT(caps.buttons, 0u);
    ASSERT_TRUE(dinput::Succeeded(keyboard->Acquire()));
    // Acquiring a device that is already acquired is no failure, but it has its own code, which
    // differs from kOk.
    EXPECT_EQ(keyboard->Acquire(), dinput::kNoEffect);
    unsigned char state[256];
    // 0xEE has the bit 0x80 set, which means "key down". If the call reported success without
    // filling the buffer, the loop below would see every key as held.
    std::memset(state, 0xEE, sizeof state);
    ASSERT_EQ(keyboard->GetDeviceState(sizeof state, state), dinput::kOk);
    for (unsigned char byte : state)
        EXPECT_EQ(byte & 0x80, 0);
    EXPECT_EQ(keyboard->Unacquire(), dinput::kOk);
    // Reading after Unacquire must fail with this code instead of giving old state.
    EXPECT_EQ(keyboard->GetDeviceState(sizeof state, state), dinput::kNotAcquired);
}

// Expects a machine without a game controller; an attached one makes the count differ from 0.
TEST(DirectInputWin, GameControllerEnumerationWithNoneAttachedReportsNone)
{
    auto directInput = Create();
    ASSERT_TRUE(directInput);
    int count = 0;
    // The comma expression counts the device and then returns true, which asks for the next one.
    EXPECT_EQ(directInput->EnumDevices(
                  dinput::kDeviceClassGameController, [&count](const dinput::DeviceInstance&) { return ++count, true; },
                  dinput::kEnumAttachedOnly),
              dinput::kOk);
    EXPECT_EQ(count, 0);
    // The keyboard is among all devices.
    bool keyboardSeen = false;
    EXPECT_EQ(directInput->EnumDevices(
                  dinput::kDeviceClassAll,
                  [&keyboardSeen](const dinput::DeviceInstance& device) {
                      // Keeps an earlier match, so that devices listed after the keyboard do not
                      // reset it.
                      keyboardSeen = keyboardSeen || device.instance == dinput::kSysKeyboard;
                      return true;
                  },
                  dinput::kEnumAttachedOnly),
              dinput::kOk);
    EXPECT_TRUE(keyboardSeen);
}

// Goes through the whole input library: an idle keyboard shows no key down, and then a key sent
// with SendInput has to arrive after polling.
TEST(DirectInputWin, InputLibraryOpensTheKeyboardAndAPlaceholderPadAndPolls)
{
    TestWindow window;
    OsInputSystem* system = OsInputSystem::Initialize(dinput::ProgramModule(), window.Handle64());
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(GamePadManager().GetEnumeratedCount(), 0);
    // CreateDevice hands back a more general type; the cast gives an empty pointer if the device
    // is of another kind, which the next line catches.
    auto keyboard = std::dynamic_pointer_cast<OsDI8KeyboardDevice>(system->CreateDevice(kDeviceKeyboard, 0));
    ASSERT_TRUE(keyboard);
    // With no controller enumerated, asking for pad 0 still has to give a device, one that calls
    // itself a placeholder.
    auto pad = std::dynamic_pointer_cast<OsGamePadDevice>(system->CreateDevice(kDeviceGamePad, 0));
    ASSERT_TRUE(pad);
    EXPECT_TRUE(pad->IsPlaceholder());
    for (int poll = 0; poll < 3; ++poll) {
        TestWindow::Pump();
        system->UpdateAll();
    }
    for (int key = 0; key < kKeyboardKeyCount; ++key)
        EXPECT_FALSE(keyboard->IsDown(key)) << key;

    // A key typed into the system reaches the keyboard at its key number.
    INPUT press{};
    press.type = INPUT_KEYBOARD;
    press.ki.wScan = 0x1F;  // S
    press.ki.dwFlags = KEYEVENTF_SCANCODE;
    ASSERT_EQ(SendInput(1, &press, sizeof press), 1u);
    bool pressed = false;
    // The key may take a moment to arrive, so this polls up to 100 times with 10 ms pauses, about
    // a second, and stops at the first poll that shows the press.
    for (int poll = 0; poll < 100 && !pressed; ++poll) {
        TestWindow::Pump();
        Sleep(10);
        system->UpdateAll();
        // The library's key number is one below the scan code here: 0x1F is 31, and the key is
        // asked for as 30.
        pressed = keyboard->IsPressed(30);
    }
    EXPECT_TRUE(pressed);
    // Sends the release with the scan code flag still set, so the key does not stay down in the
    // system after the test.
    press.ki.dwFlags |= KEYEVENTF_KEYUP;
    SendInput(1, &press, sizeof press);
}

} // namespace
