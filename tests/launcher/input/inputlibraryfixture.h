#pragma once
// The fixture the input library tests share: a scriptable device layer of
// their own and a fresh window for every test.

#include <memory>

#include <gtest/gtest.h>

#include "launcher/input/osgamepaddevice.h"
#include "launcher/input/osgamepadmanager.h"
#include "launcher/input/osinputsystem.h"
#include "launcher/input/oskeyboarddevice.h"
#include "tests/launcher/input/fakedirectinput.h"

namespace input_library_test {

using namespace Ostra::InputSystem;
using fakeinput::FakeLayerScope;
using fakeinput::FakeWorld;
using fakeinput::Step;
namespace dinput = platform::dinput;

constexpr int kKeyS = 30;       // scan code 0x1F
constexpr int kKeyZ = 43;       // scan code 0x2C
constexpr int kKeyUp = 120;     // scan code 0xC8

// Every test binds the single system to a window of its own, so no test sees
// another's devices.
inline dinput::WindowHandle FreshWindow()
{
    static dinput::WindowHandle next = 0x4000;
    return ++next;
}

class InputLibraryTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeWorld> m_world = std::make_shared<FakeWorld>();
    FakeLayerScope m_scope{m_world};
    dinput::WindowHandle m_window = FreshWindow();

    OsInputSystem* Initialize() { return OsInputSystem::Initialize(nullptr, m_window); }

    std::shared_ptr<OsDI8KeyboardDevice> OpenKeyboard()
    {
        OsInputSystem* system = Initialize();
        if (!system)
            return nullptr;
        return std::dynamic_pointer_cast<OsDI8KeyboardDevice>(system->CreateDevice(kDeviceKeyboard, 0));
    }

    std::shared_ptr<OsDI8GamePadDevice> OpenPad(int index = 0)
    {
        OsInputSystem* system = Initialize();
        if (!system)
            return nullptr;
        return std::dynamic_pointer_cast<OsDI8GamePadDevice>(system->CreateDevice(kDeviceGamePad, index));
    }

    void Press(int key, bool down) { m_world->PressScanCode(ScanCodeOfKey(key), down); }
};

} // namespace input_library_test
