// The input library's keyboard against the scriptable device layer: the key
// table, edges, failed reads and the re-acquire path.
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "tests/launcher/input/inputlibraryfixture.h"

using namespace input_library_test;

namespace {

// ---- key table ----

struct KeyCase {
    // The library's own key number, counted from 0 without gaps.
    int key;
    // The DirectInput scan code, which is also the key's index in the keyboard state buffer.
    std::uint8_t scan;
    const wchar_t* name;
};

class KeyTableTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyTableTest, NumberHasItsScanCodeAndName)
{
    EXPECT_EQ(ScanCodeOfKey(GetParam().key), GetParam().scan);
    ASSERT_NE(KeyName(GetParam().key), nullptr);
    EXPECT_STREQ(KeyName(GetParam().key), GetParam().name);
}

// Most cases sit at the ends of runs of consecutive scan codes, where a missing or extra table
// entry would show. Up to key 82 the code is the number plus one, so key 30 has 0x1F. Then the
// codes jump: key 82 has 0x53 but key 83 has 0x56, and key 85 has 0x58 but key 86 has 0x64.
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

// Strictly ascending codes also prove that no two keys share one.
TEST(KeyTable, ScanCodesAscendAndNumbersOutsideTheTableHaveNoName)
{
    for (int key = 1; key < kKeyboardKeyCount; ++key)
        EXPECT_LT(ScanCodeOfKey(key - 1), ScanCodeOfKey(key)) << key;
    // The table ends at key 143, so 144 is the first number without a name.
    EXPECT_EQ(KeyName(144), nullptr);
    EXPECT_EQ(KeyName(200), nullptr);
    EXPECT_EQ(KeyName(-1), nullptr);
    // Zero can stand for "no such key", since the table starts at scan code 1 and only goes up.
    EXPECT_EQ(ScanCodeOfKey(144), 0);
}

// ---- keyboard ----

TEST_F(InputLibraryTest, KeyboardOpensNonExclusiveInTheForegroundOfTheSystemsWindow)
{
    auto keyboard = OpenKeyboard();
    ASSERT_TRUE(keyboard);
    EXPECT_EQ(m_world->keyboardCooperativeWindow, m_window);
    // Non-exclusive leaves the keyboard usable by other programs. Foreground means it can be read
    // only while the given window is the active one, which the tests on losing the foreground rely
    // on.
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
    OsInputSystem& system = OsInputSystem::GetInstance();
    // Press changes the scripted layer alone. The keyboard object notices at the next poll.
    Press(kKeyUp, true);
    system.UpdateAll();
    EXPECT_TRUE(keyboard->IsPressed(kKeyUp));
    EXPECT_TRUE(keyboard->IsDown(kKeyUp));
    EXPECT_FALSE(keyboard->IsReleased(kKeyUp));
    // The buffer is indexed by scan code and not by key number: key 120 is found at 0xC8. A
    // pressed key has the high bit set.
    EXPECT_EQ(keyboard->GetStateBuffer()[0xC8], 0x80);
    // However long the key is held, the press edge must not come back.
    for (int poll = 0; poll < 3; ++poll) {
        system.UpdateAll();
        EXPECT_FALSE(keyboard->IsPressed(kKeyUp));
        EXPECT_TRUE(keyboard->IsDown(kKeyUp));
    }
    Press(kKeyUp, false);
    system.UpdateAll();
    EXPECT_TRUE(keyboard->IsReleased(kKeyUp));
    EXPECT_FALSE(keyboard->IsDown(kKeyUp));
    system.UpdateAll();
    EXPECT_FALSE(keyboard->IsReleased(kKeyUp));
}

