// Gamepads for real: SDL's virtual joysticks through the platform's device
// layer and the input library, on a private Xvfb whose focus our window has.
#include <memory>

#include <SDL2/SDL.h>

#include <gtest/gtest.h>

#include "launcher/input/osgamepaddevice.h"
#include "launcher/input/osgamepadmanager.h"
#include "platform/directinput.h"
#include "tests/launcher/input/inputdisplayfixture.h"
#include "tests/launcher/input/virtualpad.h"

using namespace Ostra::InputSystem;
namespace dinput = platform::dinput;

namespace {

int CountGameControllers()
{
    std::unique_ptr<dinput::DirectInput> directInput;
    if (!dinput::Succeeded(dinput::CreateDirectInput8(nullptr, dinput::kDirectInputVersion, directInput)))
        return -1;
    int count = 0;
    const dinput::Result result = directInput->EnumDevices(
        dinput::kDeviceClassGameController, [&count](const dinput::DeviceInstance&) { return ++count, true; },
        dinput::kEnumAttachedOnly);
    return dinput::Succeeded(result) ? count : -1;
}

class SdlGamePadTest : public RealInputTest {
protected:
    void SetUp() override
    {
        RealInputTest::SetUp();
        if (HasFatalFailure())
            return;
        if (VirtualPad::AttachedCount() != 0)
            GTEST_SKIP() << "a game controller is attached to this machine";
    }

