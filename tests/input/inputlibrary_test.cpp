// The input library against the scriptable device layer: keyboard edges and
// key table, the input system's device list, gamepads, placeholders, axis
// binds, failed reads and the re-acquire path.
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "launcher/input/osgamepaddevice.h"
#include "launcher/input/osgamepadmanager.h"
#include "launcher/input/osinputsystem.h"
#include "launcher/input/oskeyboarddevice.h"
#include "tests/input/fakedirectinput.h"

using namespace Ostra::InputSystem;
using fakeinput::FakeLayerScope;
using fakeinput::FakeWorld;
using fakeinput::Step;
namespace dinput = platform::dinput;

namespace {

// Up to key 82 the scan code is the key number plus one: 30 gives 0x1F and 43 gives 0x2C. Key 120
// lies beyond the gaps in the table, so there the rule no longer holds.
constexpr int kKeyS = 30;       // scan code 0x1F
constexpr int kKeyZ = 43;       // scan code 0x2C
constexpr int kKeyUp = 120;     // scan code 0xC8

// Every test binds the single system to a window of its own, so no test sees
// another's devices.
dinput::WindowHandle FreshWindow()
{
    // Static, so the count goes on across tests. The first handle is 0x4001 and no value comes
    // twice in a run. These are plain numbers for the fake layer, not real windows.
    static dinput::WindowHandle next = 0x4000;
    return ++next;
}

// Gives each test its own fake world and window, while OsInputSystem remains a single object
// shared by all of them. Tests script m_world first and then call Initialize, OpenKeyboard or
// OpenPad, because pads are enumerated and failures strike during those calls.
class InputLibraryTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeWorld> m_world = std::make_shared<FakeWorld>();
    // Built from m_world, so it must stay declared after it. Members are destroyed in reverse
    // order, which ends the scope before the fixture lets go of the world.
    FakeLayerScope m_scope{m_world};
    dinput::WindowHandle m_window = FreshWindow();

    // Reads m_window on each call, so a test can store a fresh handle there and call again to
    // rebind the system.
    OsInputSystem* Initialize() { return OsInputSystem::Initialize(nullptr, m_window); }

    std::shared_ptr<OsDI8KeyboardDevice> OpenKeyboard()
    {
        OsInputSystem* system = Initialize();
        if (!system)
            return nullptr;
        // The cast gives null both for a null device and for one of another class, so callers need
        // just one check.
        return std::dynamic_pointer_cast<OsDI8KeyboardDevice>(system->CreateDevice(kDeviceKeyboard, 0));
    }

    // A pad must be added to m_world before this call to be found. Tests that expect a placeholder
    // call CreateDevice themselves, since they need the common pad type rather than this concrete
    // one.
    std::shared_ptr<OsDI8GamePadDevice> OpenPad(int index = 0)
    {
        OsInputSystem* system = Initialize();
        if (!system)
            return nullptr;
        return std::dynamic_pointer_cast<OsDI8GamePadDevice>(system->CreateDevice(kDeviceGamePad, index));
    }

    // Translates a key number to its scan code for the fake. Device objects notice the change at
    // their next Update.
    void Press(int key, bool down) { m_world->PressScanCode(ScanCodeOfKey(key), down); }
};

// ---- key table ----

struct KeyCase {
    // Index into the key table, from 0 to 143.
    int key;
    std::uint8_t scan;
    const wchar_t* name;
};

// No fixture state: the table lookups work without an input system.
class KeyTableTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyTableTest, NumberHasItsScanCodeAndName)
{
    EXPECT_EQ(ScanCodeOfKey(GetParam().key), GetParam().scan);
    ASSERT_NE(KeyName(GetParam().key), nullptr);
    EXPECT_STREQ(KeyName(GetParam().key), GetParam().name);
}