// Checks each pair of keys, so a key that also showed up under another number would be caught, as
// well as one that did not show at all.
TEST_F(InputLibraryTest, EveryKeyNumberReadsItsOwnScanCode)
{
    auto keyboard = OpenKeyboard();
    ASSERT_TRUE(keyboard);
    for (int key = 0; key < kKeyboardKeyCount; ++key) {
        Press(key, true);
        keyboard->Update();
        for (int other = 0; other < kKeyboardKeyCount; ++other)
            ASSERT_EQ(keyboard->IsDown(other), other == key) << key << " / " << other;
        // No poll follows the release. The next round's update sees this key go up and the next
        // one go down together.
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
    // Clearing acts on the state already read, without a poll. The keys are still held in the
    // scripted layer.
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
    // A general failure, unlike a lost acquisition, is not retried within the same update: the
    // state is simply zeroed.
    m_world->nextKeyboardReadFailure = dinput::kGeneric;
    keyboard->Update();
    EXPECT_FALSE(keyboard->IsDown(kKeyS));
    EXPECT_TRUE(keyboard->IsReleased(kKeyS));
    // The buffer is checked over all 256 bytes, including the scan codes that have no key number.
    for (int scan = 0; scan < 256; ++scan)
        ASSERT_EQ(keyboard->GetStateBuffer()[scan], 0) << scan;
    // The failure applied to one read only. Since the poll before saw all keys up, the key that
    // was held throughout is reported as pressed once more.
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

    m_world->foreground = false;
    // Counted from here, because opening the keyboard already acquired it.
    const int acquiresBefore = m_world->keyboardAcquires;
    keyboard->Update();
    EXPECT_FALSE(keyboard->IsDown(kKeyS));
    EXPECT_TRUE(keyboard->IsReleased(kKeyS));
    EXPECT_EQ(m_world->keyboardAcquires, acquiresBefore + 1);  // tried once, refused

    m_world->foreground = true;
    const int readsBefore = m_world->keyboardReads;
    keyboard->Update();
    EXPECT_EQ(m_world->keyboardReads, readsBefore + 2);  // not acquired, acquired, read again
    // The key was never let go, but the polls without the foreground read it as up, so regaining
    // the foreground gives a press edge.
    EXPECT_TRUE(keyboard->IsPressed(kKeyS));
}

TEST_F(InputLibraryTest, InputLostAlsoReacquires)
{
    auto keyboard = OpenKeyboard();
    ASSERT_TRUE(keyboard);
    Press(kKeyS, true);
    // Lost input is treated like a missing acquisition: acquire once, then read again in the same
    // update. The held key is therefore seen without losing a poll.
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
    // State and keys change with the message itself, before any update.
    EXPECT_EQ(keyboard->GetState(), kStateNotAvailable);
    EXPECT_FALSE(keyboard->IsDown(kKeyS));
    const int reads = m_world->keyboardReads;
    keyboard->Update();
    EXPECT_EQ(m_world->keyboardReads, reads);  // not acquired: no read
    keyboard->OnWindowMessage(m_window, 28, 1, 0);
    EXPECT_EQ(keyboard->GetState(), kStateInUse);
    // Deactivated a second time, so that the message after it has something to restore. Taking the
    // keyboard back does not depend on the activation message alone.
    keyboard->OnWindowMessage(m_window, 28, 0, 0);
    keyboard->OnWindowMessage(m_window, 5, 0, 0);  // restored
    EXPECT_EQ(keyboard->GetState(), kStateInUse);
}

// The fixture already derives from gtest's Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second Test base.
class KeyboardOpenFailureTest : public InputLibraryTest, public ::testing::WithParamInterface<Step> {};

TEST_P(KeyboardOpenFailureTest, NothingIsCreatedOrListed)
{
    m_world->keyboardFailAt = GetParam();
    // Initialize succeeds because the keyboard is opened only when it is asked for. Pads differ:
    // one that cannot be opened fails Initialize.
    OsInputSystem* system = Initialize();
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->CreateDevice(kDeviceKeyboard, 0), nullptr);
    // A keyboard that failed halfway must not remain in the list, where later lookups would find
    // it.
    EXPECT_EQ(system->FindKeyboard(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(EachStep, KeyboardOpenFailureTest,
                         ::testing::Values(Step::CreateDevice, Step::DataFormat, Step::CooperativeLevel, Step::AxisMode));

TEST_F(InputLibraryTest, KeyboardOpensWhileAnotherWindowIsActive)
{
    // Set before opening, so the keyboard cannot be acquired at first. That must not count as a
    // failure to open.
    m_world->foreground = false;
    auto keyboard = OpenKeyboard();
    ASSERT_TRUE(keyboard);
    Press(kKeyS, true);
    keyboard->Update();
    EXPECT_FALSE(keyboard->IsDown(kKeyS));
    m_world->foreground = true;
    // The first update in the foreground acquires the keyboard, with no activation message needed.
    keyboard->Update();
    EXPECT_TRUE(keyboard->IsPressed(kKeyS));
}

} // namespace
