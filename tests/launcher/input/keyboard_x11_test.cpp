// The Linux keyboard for real: keys pressed through XTest on a private Xvfb
// reach the input library at the right key numbers, and only while our
// window has the focus.
#include <memory>
#include <vector>

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include "launcher/input/oskeyboarddevice.h"
#include "tests/launcher/input/inputdisplayfixture.h"

using namespace Ostra::InputSystem;

namespace {

// X servers on Linux number keys as the kernel does, plus 8.
unsigned X11Keycode(int kernelKey) { return static_cast<unsigned>(kernelKey + 8); }

// One key to press and the key number it must read at; what only labels a failed expectation.
struct KeyCase {
    int kernelKey;
    int keyNumber;
    const char* what;
};

// Builds the table the first test presses key by key. Each kernel number plus 8 must stay within
// X's key codes, 8 to 255; the highest here, KEY_MEDIA at 226, gives 234.
std::vector<KeyCase> PcKeyboard()
{
    std::vector<KeyCase> cases;
    // Escape to the keypad's point: the kernel's number is the PC scan code,
    // and key number n stands for scan code n + 1.
    for (int key = KEY_ESC; key <= KEY_KPDOT; ++key)
        cases.push_back({key, key - 1, "main block"});
    // Past the main block the minus one rule no longer holds, so each pair is spelled out:
    // KEY_102ND is 86 in the kernel but key number 83, KEY_RIGHTCTRL is 97 but 106.
    const KeyCase beyond[] = {
        {KEY_102ND, 83, "OEM_102"}, {KEY_F11, 84, "F11"}, {KEY_F12, 85, "F12"}, {KEY_F13, 86, "F13"},
        {KEY_F14, 87, "F14"}, {KEY_F15, 88, "F15"}, {KEY_KATAKANAHIRAGANA, 89, "Kana"}, {KEY_RO, 90, "ABNT_C1"},
        {KEY_HENKAN, 91, "Convert"}, {KEY_MUHENKAN, 92, "NoConvert"}, {KEY_YEN, 93, "Yen"},
        {KEY_KPCOMMA, 94, "ABNT_C2"}, {KEY_KPEQUAL, 95, "NumPadEquals"}, {KEY_PREVIOUSSONG, 96, "PrevTrack"},
        {KEY_ZENKAKUHANKAKU, 100, "Kanji"}, {KEY_NEXTSONG, 104, "NextTrack"}, {KEY_KPENTER, 105, "NumPadEnter"},
        {KEY_RIGHTCTRL, 106, "RightControl"}, {KEY_MUTE, 107, "Mute"}, {KEY_CALC, 108, "Calculator"},
        {KEY_PLAYPAUSE, 109, "PlayPause"}, {KEY_STOPCD, 110, "MediaStop"}, {KEY_VOLUMEDOWN, 111, "VolumeDown"},
        {KEY_VOLUMEUP, 112, "VolumEU"}, {KEY_HOMEPAGE, 113, "WebHome"}, {KEY_KPJPCOMMA, 114, "NumPadComma"},
        {KEY_KPSLASH, 115, "Divide"}, {KEY_SYSRQ, 116, "Sysrq"}, {KEY_RIGHTALT, 117, "RightAlt"},
        {KEY_PAUSE, 118, "Pause"}, {KEY_HOME, 119, "Home"}, {KEY_UP, 120, "Up"}, {KEY_PAGEUP, 121, "PageUp"},
        {KEY_LEFT, 122, "Left"}, {KEY_RIGHT, 123, "Right"}, {KEY_END, 124, "End"}, {KEY_DOWN, 125, "Down"},
        {KEY_PAGEDOWN, 126, "PageDown"}, {KEY_INSERT, 127, "Insert"}, {KEY_DELETE, 128, "Delete"},
        {KEY_LEFTMETA, 129, "LeftWindows"}, {KEY_RIGHTMETA, 130, "RightWindows"}, {KEY_COMPOSE, 131, "Apps"},
        {KEY_POWER, 132, "Power"}, {KEY_SLEEP, 133, "Sleep"}, {KEY_WAKEUP, 134, "Wake"},
        {KEY_SEARCH, 135, "WebSearch"}, {KEY_BOOKMARKS, 136, "WebFavorites"}, {KEY_REFRESH, 137, "WebRefresh"},
        {KEY_STOP, 138, "WebStop"}, {KEY_FORWARD, 139, "WebForward"}, {KEY_BACK, 140, "WebBack"},
        {KEY_COMPUTER, 141, "MyComputer"}, {KEY_MAIL, 142, "Mail"}, {KEY_MEDIA, 143, "MediaSelect"},
    };
    cases.insert(cases.end(), std::begin(beyond), std::end(beyond));
    return cases;
}

// Each test sends key events through m_x11, polls the device with Update and only then checks what
// it reads.
class X11KeyboardTest : public RealInputTest {
protected:
    void SetUp() override
    {
        RealInputTest::SetUp();
        // An ASSERT that fails in the base SetUp only returns from that function; without this
        // check the code below would run on a half-built fixture.
        if (HasFatalFailure())
            return;
        OsInputSystem* system = Initialize();
        ASSERT_NE(system, nullptr);
        m_keyboard = std::dynamic_pointer_cast<OsDI8KeyboardDevice>(system->CreateDevice(kDeviceKeyboard, 0));
        ASSERT_TRUE(m_keyboard);
    }