// Covers the ends of each run of consecutive scan codes and the keys standing alone. For example
// 105 and 106 are 0x9C and 0x9D, then 107 jumps to 0xA0. Together with the ascending check below,
// this pins the codes between the ends too.
INSTANTIATE_TEST_SUITE_P(RangeEnds, KeyTableTest, ::testing::Values(
    KeyCase{0, 0x01, L"Escape"}, KeyCase{82, 0x53, L"Decimal"}, KeyCase{83, 0x56, L"OEM_102"},
    KeyCase{85, 0x58, L"F12"}, KeyCase{86, 0x64, L"F13"}, KeyCase{88, 0x66, L"F15"}, KeyCase{89, 0x70, L"Kana"},
    KeyCase{90, 0x73, L"ABNT_C1"}, KeyCase{91, 0x79, L"Convert"}, KeyCase{92, 0x7B, L"NoConvert"},
    KeyCase{93, 0x7D, L"Yen"}, KeyCase{94, 0x7E, L"ABNT_C2"}, KeyCase{95, 0x8D, L"NumPadEquals"},
    KeyCase{96, 0x90, L"PrevTrack"}, KeyCase{100, 0x94, L"Kanji"}, KeyCase{103, 0x97, L"Unlabeled"},
    KeyCase{104, 0x99, L"NextTrack"}, KeyCase{105, 0x9C, L"NumPadEnter"}, KeyCase{106, 0x9D, L"RightControl"},
    KeyCase{107, 0xA0, L"Mute"}, KeyCase{109, 0xA2, L"PlayPause"}, KeyCase{110, 0xA4, L"MediaStop"},
    KeyCase{111, 0xAE, L"VolumeDown"}, KeyCase{112, 0xB0, L"VolumEU"}, KeyCase{113, 0xB2, L"WebHome"},
    KeyCase{114, 0xB3, L"NumPadComma"}, KeyCase{115, 0xB5, L"Divide"}, KeyCase{116, 0xB7, L"Sysrq"},
    KeyCase{117, 0xB8, L"RightAlt"}, KeyCase{118, 0xC5, L"Pause"}, KeyCase{119, 0xC7, L"Home"},
    KeyCase{120, 0xC8, L"Up"}, KeyCase{121, 0xC9, L"PageUp"}, KeyCase{122, 0xCB, L"Left"},
    KeyCase{123, 0xCD, L"Right"}, KeyCase{124, 0xCF, L"End"}, KeyCase{128, 0xD3, L"Delete"},
    KeyCase{129, 0xDB, L"LeftWindows"}, KeyCase{133, 0xDF, L"Sleep"}, KeyCase{134, 0xE3, L"Wake"},
    KeyCase{135, 0xE5, L"WebSearch"}, KeyCase{143, 0xED, L"MediaSelect"}, KeyCase{30, 0x1F, L"S"},
    KeyCase{43, 0x2C, L"Z"}));

TEST(KeyTable, ScanCodesAscendAndNumbersOutsideTheTableHaveNoName)
{
    // Strictly ascending, so duplicates fail as well as swapped entries.
    for (int key = 1; key < kKeyboardKeyCount; ++key)
        EXPECT_LT(ScanCodeOfKey(key - 1), ScanCodeOfKey(key)) << key;
    EXPECT_EQ(KeyName(144), nullptr);
    EXPECT_EQ(KeyName(200), nullptr);
    EXPECT_EQ(KeyName(-1), nullptr);
    // 0 stands for no scan code; the lowest one in the table is 0x01.
    EXPECT_EQ(ScanCodeOfKey(144), 0);
}

// ---- keyboard ----

TEST_F(InputLibraryTest, KeyboardOpensNonExclusiveInTheForegroundOfTheSystemsWindow)
{
    auto keyboard = OpenKeyboard();
    ASSERT_TRUE(keyboard);
    EXPECT_EQ(m_world->keyboardCooperativeWindow, m_window);
    // Non-exclusive together with foreground means other programs can use the keyboard too, and
    // input arrives while the window is in front.
    EXPECT_EQ(m_world->keyboardCooperativeFlags, dinput::kNonExclusive | dinput::kForeground);
    EXPECT_EQ(keyboard->GetKind(), kDeviceKeyboard);
    EXPECT_EQ(keyboard->GetIndex(), 0);
    EXPECT_EQ(keyboard->GetState(), kStateInUse);
    EXPECT_EQ(keyboard->GetKeyCount(), 144);
}

