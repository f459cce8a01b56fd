// The input library against the scriptable device layer: the input system's
// device list, gamepads, placeholders, axis binds, failed reads and the
// re-acquire path.
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "tests/launcher/input/inputlibraryfixture.h"

using namespace input_library_test;

namespace {

// ---- input system ----

TEST_F(InputLibraryTest, InitializeWithTheSameHandlesKeepsTheDevicesAnotherWindowDropsThem)
{
    OsInputSystem* system = Initialize();
    ASSERT_NE(system, nullptr);
    auto keyboard = system->CreateDevice(kDeviceKeyboard, 0);
    ASSERT_TRUE(keyboard);
    // Same instance handle and same window as before, so the call hands back the running system:
    // the keyboard stays listed and DirectInput is not made a second time.
    EXPECT_EQ(Initialize(), system);
    EXPECT_EQ(system->FindKeyboard(), keyboard);
    EXPECT_EQ(m_world->directInputsMade, 1);

    // A window the system has not seen makes the next call start over. The system object stays the
    // same, but it makes a new DirectInput and lists no devices.
    m_window = FreshWindow();
    EXPECT_EQ(Initialize(), system);
    EXPECT_EQ(m_world->directInputsMade, 2);
    EXPECT_EQ(system->FindKeyboard(), nullptr);
    auto again = system->CreateDevice(kDeviceKeyboard, 0);
    ASSERT_TRUE(again);
    // The test still holds the first keyboard through its shared pointer, so the new one cannot
    // land at the same address and the comparison is meaningful.
    EXPECT_NE(again, keyboard);
    EXPECT_EQ(m_world->keyboardCooperativeWindow, m_window);
}

TEST_F(InputLibraryTest, KeyboardOfAnyIndexIsTheOneKeyboardOtherKindsGiveNothing)
{
    OsInputSystem* system = Initialize();
    ASSERT_NE(system, nullptr);
    auto keyboard = system->CreateDevice(kDeviceKeyboard, 0);
    // Creating ignores the index for a keyboard, so index 5 gives the keyboard made for index 0.
    // Finding does not: the last check looks up index 5 and gets nothing.
    EXPECT_EQ(system->CreateDevice(kDeviceKeyboard, 5), keyboard);
    EXPECT_EQ(system->CreateDevice(2, 0), nullptr);
    EXPECT_EQ(system->CreateDevice(0, 0), nullptr);
    EXPECT_EQ(system->FindDevice(kDeviceKeyboard, 5), nullptr);
}

TEST_F(InputLibraryTest, ReleasedDevicesStayListedButAreNotPolled)
{
    OsInputSystem* system = Initialize();
    ASSERT_NE(system, nullptr);
    auto keyboard = system->CreateDevice(kDeviceKeyboard, 0);
    // Releasing only changes the device's state. The device stays in the list, which is why it can
    // still be found and later taken back into use.
    system->ReleaseDevice(keyboard);
    EXPECT_EQ(keyboard->GetState(), kStateReleased);
    EXPECT_EQ(system->FindKeyboard(), keyboard);
    // The count is taken here and compared as a difference, so reads made while the keyboard was
    // opened do not matter.
    const int reads = m_world->keyboardReads;
    system->UpdateAll();
    EXPECT_EQ(m_world->keyboardReads, reads);
    // Creating a released device again revives the listed object instead of opening a new one, and
    // the following update reads it exactly once.
    EXPECT_EQ(system->CreateDevice(kDeviceKeyboard, 0), keyboard);
    EXPECT_EQ(keyboard->GetState(), kStateInUse);
    system->UpdateAll();
    EXPECT_EQ(m_world->keyboardReads, reads + 1);
}

TEST_F(InputLibraryTest, NoDirectInputNoSystem)
{
    // This must be set before Initialize, since that is where DirectInput gets made.
    m_world->creationFails = true;
    EXPECT_EQ(Initialize(), nullptr);
    EXPECT_EQ(OsInputSystem::GetInitializedInstance(), nullptr);
    // GetInstance can be called even though nothing is initialised. Device creation then has to
    // answer null.
    EXPECT_EQ(OsInputSystem::GetInstance().CreateDevice(kDeviceKeyboard, 0), nullptr);
}

TEST_F(InputLibraryTest, FailedEnumerationFailsInitializeButKeepsDirectInput)
{
    // Only the search for devices fails here, not the making of DirectInput. Initialize reports
    // null, yet the instance counts as initialised and can still open a keyboard, so a null result
    // does not mean that no system exists.
    m_world->enumerationResult = dinput::kGeneric;
    EXPECT_EQ(Initialize(), nullptr);
    ASSERT_NE(OsInputSystem::GetInitializedInstance(), nullptr);
    EXPECT_TRUE(OsInputSystem::GetInstance().CreateDevice(kDeviceKeyboard, 0));
}

TEST_F(InputLibraryTest, PadThatCannotBeOpenedFailsInitialize)
{
    // The first pad opens normally and only the second is set to fail. One bad pad is enough to
    // fail the whole call, and it does so before anyone asks for a pad.
    m_world->AddPad();
    m_world->AddPad()->failAt = Step::Capabilities;
    EXPECT_EQ(Initialize(), nullptr);
}

// ---- gamepads ----

TEST_F(InputLibraryTest, NoPadAttachedGivesAPlaceholderThatIsNeverPolled)
{
    OsInputSystem* system = Initialize();
    ASSERT_NE(system, nullptr);
    auto device = system->CreateDevice(kDeviceGamePad, 0);
    auto pad = std::dynamic_pointer_cast<OsGamePadDevice>(device);
    ASSERT_TRUE(pad);
    EXPECT_TRUE(pad->IsPlaceholder());
    EXPECT_EQ(pad->GetState(), kStateReleased);
    EXPECT_EQ(pad->GetIndex(), 0);
    EXPECT_EQ(pad->GetKind(), kDeviceGamePad);
    EXPECT_EQ(pad->GetKeyCount(), 0);
    EXPECT_EQ(pad->GetAxisCount(), 0);
    EXPECT_EQ(pad->GetPov(), dinput::kPovCentred);
    // The codes cover both ranges a pad answers for: buttons from 0 up to 127, and axis binds from
    // 128 to 133. With a key count of 0 the queries must still return false for each of them.
    for (int code : {0, 1, 127, 128, 133}) {
        EXPECT_FALSE(pad->IsDown(code));
        EXPECT_FALSE(pad->IsPressed(code));
        EXPECT_FALSE(pad->IsReleased(code));
    }
    EXPECT_EQ(system->FindGamePad(0), device);
}

TEST_F(InputLibraryTest, AskingForPadTwoWithOnePadAddsPlaceholdersOneAndTwo)
{
    m_world->AddPad();
    OsInputSystem* system = Initialize();
    ASSERT_NE(system, nullptr);
    // The enumerated count covers attached pads. It is read before the placeholders are added.
    EXPECT_EQ(GamePadManager().GetEnumeratedCount(), 1);
    // Index 2 is two past the only real pad. The gap is filled as well, so that each pad's index
    // matches its place: 0 is the real pad, 1 and 2 are placeholders.
    auto pad2 = std::dynamic_pointer_cast<OsGamePadDevice>(system->CreateDevice(kDeviceGamePad, 2));
    ASSERT_TRUE(pad2);
    EXPECT_TRUE(pad2->IsPlaceholder());
    EXPECT_EQ(pad2->GetIndex(), 2);
    auto pad1 = GamePadManager().GetPad(1);
    ASSERT_TRUE(pad1);
    EXPECT_TRUE(pad1->IsPlaceholder());
    EXPECT_EQ(pad1->GetIndex(), 1);
    auto pad0 = GamePadManager().GetPad(0);
    ASSERT_TRUE(pad0);
    EXPECT_FALSE(pad0->IsPlaceholder());
    EXPECT_EQ(GamePadManager().GetPad(-1), nullptr);
}

TEST_F(InputLibraryTest, ReinitialisingAfterUnpluggingTheOnlyPadGivesAPlaceholder)
{
    auto fake = m_world->AddPad();
    auto first = OpenPad();
    ASSERT_TRUE(first);
    fake->plugged = false;
    // The new window is what forces a fresh search for pads. With the old handles Initialize would
    // keep the devices it has, and the pad opened above would be handed out again.
    m_window = FreshWindow();
    OsInputSystem* system = Initialize();
    ASSERT_NE(system, nullptr);
    auto pad = std::dynamic_pointer_cast<OsGamePadDevice>(system->CreateDevice(kDeviceGamePad, 0));
    ASSERT_TRUE(pad);
    EXPECT_TRUE(pad->IsPlaceholder());
}

TEST_F(InputLibraryTest, PadOpensWithTheExtendedFormatFullAxisRangesInTheForeground)
{
    // Four axes and ten buttons, which the counts further down must report back.
    auto fake = m_world->AddPad(4, 10, true);
    auto pad = OpenPad();
    ASSERT_TRUE(pad);
    EXPECT_TRUE(fake->formatIsJoystick2);
    EXPECT_EQ(fake->cooperativeFlags, dinput::kNonExclusive | dinput::kForeground);
    EXPECT_EQ(fake->cooperativeWindow, m_window);
    // One range is set for each of the four axes. The full signed 16-bit span is what
    // NormalizeAxis is built on: its ends map to -1 and 1.
    ASSERT_EQ(fake->ranges.size(), 4u);
    for (const auto& range : fake->ranges)
        EXPECT_EQ(range, std::make_pair(-32768, 32767));
    EXPECT_EQ(pad->GetState(), kStateInUse);
    EXPECT_EQ(pad->GetKeyCount(), 10);
    EXPECT_EQ(pad->GetAxisCount(), 4);
    EXPECT_EQ(pad->GetPovCount(), 1);
    EXPECT_FALSE(pad->IsExclusive());
    // Opening may already have polled, so only the difference made by one UpdateAll is checked.
    const int polls = fake->pollCalls;
    OsInputSystem::GetInstance().UpdateAll();
    EXPECT_EQ(fake->pollCalls, polls + 1);  // a polled device is polled before each read
}

TEST_F(InputLibraryTest, PadButtonsHaveEdgesAndThePovIsReported)
{
    auto fake = m_world->AddPad();
    auto pad = OpenPad();
    ASSERT_TRUE(pad);
    // DirectInput marks a pressed button with the high bit, 0x80. The hat below is given in
    // hundredths of a degree, so 9000 is 90 degrees, to the right.
    fake->state.rgbButtons[3] = 0x80;
    fake->state.rgdwPOV[0] = 9000;
    pad->Update();
    EXPECT_TRUE(pad->IsPressed(3));
    EXPECT_EQ(pad->GetPov(), 9000u);
    EXPECT_TRUE(pad->IsReadOk());
    // Nothing changed since the last poll, so the press edge is over while the button still counts
    // as down. Edges compare the current poll with the one before.
    pad->Update();
    EXPECT_FALSE(pad->IsPressed(3));
    EXPECT_TRUE(pad->IsDown(3));
    fake->state.rgbButtons[3] = 0;
    pad->Update();
    EXPECT_TRUE(pad->IsReleased(3));
    // ClearAll ends the release edge at once, without needing another poll.
    pad->ClearAll();
    EXPECT_FALSE(pad->IsReleased(3));
}

// One raw axis reading and the value NormalizeAxis must give for it.
struct AxisCase {
    std::int32_t raw;
    float normalized;
};

class AxisNormalizationTest : public ::testing::TestWithParam<AxisCase> {};

TEST_P(AxisNormalizationTest, RawValueNormalizes)
{
    EXPECT_FLOAT_EQ(NormalizeAxis(GetParam().raw), GetParam().normalized);
}

// The dead zone runs from -8192 to 8192 inclusive, and what lies beyond is stretched to reach 1 or
// -1. The positive side has 32767 - 8192 = 24575 steps, the negative side 32768 - 8192 = 24576,
// hence the two divisors. For example 20480 gives (20480 - 8192) / 24575, just over one half.
INSTANTIATE_TEST_SUITE_P(DeadZoneAndEnds, AxisNormalizationTest, ::testing::Values(
    AxisCase{0, 0.0f}, AxisCase{8192, 0.0f}, AxisCase{-8192, 0.0f}, AxisCase{8193, 1.0f / 24575.0f},
    AxisCase{-8193, -1.0f / 24576.0f}, AxisCase{32767, 1.0f}, AxisCase{-32768, -1.0f},
    AxisCase{20480, 12288.0f / 24575.0f}));

TEST_F(InputLibraryTest, PadAxesNormalizeTheCurrentState)
{
    auto fake = m_world->AddPad();
    auto pad = OpenPad();
    ASSERT_TRUE(pad);
    // The six axes get different kinds of value so that mixed-up axes show: both ends, the edge of
    // the dead zone, and one step past it on either side.
    fake->state.lX = 32767;
    fake->state.lY = -32768;
    fake->state.lZ = 8192;
    fake->state.lRx = 8193;
    fake->state.lRy = -8193;
    fake->state.lRz = -32768;
    pad->Update();
    EXPECT_FLOAT_EQ(pad->GetAxisX(), 1.0f);
    EXPECT_FLOAT_EQ(pad->GetAxisY(), -1.0f);
    EXPECT_FLOAT_EQ(pad->GetAxisZ(), 0.0f);
    // One step past the dead zone is 1/24575, about 0.0000407, which lies within the tolerance.
    // The negative counterpart is only checked for its sign.
    EXPECT_NEAR(pad->GetAxisRx(), 0.00004f, 0.000001f);
    EXPECT_LT(pad->GetAxisRy(), 0.0f);
    EXPECT_FLOAT_EQ(pad->GetAxisRz(), -1.0f);
}

TEST_F(InputLibraryTest, StickUpPastTheDeadZoneHoldsTheYMinusBind)
{
    auto fake = m_world->AddPad();
    auto pad = OpenPad();
    ASSERT_TRUE(pad);
    // Six bind inputs make room for the codes 128 to 133, after the range kept for buttons.
    pad->ReserveBindInputs(6);
    pad->AddKeyBind(std::make_shared<OsYAxisMinusBind>(128));
    pad->AddKeyBind(std::make_shared<OsXAxisPlusBind>(129));
    fake->state.lY = -8192;  // at the edge of the dead zone: not yet
    pad->Update();
    EXPECT_FALSE(pad->IsDown(128));
    // This normalizes to (-20000 + 8192) / 24576, about -0.48, which is below zero and so
    // activates the minus bind. The X axis stays centred, so code 129 must stay up.
    fake->state.lY = -20000;
    pad->Update();
    EXPECT_TRUE(pad->IsDown(128));
    EXPECT_TRUE(pad->IsPressed(128));
    EXPECT_FALSE(pad->IsDown(129));
    pad->Update();
    EXPECT_TRUE(pad->IsDown(128));
    EXPECT_FALSE(pad->IsPressed(128));
    // A centred stick lets go of the bind, so the code shows a release edge just as a button
    // would.
    fake->state.lY = 0;
    pad->Update();
    EXPECT_TRUE(pad->IsReleased(128));
}

TEST(AxisBinds, EachDirectionFollowsItsAxisAndThreshold)
{
    // A bind, the axes it is shown, and whether it should count as held.
    struct Case {
        std::shared_ptr<IOstraGamePadKeyBind> bind;
        float x, y, z;
        bool active;
    };
    // Binds read the axes of the pad they are given; a tiny pad of fixed
    // axes stands in.
    class FixedAxes : public OsNullGamePadDevice {
    public:
        // The null pad supplies the rest of the interface. Only the three axes that the binds
        // under test read are overridden.
        FixedAxes(float x, float y, float z) : OsNullGamePadDevice(0), m_x(x), m_y(y), m_z(z) {}
        float GetAxisX() const override { return m_x; }
        float GetAxisY() const override { return m_y; }
        float GetAxisZ() const override { return m_z; }
    private:
        float m_x, m_y, m_z;
    };
    // Without a second argument a bind turns on as soon as its axis leaves zero in its direction;
    // zero itself is not enough. A threshold carries the sign of the direction: with 0.5 the plus
    // bind ignores 0.4 and takes 0.6, and with -0.5 the minus bind ignores -0.4. The row with X
    // and Z at 0.9 shows that a Y bind looks at Y alone.
    const Case cases[] = {
        {std::make_shared<OsXAxisMinusBind>(131), -0.5f, 0, 0, true},
        {std::make_shared<OsXAxisMinusBind>(131), 0.5f, 0, 0, false},
        {std::make_shared<OsXAxisPlusBind>(129), 0.5f, 0, 0, true},
        {std::make_shared<OsXAxisPlusBind>(129), 0.0f, 0, 0, false},
        {std::make_shared<OsYAxisMinusBind>(128), 0, -0.1f, 0, true},
        {std::make_shared<OsYAxisPlusBind>(130), 0, 0.1f, 0, true},
        {std::make_shared<OsYAxisPlusBind>(130), 0.9f, 0, 0.9f, false},
        {std::make_shared<OsZAxisMinusBind>(132), 0, 0, -1.0f, true},
        {std::make_shared<OsZAxisPlusBind>(133), 0, 0, 1.0f, true},
        {std::make_shared<OsZAxisPlusBind>(133), 0, 0, -1.0f, false},
        {std::make_shared<OsYAxisPlusBind>(130, 0.5f), 0, 0.4f, 0, false},
        {std::make_shared<OsYAxisPlusBind>(130, 0.5f), 0, 0.6f, 0, true},
        {std::make_shared<OsYAxisMinusBind>(128, -0.5f), 0, -0.4f, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.bind->IsActive(FixedAxes(c.x, c.y, c.z)), c.active)
            << c.bind->GetCode() << " at " << c.x << "," << c.y << "," << c.z;
}

TEST_F(InputLibraryTest, BindCodesThePadCannotHoldAreRefused)
{
    // Six axes and four buttons, so the valid button codes are 0 to 3.
    m_world->AddPad(6, 4);
    auto pad = OpenPad();
    ASSERT_TRUE(pad);
    pad->ReserveBindInputs(6);
    EXPECT_EQ(pad->GetBindInputCount(), 6);
    struct Case {
        int code;
        bool accepted;
    };
    // Each accepted code sits next to a refused one. Code 3 is the last button and 4 is one too
    // many; 127 is just below the bind range, which runs from 128 to 128 + 6 - 1 = 133; 134 and -1
    // lie outside everything.
    const Case cases[] = {{3, true}, {4, false}, {127, false}, {128, true}, {133, true}, {134, false}, {-1, false}};
    for (const Case& c : cases) {
        pad->ClearKeyBinds();
        auto bind = std::make_shared<OsYAxisMinusBind>(c.code);
        pad->AddKeyBind(bind);
        // An added bind shows on its code at the next poll.
        m_world->pads[0]->state.lY = -32768;
        pad->Update();
        // IsDown is also asked about codes the pad does not have, such as 134 and -1, and has to
        // answer false for them.
        EXPECT_EQ(pad->IsDown(c.code), c.accepted) << c.code;
        pad->RemoveKeyBind(bind);
        // Clean up for the next case: the first poll brings the code up, the second lets its
        // release edge pass.
        m_world->pads[0]->state.lY = 0;
        pad->Update();
        pad->Update();
    }
    pad->AddKeyBind(nullptr);  // ignored
    pad->Update();
}

TEST_F(InputLibraryTest, RemovingABindStopsIt)
{
    auto fake = m_world->AddPad();
    auto pad = OpenPad();
    ASSERT_TRUE(pad);
    // One input is enough here, since only code 128 is used.
    pad->ReserveBindInputs(1);
    auto bind = std::make_shared<OsYAxisMinusBind>(128);
    pad->AddKeyBind(bind);
    pad->RemoveKeyBind(bind);
    // A full push that would hold code 128 if the bind were still attached.
    fake->state.lY = -32768;
    pad->Update();
    EXPECT_FALSE(pad->IsDown(128));
}

TEST_F(InputLibraryTest, UnpluggedPadReadsAllReleasedCentredAndRecovers)
{
    auto fake = m_world->AddPad();
    auto pad = OpenPad();
    ASSERT_TRUE(pad);
    // A button, an axis and the hat are all set, since a failed read must reset each kind of
    // state.
    fake->state.rgbButtons[0] = 0x80;
    fake->state.lX = 32767;
    fake->state.rgdwPOV[0] = 18000;
    pad->Update();
    ASSERT_TRUE(pad->IsDown(0));

    // The scripted state is left as it is, so the neutral values checked below come from the
    // device clearing itself.
    fake->plugged = false;
    pad->Update();
    EXPECT_FALSE(pad->IsReadOk());
    // The button was down in the last good poll, so losing the pad looks like letting go of it.
    EXPECT_TRUE(pad->IsReleased(0));
    EXPECT_FLOAT_EQ(pad->GetAxisX(), 0.0f);
    EXPECT_EQ(pad->GetPov(), dinput::kPovCentred);

    // The button is still held in the scripted state. The poll before saw it up, so it comes back
    // as a new press.
    fake->plugged = true;
    pad->Update();
    EXPECT_TRUE(pad->IsReadOk());
    EXPECT_TRUE(pad->IsPressed(0));
}

TEST_F(InputLibraryTest, AnyFailedPadReadCountsAsNoInput)
{
    auto fake = m_world->AddPad();
    auto pad = OpenPad();
    ASSERT_TRUE(pad);
    fake->state.rgbButtons[1] = 0x80;
    // Two polls, so that the press edge is over and the button is plainly held when the read
    // fails.
    pad->Update();
    pad->Update();
    m_world->nextPadReadFailure = dinput::kGeneric;
    pad->Update();
    EXPECT_FALSE(pad->IsDown(1));
    EXPECT_FALSE(pad->IsReadOk());
}

TEST_F(InputLibraryTest, PadOutOfTheForegroundReadsNothingAndIsBackAfter)
{
    auto fake = m_world->AddPad();
    auto pad = OpenPad();
    ASSERT_TRUE(pad);
    fake->state.rgbButtons[2] = 0x80;
    // Both settings are needed. The pad has to lose its acquisition, and without the foreground it
    // cannot get it back; with the foreground, the next update would acquire it again at once.
    m_world->foreground = false;
    fake->acquired = false;
    pad->Update();
    EXPECT_FALSE(pad->IsDown(2));
    // Nothing but the foreground is restored by hand. The update itself acquires the pad again and
    // reads the held button as a new press.
    m_world->foreground = true;
    pad->Update();
    EXPECT_TRUE(pad->IsPressed(2));
}

TEST_F(InputLibraryTest, ReleasedPadIsNotPolledPlaceholdersAreLeftAlone)
{
    auto fake = m_world->AddPad();
    OsInputSystem* system = Initialize();
    ASSERT_NE(system, nullptr);
    auto pad = system->CreateDevice(kDeviceGamePad, 0);
    // Only one pad is attached, so index 1 is a placeholder. It is already in the released state,
    // and releasing it must leave it so.
    auto placeholder = system->CreateDevice(kDeviceGamePad, 1);
    system->ReleaseDevice(pad);
    system->ReleaseDevice(placeholder);
    EXPECT_EQ(pad->GetState(), kStateReleased);
    EXPECT_EQ(placeholder->GetState(), kStateReleased);
    const int reads = fake->reads;
    system->UpdateAll();
    EXPECT_EQ(fake->reads, reads);
    // As with the keyboard, creating a released pad again gives the same object, back in use.
    EXPECT_EQ(system->CreateDevice(kDeviceGamePad, 0), pad);
    EXPECT_EQ(pad->GetState(), kStateInUse);
}

TEST_F(InputLibraryTest, PadNotAcquiredZeroesItsStateWithoutReading)
{
    auto fake = m_world->AddPad();
    auto pad = OpenPad();
    ASSERT_TRUE(pad);
    fake->state.rgbButtons[0] = 0x80;
    pad->Update();
    // Message 28 with a first parameter of 0 drops the pad, and with 1 takes it back. Both act
    // immediately, without waiting for an update.
    pad->OnWindowMessage(m_window, 28, 0, 0);
    EXPECT_FALSE(pad->IsAcquired());
    EXPECT_EQ(pad->GetState(), kStateNotAvailable);
    const int reads = fake->reads;
    pad->Update();
    EXPECT_EQ(fake->reads, reads);
    EXPECT_FALSE(pad->IsDown(0));
    // No read was tried, so none failed. This differs from an unplugged pad, where the state is
    // also empty but IsReadOk is false.
    EXPECT_TRUE(pad->IsReadOk());
    pad->OnWindowMessage(m_window, 28, 1, 0);
    EXPECT_TRUE(pad->IsAcquired());
}

} // namespace