    // Gamepad 0 with the page's six axis binds.
    std::shared_ptr<OsDI8GamePadDevice> OpenPadZero()
    {
        OsInputSystem* system = Initialize();
        if (!system)
            return nullptr;
        auto pad = std::dynamic_pointer_cast<OsDI8GamePadDevice>(system->CreateDevice(kDeviceGamePad, 0));
        if (pad && pad->GetBindInputCount() == 0) {
            pad->ReserveBindInputs(6);
            pad->AddKeyBind(std::make_shared<OsYAxisMinusBind>(128));
            pad->AddKeyBind(std::make_shared<OsXAxisPlusBind>(129));
        }
        return pad;
    }
};

TEST_F(SdlGamePadTest, EnumerationFindsZeroOneAndTwoPads)
{
    EXPECT_EQ(CountGameControllers(), 0);
    {
        VirtualPad first;
        ASSERT_TRUE(first.IsPlugged());
        EXPECT_EQ(CountGameControllers(), 1);
        VirtualPad second;
        ASSERT_TRUE(second.IsPlugged());
        EXPECT_EQ(CountGameControllers(), 2);
        first.Unplug();
        EXPECT_EQ(CountGameControllers(), 1);
    }
    EXPECT_EQ(CountGameControllers(), 0);
}

TEST_F(SdlGamePadTest, PadReportsItsCapabilitiesAndButtons)
{
    VirtualPad virtualPad;
    ASSERT_TRUE(virtualPad.IsPlugged());
    auto pad = OpenPadZero();
    ASSERT_TRUE(pad);
    EXPECT_FALSE(pad->IsPlaceholder());
    EXPECT_EQ(pad->GetState(), kStateInUse);
    EXPECT_EQ(pad->GetKeyCount(), VirtualPad::kButtons);
    EXPECT_EQ(pad->GetAxisCount(), VirtualPad::kAxes);
    EXPECT_EQ(pad->GetPovCount(), VirtualPad::kHats);

    virtualPad.SetButton(2, true);
    pad->Update();
    EXPECT_TRUE(pad->IsPressed(2));
    pad->Update();
    EXPECT_TRUE(pad->IsDown(2));
    EXPECT_FALSE(pad->IsPressed(2));
    virtualPad.SetButton(2, false);
    virtualPad.SetButton(11, true);
    pad->Update();
    EXPECT_TRUE(pad->IsReleased(2));
    EXPECT_TRUE(pad->IsPressed(11));
}

TEST_F(SdlGamePadTest, AxesNormalizeAndBindOnlyPastTheDeadZone)
{
    VirtualPad virtualPad;
    ASSERT_TRUE(virtualPad.IsPlugged());
    auto pad = OpenPadZero();
    ASSERT_TRUE(pad);
    virtualPad.SetAxis(1, -8000);  // inside the dead zone
    pad->Update();
    EXPECT_FLOAT_EQ(pad->GetAxisY(), 0.0f);
    EXPECT_FALSE(pad->IsDown(128));

    virtualPad.SetAxis(1, -32768);
    virtualPad.SetAxis(0, 32767);
    virtualPad.SetAxis(5, -32768);
    pad->Update();
    EXPECT_FLOAT_EQ(pad->GetAxisY(), -1.0f);
    EXPECT_FLOAT_EQ(pad->GetAxisX(), 1.0f);
    EXPECT_FLOAT_EQ(pad->GetAxisRz(), -1.0f);
    EXPECT_EQ(pad->GetCurrentState().lY, -32768);
    EXPECT_TRUE(pad->IsPressed(128));
    EXPECT_TRUE(pad->IsPressed(129));
}

TEST_F(SdlGamePadTest, HatReadsAsPointOfViewInHundredthsOfDegrees)
{
    VirtualPad virtualPad;
    ASSERT_TRUE(virtualPad.IsPlugged());
    auto pad = OpenPadZero();
    ASSERT_TRUE(pad);
    struct Case {
        Uint8 hat;
        std::uint32_t pov;
    };
    const Case cases[] = {{SDL_HAT_CENTERED, dinput::kPovCentred}, {SDL_HAT_UP, 0}, {SDL_HAT_RIGHTUP, 4500},
                          {SDL_HAT_RIGHT, 9000}, {SDL_HAT_RIGHTDOWN, 13500}, {SDL_HAT_DOWN, 18000},
                          {SDL_HAT_LEFTDOWN, 22500}, {SDL_HAT_LEFT, 27000}, {SDL_HAT_LEFTUP, 31500}};
    for (const Case& c : cases) {
        virtualPad.SetHat(c.hat);
        pad->Update();
        EXPECT_EQ(pad->GetPov(), c.pov) << int(c.hat);
    }
    EXPECT_EQ(pad->GetCurrentState().rgdwPOV[1], dinput::kPovCentred);
}

TEST_F(SdlGamePadTest, UnpluggingWhilePolledReadsAllReleasedAndCentred)
{
    VirtualPad virtualPad;
    ASSERT_TRUE(virtualPad.IsPlugged());
    auto pad = OpenPadZero();
    ASSERT_TRUE(pad);
    virtualPad.SetButton(0, true);
    virtualPad.SetAxis(1, -32768);
    virtualPad.SetHat(SDL_HAT_UP);
    pad->Update();
    ASSERT_TRUE(pad->IsDown(0));
    ASSERT_TRUE(pad->IsDown(128));

    virtualPad.Unplug();
    for (int poll = 0; poll < 3; ++poll) {
        pad->Update();
        EXPECT_FALSE(pad->IsReadOk());
        EXPECT_FALSE(pad->IsDown(0));
        EXPECT_FALSE(pad->IsDown(128));
        EXPECT_FLOAT_EQ(pad->GetAxisY(), 0.0f);
        EXPECT_EQ(pad->GetPov(), dinput::kPovCentred);
        if (poll == 0) {
            EXPECT_TRUE(pad->IsReleased(0));
            EXPECT_TRUE(pad->IsReleased(128));
        }
    }
}

TEST_F(SdlGamePadTest, PadReadsNothingWhileAnotherWindowIsActive)
{
    VirtualPad virtualPad;
    ASSERT_TRUE(virtualPad.IsPlugged());
    auto pad = OpenPadZero();
    ASSERT_TRUE(pad);
    const std::uintptr_t other = m_x11.CreateWindow();
    ASSERT_TRUE(m_x11.Focus(other));
    virtualPad.SetButton(4, true);
    pad->Update();
    EXPECT_FALSE(pad->IsDown(4));
    ASSERT_TRUE(m_x11.Focus(m_window));
    pad->Update();
    EXPECT_TRUE(pad->IsPressed(4));
    m_x11.DestroyWindow(other);
}

TEST_F(SdlGamePadTest, SecondPadIsIndexOneAndAPlaceholderFollows)
{
    VirtualPad first;
    VirtualPad second;
    ASSERT_TRUE(first.IsPlugged() && second.IsPlugged());
    OsInputSystem* system = Initialize();
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(GamePadManager().GetEnumeratedCount(), 2);
    auto padOne = std::dynamic_pointer_cast<OsDI8GamePadDevice>(system->CreateDevice(kDeviceGamePad, 1));
    ASSERT_TRUE(padOne);
    EXPECT_EQ(padOne->GetIndex(), 1);
    second.SetButton(7, true);
    padOne->Update();
    EXPECT_TRUE(padOne->IsPressed(7));
    auto padTwo = std::dynamic_pointer_cast<OsGamePadDevice>(system->CreateDevice(kDeviceGamePad, 2));
    ASSERT_TRUE(padTwo);
    EXPECT_TRUE(padTwo->IsPlaceholder());
}

} // namespace