TEST_F(InputLibraryTest, HeldKeyIsPressedOnTheFirstPollOnlyAndReleasedOnTheFirstPollAfter)
{
    auto keyboard = OpenKeyboard();
    ASSERT_TRUE(keyboard);
    // The system was initialised inside OpenKeyboard, so the single instance can be fetched here.
    // Polling through UpdateAll also shows that the new keyboard is on its list.
    OsInputSystem& system = OsInputSystem::GetInstance();
    Press(kKeyUp, true);
    system.UpdateAll();
    EXPECT_TRUE(keyboard->IsPressed(kKeyUp));
    EXPECT_TRUE(keyboard->IsDown(kKeyUp));
    EXPECT_FALSE(keyboard->IsReleased(kKeyUp));
    // The raw buffer goes by scan code, so the byte to look at is 0xC8 and not 120.
    EXPECT_EQ(keyboard->GetStateBuffer()[0xC8], 0x80);
    for (int poll = 0; poll < 3; ++poll) {
        system.UpdateAll();
        EXPECT_FALSE(keyboard->IsPressed(kKeyUp));
        EXPECT_TRUE(keyboard->IsDown(kKeyUp));
    }
    Press(kKeyUp, false);
    system.UpdateAll();
    EXPECT_TRUE(keyboard->IsReleased(kKeyUp));
    EXPECT_FALSE(keyboard->IsDown(kKeyUp));
    // The edge compares two successive polls; once both have the key up, it is gone.
    system.UpdateAll();
    EXPECT_FALSE(keyboard->IsReleased(kKeyUp));
}

TEST_F(InputLibraryTest, EveryKeyNumberReadsItsOwnScanCode)
{
    auto keyboard = OpenKeyboard();
    ASSERT_TRUE(keyboard);
    // One key is down per round and all 144 are read back, which catches a number mapped to
    // another key's code.
    for (int key = 0; key < kKeyboardKeyCount; ++key) {
        Press(key, true);
        keyboard->Update();
        for (int other = 0; other < kKeyboardKeyCount; ++other)
            ASSERT_EQ(keyboard->IsDown(other), other == key) << key << " / " << other;
        Press(key, false);
    }
}

TEST_F(InputLibraryTest, ClearKeyAndClearAllZeroTheCurrentState)
{
    auto keyboard = OpenKeyboard();
    ASSERT_TRUE(keyboard);
    Press(kKeyS, true);
    Press(kKeyZ, true);
    keyboard->Update();
    // Works on the last polled state; the fake still holds S, so another Update would bring it
    // back.
    keyboard->ClearKey(kKeyS);
    EXPECT_FALSE(keyboard->IsDown(kKeyS));
    EXPECT_TRUE(keyboard->IsDown(kKeyZ));
    keyboard->ClearAll();
    EXPECT_FALSE(keyboard->IsDown(kKeyZ));
}

TEST_F(InputLibraryTest, FailedReadLeavesAllKeysUpSoAHeldKeyReadsReleased)
{
    auto keyboard = OpenKeyboard();
    ASSERT_TRUE(keyboard);
    Press(kKeyS, true);
    keyboard->Update();
    // A one-shot failure: the Update after the next one reads normally again.
    m_world->nextKeyboardReadFailure = dinput::kGeneric;
    keyboard->Update();
    EXPECT_FALSE(keyboard->IsDown(kKeyS));
    EXPECT_TRUE(keyboard->IsReleased(kKeyS));
    for (int scan = 0; scan < 256; ++scan)
        ASSERT_EQ(keyboard->GetStateBuffer()[scan], 0) << scan;
    // S is still held in the fake. Coming after a zeroed state, it counts as a fresh press.
    keyboard->Update();
    EXPECT_TRUE(keyboard->IsPressed(kKeyS));
}

TEST_F(InputLibraryTest, LosingTheForegroundReadsAllUpAndRegainingItReacquires)
{
    auto keyboard = OpenKeyboard();
    ASSERT_TRUE(keyboard);
    Press(kKeyS, true);
    keyboard->Update();
    ASSERT_TRUE(keyboard->IsDown(kKeyS));

    // S stays held throughout, so the release and the later press come from the foreground change
    // alone.
    m_world->foreground = false;
    const int acquiresBefore = m_world->keyboardAcquires;
    keyboard->Update();
    EXPECT_FALSE(keyboard->IsDown(kKeyS));
    EXPECT_TRUE(keyboard->IsReleased(kKeyS));
    EXPECT_EQ(m_world->keyboardAcquires, acquiresBefore + 1);  // tried once, refused

    m_world->foreground = true;
    const int readsBefore = m_world->keyboardReads;
    keyboard->Update();
    EXPECT_EQ(m_world->keyboardReads, readsBefore + 2);  // not acquired, acquired, read again
    EXPECT_TRUE(keyboard->IsPressed(kKeyS));
}