    // Scans the key numbers upward, so the result is in ascending order whatever order the keys
    // went down in; expected lists must be sorted the same way.
    std::vector<int> KeysDown() const
    {
        std::vector<int> down;
        for (int key = 0; key < kKeyboardKeyCount; ++key)
            if (m_keyboard->IsDown(key))
                down.push_back(key);
        return down;
    }

    std::shared_ptr<OsDI8KeyboardDevice> m_keyboard;
};

TEST_F(X11KeyboardTest, EveryKeyOfAPcKeyboardReadsAtItsKeyNumber)
{
    for (const KeyCase& key : PcKeyboard()) {
        m_x11.Key(X11Keycode(key.kernelKey), true);
        m_keyboard->Update();
        // Comparing the whole list also catches a second number set by the same press, or an
        // earlier key left down. KEY_ESC is 1, so the first round sends key code 9 and expects
        // exactly {0}.
        EXPECT_EQ(KeysDown(), std::vector<int>{key.keyNumber}) << key.what << " (kernel key " << key.kernelKey << ")";
        EXPECT_TRUE(m_keyboard->IsPressed(key.keyNumber)) << key.what;
        m_x11.Key(X11Keycode(key.kernelKey), false);
        m_keyboard->Update();
        EXPECT_TRUE(m_keyboard->IsReleased(key.keyNumber)) << key.what;
    }
}

TEST_F(X11KeyboardTest, KeysTheTableDoesNotKnowReadAsNothing)
{
    // None of these kernel keys has a row in PcKeyboard. They must not turn up under some other
    // number either, hence the check on the whole list.
    for (int kernelKey : {KEY_MACRO, KEY_SCALE, KEY_HANGEUL, KEY_F24, KEY_PROG1}) {
        m_x11.Key(X11Keycode(kernelKey), true);
        m_keyboard->Update();
        EXPECT_TRUE(KeysDown().empty()) << kernelKey;
        m_x11.Key(X11Keycode(kernelKey), false);
    }
}

TEST_F(X11KeyboardTest, TwoKeysHeldTogetherReadTogether)
{
    m_x11.Key(X11Keycode(KEY_Z), true);
    m_x11.Key(X11Keycode(KEY_S), true);
    m_keyboard->Update();
    // Z went down first but S leads the list: KEY_S is 31, so key number 30, and KEY_Z is 44, so
    // 43.
    EXPECT_EQ(KeysDown(), (std::vector<int>{30, 43}));
    m_x11.Key(X11Keycode(KEY_Z), false);
    m_keyboard->Update();
    EXPECT_EQ(KeysDown(), std::vector<int>{30});
    EXPECT_TRUE(m_keyboard->IsReleased(43));
}

TEST_F(X11KeyboardTest, NothingCountsWhileAnotherWindowIsActive)
{
    const std::uintptr_t other = m_x11.CreateWindow();
    ASSERT_TRUE(m_x11.Focus(other));
    m_x11.Key(X11Keycode(KEY_A), true);
    m_keyboard->Update();
    EXPECT_TRUE(KeysDown().empty());
    EXPECT_EQ(m_keyboard->GetState(), kStateInUse);  // the library still thinks it may read
    // The key is still held, so a second poll must stay empty too, not just the one right after
    // the focus moved.
    m_keyboard->Update();
    EXPECT_TRUE(KeysDown().empty());

    // Back in the foreground, the next poll acquires again and sees the key
    // that is still held as newly pressed.
    ASSERT_TRUE(m_x11.Focus(m_window));
    m_keyboard->Update();
    EXPECT_TRUE(m_keyboard->IsPressed(29));
    m_x11.Key(X11Keycode(KEY_A), false);
    m_x11.DestroyWindow(other);
}

TEST_F(X11KeyboardTest, FocusOnAWindowInsideOursCounts)
{
    // A window inside ours, as toolkits give the focus to.
    const std::uintptr_t child = m_x11.CreateWindow(m_window);
    ASSERT_NE(child, 0u);
    ASSERT_TRUE(m_x11.Focus(child));
    m_x11.Key(X11Keycode(KEY_Q), true);
    m_keyboard->Update();
    // KEY_Q is 16, hence key number 15. The focus is on the child, not on m_window itself, and the
    // key must still count.
    EXPECT_EQ(KeysDown(), std::vector<int>{15});
    m_x11.Key(X11Keycode(KEY_Q), false);
}

TEST_F(X11KeyboardTest, ADestroyedFocusWindowNeitherCountsNorCrashes)
{
    const std::uintptr_t other = m_x11.CreateWindow();
    ASSERT_TRUE(m_x11.Focus(other));
    m_x11.Key(X11Keycode(KEY_B), true);
    m_keyboard->Update();
    m_x11.DestroyWindow(other);  // the focus reverts to the root
    // B is still held down here, so a poll that ignored the focus would list key number 47.
    m_keyboard->Update();
    EXPECT_TRUE(KeysDown().empty());
    m_x11.Key(X11Keycode(KEY_B), false);
}

} // namespace