TEST_F(InputLibraryTest, InputLostAlsoReacquires)
{
    auto keyboard = OpenKeyboard();
    ASSERT_TRUE(keyboard);
    Press(kKeyS, true);
    // This error makes Update acquire again and retry, so S is reported down in the same call,
    // where the generic error would leave it up.
    m_world->nextKeyboardReadFailure = dinput::kInputLost;
    const int acquiresBefore = m_world->keyboardAcquires;
    keyboard->Update();
    EXPECT_EQ(m_world->keyboardAcquires, acquiresBefore + 1);
    EXPECT_TRUE(keyboard->IsDown(kKeyS));
}

TEST_F(InputLibraryTest, KeyboardFollowsActivationMessages)
{
    auto keyboard = OpenKeyboard();
    ASSERT_TRUE(keyboard);
    Press(kKeyS, true);
    keyboard->Update();
    keyboard->OnWindowMessage(m_window, 28, 0, 0);  // deactivated
    EXPECT_EQ(keyboard->GetState(), kStateNotAvailable);
    EXPECT_FALSE(keyboard->IsDown(kKeyS));
    // Taken after the deactivation, to show that Update skips the device entirely while it is not
    // acquired.
    const int reads = m_world->keyboardReads;
    keyboard->Update();
    EXPECT_EQ(m_world->keyboardReads, reads);  // not acquired: no read
    keyboard->OnWindowMessage(m_window, 28, 1, 0);
    EXPECT_EQ(keyboard->GetState(), kStateInUse);
    keyboard->OnWindowMessage(m_window, 28, 0, 0);
    keyboard->OnWindowMessage(m_window, 5, 0, 0);  // restored
    EXPECT_EQ(keyboard->GetState(), kStateInUse);
}

// Combines the fixture's fake world with a Step parameter, one run per opening stage.
class KeyboardOpenFailureTest : public InputLibraryTest, public ::testing::WithParamInterface<Step> {};

TEST_P(KeyboardOpenFailureTest, NothingIsCreatedOrListed)
{
    m_world->keyboardFailAt = GetParam();
    OsInputSystem* system = Initialize();
    // The keyboard is opened by CreateDevice, so its failure must not spoil Initialize.
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->CreateDevice(kDeviceKeyboard, 0), nullptr);
    EXPECT_EQ(system->FindKeyboard(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(EachStep, KeyboardOpenFailureTest,
                         ::testing::Values(Step::CreateDevice, Step::DataFormat, Step::CooperativeLevel, Step::AxisMode));

TEST_F(InputLibraryTest, KeyboardOpensWhileAnotherWindowIsActive)
{
    // With the window in the background the keyboard can be created but not yet read.
    m_world->foreground = false;
    auto keyboard = OpenKeyboard();
    ASSERT_TRUE(keyboard);
    Press(kKeyS, true);
    keyboard->Update();
    EXPECT_FALSE(keyboard->IsDown(kKeyS));
    m_world->foreground = true;
    keyboard->Update();
    EXPECT_TRUE(keyboard->IsPressed(kKeyS));
}

// ---- input system ----

TEST_F(InputLibraryTest, InitializeWithTheSameHandlesKeepsTheDevicesAnotherWindowDropsThem)
{
    OsInputSystem* system = Initialize();
    ASSERT_NE(system, nullptr);
    auto keyboard = system->CreateDevice(kDeviceKeyboard, 0);
    ASSERT_TRUE(keyboard);
    // The same handles make this a repeat call: same system, same keyboard, and no second
    // DirectInput object.
    EXPECT_EQ(Initialize(), system);
    EXPECT_EQ(system->FindKeyboard(), keyboard);
    EXPECT_EQ(m_world->directInputsMade, 1);

    // A changed window makes Initialize start over with a new DirectInput object and an empty
    // device list.
    m_window = FreshWindow();
    EXPECT_EQ(Initialize(), system);
    EXPECT_EQ(m_world->directInputsMade, 2);
    EXPECT_EQ(system->FindKeyboard(), nullptr);
    auto again = system->CreateDevice(kDeviceKeyboard, 0);
    ASSERT_TRUE(again);
    // The old keyboard is still held by the local pointer, so its address cannot be reused and the
    // comparison really tells two objects apart.
    EXPECT_NE(again, keyboard);
    EXPECT_EQ(m_world->keyboardCooperativeWindow, m_window);
}

TEST_F(InputLibraryTest, KeyboardOfAnyIndexIsTheOneKeyboardOtherKindsGiveNothing)
{
    OsInputSystem* system = Initialize();
    ASSERT_NE(system, nullptr);
    auto keyboard = system->CreateDevice(kDeviceKeyboard, 0);
    // Creation ignores the index for keyboards and returns the existing one. Lookup does not: the
    // keyboard is listed with index 0, so FindDevice with 5 finds nothing.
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
    system->ReleaseDevice(keyboard);
    EXPECT_EQ(keyboard->GetState(), kStateReleased);
    // Releasing changes the state but keeps the list entry, which is what lets CreateDevice below
    // revive the same object.
    EXPECT_EQ(system->FindKeyboard(), keyboard);
    const int reads = m_world->keyboardReads;
    system->UpdateAll();
    EXPECT_EQ(m_world->keyboardReads, reads);
    // Asking again puts the released keyboard back in use instead of opening another, and the next
    // UpdateAll reads it exactly once.
    EXPECT_EQ(system->CreateDevice(kDeviceKeyboard, 0), keyboard);
    EXPECT_EQ(keyboard->GetState(), kStateInUse);
    system->UpdateAll();
    EXPECT_EQ(m_world->keyboardReads, reads + 1);
}

TEST_F(InputLibraryTest, NoDirectInputNoSystem)
{
    m_world->creationFails = true;
    EXPECT_EQ(Initialize(), nullptr);
    // The two accessors differ here: GetInitializedInstance returns null, while GetInstance still
    // gives an object, whose CreateDevice returns null.
    EXPECT_EQ(OsInputSystem::GetInitializedInstance(), nullptr);
    EXPECT_EQ(OsInputSystem::GetInstance().CreateDevice(kDeviceKeyboard, 0), nullptr);
}

TEST_F(InputLibraryTest, FailedEnumerationFailsInitializeButKeepsDirectInput)
{
    m_world->enumerationResult = dinput::kGeneric;
    EXPECT_EQ(Initialize(), nullptr);
    // In contrast to a failed creation, DirectInput exists by now. The instance therefore counts
    // as initialised and can open a keyboard, although Initialize returned null.
    ASSERT_NE(OsInputSystem::GetInitializedInstance(), nullptr);
    EXPECT_TRUE(OsInputSystem::GetInstance().CreateDevice(kDeviceKeyboard, 0));
}

TEST_F(InputLibraryTest, PadThatCannotBeOpenedFailsInitialize)
{
    m_world->AddPad();
    // The first pad is fine and the second breaks while its capabilities are read. One bad pad is
    // enough to make the whole call fail.
    m_world->AddPad()->failAt = Step::Capabilities;
    EXPECT_EQ(Initialize(), nullptr);
}

// ---- gamepads ----

TEST_F(InputLibraryTest, NoPadAttachedGivesAPlaceholderThatIsNeverPolled)
{
    OsInputSystem* system = Initialize();
    ASSERT_NE(system, nullptr);
    // A missing pad gives a real object rather than null, so callers can query it without a check.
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
    // Takes in low button numbers, 127 just below the bind codes, and 128 and 133, the first and
    // last codes the axis binds use here. With a key count of 0, each must read as not down and
    // without edges.
    for (int code : {0, 1, 127, 128, 133}) {
        EXPECT_FALSE(pad->IsDown(code));
        EXPECT_FALSE(pad->IsPressed(code));
        EXPECT_FALSE(pad->IsReleased(code));
    }
    // The placeholder is listed under its index like a real pad.
    EXPECT_EQ(system->FindGamePad(0), device);
}

TEST_F(InputLibraryTest, AskingForPadTwoWithOnePadAddsPlaceholdersOneAndTwo)
{
    m_world->AddPad();
    OsInputSystem* system = Initialize();
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(GamePadManager().GetEnumeratedCount(), 1);
    // Pad 0 is real, so indexes 1 and 2 are both filled. Filling the gap keeps a pad's place in
    // the list equal to its index.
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
    // Unplugging alone does not renew the list. The new window below is what makes Initialize
    // enumerate again, since the same handles would keep the old devices.
    fake->plugged = false;
    m_window = FreshWindow();
    OsInputSystem* system = Initialize();
    ASSERT_NE(system, nullptr);
    auto pad = std::dynamic_pointer_cast<OsGamePadDevice>(system->CreateDevice(kDeviceGamePad, 0));
    ASSERT_TRUE(pad);
    EXPECT_TRUE(pad->IsPlaceholder());
}

TEST_F(InputLibraryTest, PadOpensWithTheExtendedFormatFullAxisRangesInTheForeground)
{
    // Four axes, ten buttons and a device that needs polling, as the counts and the poll check
    // below confirm.
    auto fake = m_world->AddPad(4, 10, true);
    auto pad = OpenPad();
    ASSERT_TRUE(pad);
    EXPECT_TRUE(fake->formatIsJoystick2);
    EXPECT_EQ(fake->cooperativeFlags, dinput::kNonExclusive | dinput::kForeground);
    EXPECT_EQ(fake->cooperativeWindow, m_window);
    // One range must be set per axis. An ASSERT, because the loop would pass without checking
    // anything if the list were empty.
    ASSERT_EQ(fake->ranges.size(), 4u);
    for (const auto& range : fake->ranges)
        EXPECT_EQ(range, std::make_pair(-32768, 32767));
    EXPECT_EQ(pad->GetState(), kStateInUse);
    EXPECT_EQ(pad->GetKeyCount(), 10);
    EXPECT_EQ(pad->GetAxisCount(), 4);
    EXPECT_EQ(pad->GetPovCount(), 1);
    EXPECT_FALSE(pad->IsExclusive());
    // Taken after opening, so the check counts just the poll made by UpdateAll.
    const int polls = fake->pollCalls;
    OsInputSystem::GetInstance().UpdateAll();
    EXPECT_EQ(fake->pollCalls, polls + 1);  // a polled device is polled before each read
}

TEST_F(InputLibraryTest, PadButtonsHaveEdgesAndThePovIsReported)
{
    auto fake = m_world->AddPad();
    auto pad = OpenPad();
    ASSERT_TRUE(pad);
    // As on the keyboard, 0x80 marks a button as down.
    fake->state.rgbButtons[3] = 0x80;
    // DirectInput gives the hat's direction in hundredths of a degree clockwise from up, so 9000
    // means right.
    fake->state.rgdwPOV[0] = 9000;
    pad->Update();
    EXPECT_TRUE(pad->IsPressed(3));
    EXPECT_EQ(pad->GetPov(), 9000u);
    EXPECT_TRUE(pad->IsReadOk());
    pad->Update();
    EXPECT_FALSE(pad->IsPressed(3));
    EXPECT_TRUE(pad->IsDown(3));
    fake->state.rgbButtons[3] = 0;
    pad->Update();
    EXPECT_TRUE(pad->IsReleased(3));
    // Also drops the release edge at once, with no further poll.
    pad->ClearAll();
    EXPECT_FALSE(pad->IsReleased(3));
}

struct AxisCase {
    // Axis value as the device reports it, from -32768 to 32767.
    std::int32_t raw;
    float normalized;
};

class AxisNormalizationTest : public ::testing::TestWithParam<AxisCase> {};

TEST_P(AxisNormalizationTest, RawValueNormalizes)
{
    // Compares with a small tolerance for float rounding, as the fractions have no exact float
    // form.
    EXPECT_FLOAT_EQ(NormalizeAxis(GetParam().raw), GetParam().normalized);
}

// Up to 8192 either way counts as 0, and the rest is stretched to reach 1. The positive side has
// 32767 - 8192 = 24575 steps and the negative side 24576, hence the two divisors. For 20480 the
// result is (20480 - 8192) / 24575, about 0.5.
INSTANTIATE_TEST_SUITE_P(DeadZoneAndEnds, AxisNormalizationTest, ::testing::Values(
    AxisCase{0, 0.0f}, AxisCase{8192, 0.0f}, AxisCase{-8192, 0.0f}, AxisCase{8193, 1.0f / 24575.0f},
    AxisCase{-8193, -1.0f / 24576.0f}, AxisCase{32767, 1.0f}, AxisCase{-32768, -1.0f},
    AxisCase{20480, 12288.0f / 24575.0f}));

TEST_F(InputLibraryTest, PadAxesNormalizeTheCurrentState)
{
    auto fake = m_world->AddPad();
    auto pad = OpenPad();
    ASSERT_TRUE(pad);
    // Neighbouring axes get different values, so a getter reading the next field would fail its
    // check.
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
    // One step past the dead zone is 1 / 24575, about 0.0000407, which the tolerance accepts while
    // still ruling out 0.
    EXPECT_NEAR(pad->GetAxisRx(), 0.00004f, 0.000001f);
    EXPECT_LT(pad->GetAxisRy(), 0.0f);
    EXPECT_FLOAT_EQ(pad->GetAxisRz(), -1.0f);
}

TEST_F(InputLibraryTest, StickUpPastTheDeadZoneHoldsTheYMinusBind)
{
    auto fake = m_world->AddPad();
    auto pad = OpenPad();
    ASSERT_TRUE(pad);
    // Makes room for six bind codes, 128 to 133, and comes before the binds are added.
    pad->ReserveBindInputs(6);
    pad->AddKeyBind(std::make_shared<OsYAxisMinusBind>(128));
    pad->AddKeyBind(std::make_shared<OsXAxisPlusBind>(129));
    fake->state.lY = -8192;  // at the edge of the dead zone: not yet
    pad->Update();
    EXPECT_FALSE(pad->IsDown(128));
    // Normalizes to (-20000 + 8192) / 24576, about -0.48, which is below the bind's default
    // threshold.
    fake->state.lY = -20000;
    pad->Update();
    EXPECT_TRUE(pad->IsDown(128));
    EXPECT_TRUE(pad->IsPressed(128));
    // The X axis has not moved, so the other bind must stay up.
    EXPECT_FALSE(pad->IsDown(129));
    pad->Update();
    EXPECT_TRUE(pad->IsDown(128));
    EXPECT_FALSE(pad->IsPressed(128));
    // A bind has the same edges as a button: back in the dead zone, its code reads released.
    fake->state.lY = 0;
    pad->Update();
    EXPECT_TRUE(pad->IsReleased(128));
}

TEST(AxisBinds, EachDirectionFollowsItsAxisAndThreshold)
{
    struct Case {
        // Held through the interface, so the six bind classes can share one table.
        std::shared_ptr<IOstraGamePadKeyBind> bind;
        float x, y, z;
        bool active;
    };
    // Binds read the axes of the pad they are given; a tiny pad of fixed
    // axes stands in.
    class FixedAxes : public OsNullGamePadDevice {
    public:
        // Built on the placeholder class, so just the three axis getters need overriding. The
        // index 0 plays no part in the test.
        FixedAxes(float x, float y, float z) : OsNullGamePadDevice(0), m_x(x), m_y(y), m_z(z) {}
        float GetAxisX() const override { return m_x; }
        float GetAxisY() const override { return m_y; }
        float GetAxisZ() const override { return m_z; }
    private:
        float m_x, m_y, m_z;
    };
    // Covers both signs, a resting axis, movement on the wrong axes and custom thresholds. With
    // 0.5, a value of 0.4 is not enough and 0.6 is. Minus binds take a negative threshold: -0.4
    // does not pass -0.5.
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
    // Six axes and four buttons, so the button codes are 0 to 3.
    m_world->AddPad(6, 4);
    auto pad = OpenPad();
    ASSERT_TRUE(pad);
    pad->ReserveBindInputs(6);
    EXPECT_EQ(pad->GetBindInputCount(), 6);
    struct Case {
        int code;
        bool accepted;
    };
    // A code is accepted if it is one of the pad's buttons (0 to 3) or a reserved bind input (128
    // to 133, as 128 + 6 = 134 is the first beyond). The cases stand on both sides of each limit.
    const Case cases[] = {{3, true}, {4, false}, {127, false}, {128, true}, {133, true}, {134, false}, {-1, false}};
    for (const Case& c : cases) {
        // Starts each case without binds, so an earlier one cannot hold a code down.
        pad->ClearKeyBinds();
        auto bind = std::make_shared<OsYAxisMinusBind>(c.code);
        pad->AddKeyBind(bind);
        // An added bind shows on its code at the next poll.
        m_world->pads[0]->state.lY = -32768;
        pad->Update();
        // Also shows that asking for a code out of range, such as -1 or 134, gives false.
        EXPECT_EQ(pad->IsDown(c.code), c.accepted) << c.code;
        pad->RemoveKeyBind(bind);
        m_world->pads[0]->state.lY = 0;
        // Polled twice, so both the current and the previous state are at rest and no edge reaches
        // the next case.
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
    // Room for a single bind input, which is code 128.
    pad->ReserveBindInputs(1);
    auto bind = std::make_shared<OsYAxisMinusBind>(128);
    pad->AddKeyBind(bind);
    // Removed before the first poll, so the full deflection below must leave the code up.
    pad->RemoveKeyBind(bind);
    fake->state.lY = -32768;
    pad->Update();
    EXPECT_FALSE(pad->IsDown(128));
}

TEST_F(InputLibraryTest, UnpluggedPadReadsAllReleasedCentredAndRecovers)
{
    auto fake = m_world->AddPad();
    auto pad = OpenPad();
    ASSERT_TRUE(pad);
    fake->state.rgbButtons[0] = 0x80;
    fake->state.lX = 32767;
    fake->state.rgdwPOV[0] = 18000;
    pad->Update();
    ASSERT_TRUE(pad->IsDown(0));

    // The scripted button, axis and hat values stay in the fake. What reads as released and
    // centred therefore comes from the pad's handling of the failure.
    fake->plugged = false;
    pad->Update();
    EXPECT_FALSE(pad->IsReadOk());
    EXPECT_TRUE(pad->IsReleased(0));
    EXPECT_FLOAT_EQ(pad->GetAxisX(), 0.0f);
    EXPECT_EQ(pad->GetPov(), dinput::kPovCentred);

    fake->plugged = true;
    // Recovers in one poll without being reopened, and the button still held in the fake counts as
    // a new press.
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
    pad->Update();
    // The second poll uses up the press edge, so the button is plainly held when the read fails.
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
    m_world->foreground = false;
    // The pad has lost its acquisition as well, so Update has to acquire it again, and that needs
    // the foreground.
    fake->acquired = false;
    pad->Update();
    EXPECT_FALSE(pad->IsDown(2));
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
    // One pad is attached, so index 1 gives a placeholder, whose state is released from the start.
    // Releasing it again must change nothing.
    auto placeholder = system->CreateDevice(kDeviceGamePad, 1);
    system->ReleaseDevice(pad);
    system->ReleaseDevice(placeholder);
    EXPECT_EQ(pad->GetState(), kStateReleased);
    EXPECT_EQ(placeholder->GetState(), kStateReleased);
    // Read after the release, so UpdateAll has to leave the count exactly as it is.
    const int reads = fake->reads;
    system->UpdateAll();
    EXPECT_EQ(fake->reads, reads);
    // The released pad is taken back into use as the same object, just like the keyboard.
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
    // The pad reacts to message 28 as the keyboard does: 0 gives up the device and 1 acquires it
    // again.
    pad->OnWindowMessage(m_window, 28, 0, 0);
    EXPECT_FALSE(pad->IsAcquired());
    EXPECT_EQ(pad->GetState(), kStateNotAvailable);
    const int reads = fake->reads;
    pad->Update();
    EXPECT_EQ(fake->reads, reads);
    EXPECT_FALSE(pad->IsDown(0));
    // Skipping the read is not a failed read, so this stays true. It is how a pad out of use
    // differs from an unplugged one, where it turns false.
    EXPECT_TRUE(pad->IsReadOk());
    pad->OnWindowMessage(m_window, 28, 1, 0);
    EXPECT_TRUE(pad->IsAcquired());
}

} // namespace
