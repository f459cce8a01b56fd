// The binding page "入力設定" hosted in a small dialog, with real key presses
// through XTest and a virtual SDL joystick, on a private Xvfb.
#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include <linux/input-event-codes.h>

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "launcher/settings/keybindingpage.h"
#include "tests/launcher/input/fakedirectinput.h"
#include "tests/launcher/input/virtualpad.h"
#include "tests/launcher/input/x11testwindow.h"
#include "tests/support/waitfor.h"

// Last: X's headers define names (None, Bool) that others use.
#include <gtk/gtk.h>
#include <gdk/gdkx.h>

namespace {

using Codes = std::array<std::int32_t, KeyBindingPage::kRowCount>;

// X key codes are the kernel's codes shifted by 8, so KEY_RIGHT, 106, is sent as 114.
unsigned X11Keycode(int kernelKey) { return static_cast<unsigned>(kernelKey + 8); }

// The codes a fresh "config.ini" would hold: arrows, then letters; pad
// buttons 0 to 13.
Codes DefaultKeys() { return {120, 123, 125, 122, 44, 45, 46, 47, 16, 17, 18, 19, 28, 56}; }
// The first four rows are the directions up, right, down and left, which on the pad are the axis
// bind codes 128 to 131. The ten rows after them hold the buttons 0 to 9.
Codes DefaultPads() { return {128, 129, 130, 131, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}; }

// Hosts the real page and drives it from outside. Page and test share one thread, so the page's
// timer gets to run only while a test waits in WaitFor or Pump; whatever a test does between two
// waits reaches the page in a single tick.
class KeyBindingPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_x11.IsOpen() && m_x11.HasXTest());
    }

    void TearDown() override
    {
        // Several tests end with keys still down. The X server would carry them over into the next
        // test.
        m_x11.ReleaseAllKeys();
        // Still null when a test stops or is skipped before it shows the page.
        if (m_dialog)
            m_dialog->Destroy();
        // Destroy only schedules a top-level window for deletion. This call carries it out before
        // the next test starts.
        wxTheApp->ProcessPendingEvents();
    }

    // The page in a dialog of its own, shown, with the X focus, its input
    // devices set up.
    void ShowPage(const Codes& keys = DefaultKeys(), const Codes& pads = DefaultPads())
    {
        m_dialog = new wxDialog(nullptr, wxID_ANY, wxS("環境設定"));
        m_page = new KeyBindingPage(m_dialog);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(m_page, 1, wxEXPAND);
        m_dialog->SetSizerAndFit(sizer);
        m_page->ShowBindings(keys, pads);
        // The children come in the order they were created: the keyboard field, then the pad
        // field, row by row. KeyField and PadField depend on this, so the fields of row 7 are
        // entries 14 and 15. Fourteen rows make the 28 fields checked below.
        for (wxWindow* child : m_page->GetChildren())
            if (auto* text = dynamic_cast<wxTextCtrl*>(child))
                m_fields.push_back(text);
        ASSERT_EQ(m_fields.size(), 28u);
        m_dialog->Show();
        // The X window does not exist until GTK has realised the dialog, and DialogWindow returns
        // 0 until then.
        ASSERT_TRUE(WaitFor([this] { return DialogWindow() != 0; }));
        ASSERT_TRUE(m_x11.Focus(DialogWindow()));
        // A few ticks: the page sets its devices up on the first one.
        Pump(std::chrono::milliseconds(100));
    }

    std::uintptr_t DialogWindow() const
    {
        GdkWindow* window = gtk_widget_get_window(m_dialog->GetHandle());
        return window ? gdk_x11_window_get_xid(window) : 0;
    }

    wxTextCtrl* KeyField(int row) const { return m_fields[static_cast<std::size_t>(2 * row)]; }
    wxTextCtrl* PadField(int row) const { return m_fields[static_cast<std::size_t>(2 * row + 1)]; }

    void FocusField(wxTextCtrl* field)
    {
        // The focus may change only once events are processed, so the wait makes sure a following
        // key press meets the right field.
        field->SetFocus();
        ASSERT_TRUE(WaitFor([field] { return wxWindow::FindFocus() == field; }));
    }

    // Lets the timer tick for a while.
    static void Pump(std::chrono::milliseconds duration)
    {
        // The condition alone ends the wait. The limit is set to twice the duration so that it
        // does not cut in first.
        const auto end = std::chrono::steady_clock::now() + duration;
        WaitFor([end] { return std::chrono::steady_clock::now() >= end; }, duration * 2);
    }

    // With VELTRA_SCREENSHOT_DIR set, the screen into that folder.
    static void SaveScreenshot(const char* name)
    {
        // Without the variable this does nothing, so ordinary runs need no screenshot tool.
        if (const char* shotDir = std::getenv("VELTRA_SCREENSHOT_DIR")) {
            const wxString command = wxString::Format(wxS("import -window root '%s/%s'"), shotDir, name);
            EXPECT_EQ(std::system(command.utf8_str()), 0);
        }
    }

    void Collect(Codes& keys, Codes& pads) const { m_page->CollectBindings(keys, pads); }

    // The page's message to the user, or null if none is shown. It is found by elimination: hidden
    // and empty texts, the two column headings, labels with a parenthesis and labels of up to four
    // characters are passed over. A new label on the page that is longer than that would be taken
    // for the notice and has to be excluded here.
    wxStaticText* Notice() const
    {
        for (wxWindow* child : m_page->GetChildren())
            if (auto* text = dynamic_cast<wxStaticText*>(child); text && text->IsShown() && !text->GetLabel().empty()
                && text->GetLabel() != wxS("キーボード") && text->GetLabel() != wxS("パッド")
                && text->GetLabel().Find(wxS("(")) == wxNOT_FOUND && text->GetLabel().length() > 4)
                return text;
        return nullptr;
    }

    X11TestDisplay m_x11;
    wxDialog* m_dialog = nullptr;
    KeyBindingPage* m_page = nullptr;
    std::vector<wxTextCtrl*> m_fields;
};

TEST_F(KeyBindingPageTest, FieldsShowTheLoadedCodesAndWriteThemBack)
{
    Codes keys = DefaultKeys();
    Codes pads = DefaultPads();
    keys[0] = 200;  // no key: an empty field, written back as it was
    // Pad buttons are numbered from 0 in the codes but from 1 on the page, so 41 is shown as "Pad
    // 42" and 0 as "Pad 1".
    pads[0] = 41;
    ShowPage(keys, pads);
    EXPECT_EQ(KeyField(0)->GetValue(), wxString());
    EXPECT_EQ(PadField(0)->GetValue(), wxS("Pad 42"));
    EXPECT_EQ(KeyField(1)->GetValue(), wxS("Right"));
    EXPECT_EQ(PadField(1)->GetValue(), wxS("Pad +XAxis"));
    EXPECT_EQ(PadField(4)->GetValue(), wxS("Pad 1"));
    // Both start out as zeros, so a match with the loaded codes has to come from the page.
    Codes collectedKeys{}, collectedPads{};
    Collect(collectedKeys, collectedPads);
    EXPECT_EQ(collectedKeys, keys);
    EXPECT_EQ(collectedPads, pads);

    SaveScreenshot("keybindingpage.png");
}

TEST_F(KeyBindingPageTest, RightArrowOnTheRightRowBindsItAndMovesToTheDownRow)
{
    ShowPage();
    FocusField(KeyField(1));
    // The row holds "Right" by default, and the wait below would succeed before any key was
    // pressed. ChangeValue sets the text without sending a change event.
    KeyField(1)->ChangeValue(wxString());  // so the change is visible
    m_x11.Key(X11Keycode(KEY_RIGHT), true);
    ASSERT_TRUE(WaitFor([this] { return KeyField(1)->GetValue() == wxS("Right"); }));
    m_x11.Key(X11Keycode(KEY_RIGHT), false);
    EXPECT_EQ(wxWindow::FindFocus(), KeyField(2));
    Codes keys{}, pads{};
    Collect(keys, pads);
    EXPECT_EQ(keys[1], 123);
    // The same press must not bind the row that has just received the focus.
    EXPECT_EQ(KeyField(2)->GetValue(), wxS("Down"));  // untouched
}

TEST_F(KeyBindingPageTest, TwoKeysInOneTickBindTheLowerNumber)
{
    ShowPage();
    FocusField(KeyField(5));
    // Both presses reach the server before the page's next tick: this thread
    // runs the page's timer and does not let it run in between.
    m_x11.Key(X11Keycode(KEY_Z), true);
    // S comes second but wins, because its number 30 is below 43 for Z. The order of the presses
    // within a tick does not count.
    m_x11.Key(X11Keycode(KEY_S), true);
    ASSERT_TRUE(WaitFor([this] { return wxWindow::FindFocus() == KeyField(6); }));
    EXPECT_EQ(KeyField(5)->GetValue(), wxS("S"));
    Pump(std::chrono::milliseconds(100));
    // Z was already down at the tick that bound S, so it has no press edge left for row 6, which
    // keeps its default.
    EXPECT_EQ(KeyField(6)->GetValue(), wxS("V"));  // Z, still held, is no new press
    Codes keys{}, pads{};
    Collect(keys, pads);
    EXPECT_EQ(keys[5], 30);
}

TEST_F(KeyBindingPageTest, KeyHeldBeforeTheFocusBindsOnlyAfterReleaseAndPress)
{
    ShowPage();
    // X binds row 7 and the focus moves on to row 8 while X is still held.
    FocusField(KeyField(7));
    m_x11.Key(X11Keycode(KEY_X), true);
    ASSERT_TRUE(WaitFor([this] { return KeyField(7)->GetValue() == wxS("X"); }));
    ASSERT_EQ(wxWindow::FindFocus(), KeyField(8));
    // Long enough for several ticks, in which a key that is merely held must not bind row 8.
    Pump(std::chrono::milliseconds(150));
    EXPECT_EQ(KeyField(8)->GetValue(), wxS("W"));
    m_x11.Key(X11Keycode(KEY_X), false);
    // Letting go must not bind either. Only the next press does.
    Pump(std::chrono::milliseconds(60));
    EXPECT_EQ(KeyField(8)->GetValue(), wxS("W"));
    m_x11.Key(X11Keycode(KEY_X), true);
    ASSERT_TRUE(WaitFor([this] { return KeyField(8)->GetValue() == wxS("X"); }));
    EXPECT_EQ(wxWindow::FindFocus(), KeyField(9));
}

TEST_F(KeyBindingPageTest, StartRowBindsAndKeepsTheFocus)
{
    ShowPage();
    FocusField(KeyField(13));
    m_x11.Key(X11Keycode(KEY_A), true);
    ASSERT_TRUE(WaitFor([this] { return KeyField(13)->GetValue() == wxS("A"); }));
    // A is released so that B is the only new key, and the pause gives the focus time to move if
    // it wrongly did.
    m_x11.Key(X11Keycode(KEY_A), false);
    Pump(std::chrono::milliseconds(50));
    // Row 13 is the last one and has no row to move on to. A second key therefore binds the same
    // field again.
    EXPECT_EQ(wxWindow::FindFocus(), KeyField(13));
    m_x11.Key(X11Keycode(KEY_B), true);
    ASSERT_TRUE(WaitFor([this] { return KeyField(13)->GetValue() == wxS("B"); }));
    EXPECT_EQ(wxWindow::FindFocus(), KeyField(13));
}

TEST_F(KeyBindingPageTest, KeysDoNotBindPadFieldsAndWithoutAPadThoseNeverChange)
{
    // A real controller would be opened by the page and could change the pad fields on its own.
    if (VirtualPad::AttachedCount() != 0)
        GTEST_SKIP() << "a game controller is attached to this machine";
    ShowPage();
    FocusField(PadField(4));
    // Neither the field nor the focus may react: keyboard input is ignored while a pad field has
    // the focus.
    m_x11.Key(X11Keycode(KEY_ENTER), true);
    Pump(std::chrono::milliseconds(100));
    EXPECT_EQ(PadField(4)->GetValue(), wxS("Pad 1"));
    EXPECT_EQ(wxWindow::FindFocus(), PadField(4));
    EXPECT_TRUE(PadField(4)->IsEnabled());
    // Having no pad is a normal state and not an error, so the column stays enabled and nothing is
    // reported.
    EXPECT_EQ(Notice(), nullptr);
}

TEST_F(KeyBindingPageTest, StickPushedUpBindsTheYMinusDirection)
{
    // Plugged in before the page is shown, since the page sets up its devices on its first tick.
    VirtualPad pad;
    ASSERT_TRUE(pad.IsPlugged());
    ShowPage();
    FocusField(PadField(0));
    // The default of this row is already "Pad -YAxis", so it is emptied to make the new binding
    // visible.
    PadField(0)->ChangeValue(wxString());
    // Axis 1 is Y, and pushing the stick up gives negative values, which is the minus direction
    // with code 128.
    pad.SetAxis(1, -32768);
    ASSERT_TRUE(WaitFor([this] { return PadField(0)->GetValue() == wxS("Pad -YAxis"); }));
    EXPECT_EQ(wxWindow::FindFocus(), PadField(1));
    Codes keys{}, pads{};
    Collect(keys, pads);
    EXPECT_EQ(pads[0], 128);

    // Still held: no new press for the next row. A button is.
    Pump(std::chrono::milliseconds(60));
    EXPECT_EQ(PadField(1)->GetValue(), wxS("Pad +XAxis"));
    // Buttons count from 0 here, so button 10 appears as "Pad 11".
    pad.SetButton(10, true);
    ASSERT_TRUE(WaitFor([this] { return PadField(1)->GetValue() == wxS("Pad 11"); }));
    EXPECT_EQ(wxWindow::FindFocus(), PadField(2));
}

TEST_F(KeyBindingPageTest, ButtonAndStickInOneTickLeaveTheStickDirection)
{
    VirtualPad pad;
    ASSERT_TRUE(pad.IsPlugged());
    ShowPage();
    FocusField(PadField(6));
    // Both changes fall into the same tick. The stick direction, 129, wins over button 3, the
    // reverse of the keyboard, where the lowest number is taken.
    pad.SetButton(3, true);
    pad.SetAxis(0, 32767);
    ASSERT_TRUE(WaitFor([this] { return wxWindow::FindFocus() == PadField(7); }));
    EXPECT_EQ(PadField(6)->GetValue(), wxS("Pad +XAxis"));
    Codes keys{}, pads{};
    Collect(keys, pads);
    EXPECT_EQ(pads[6], 129);
}

TEST_F(KeyBindingPageTest, WithoutAnInputSystemThePageSaysSoAndKeepsTheBindings)
{
    auto world = std::make_shared<fakeinput::FakeWorld>();
    world->creationFails = true;
    // The scripted layer has to be in place before the page is shown and opens its devices.
    fakeinput::FakeLayerScope scope(world);
    ShowPage();
    ASSERT_TRUE(WaitFor([this] { return Notice() != nullptr; }));
    EXPECT_EQ(Notice()->GetLabel(), wxS("入力デバイスを初期化できませんでした。割り当ては変更できません。"));
    SaveScreenshot("keybindingpage-noinput.png");
    for (int row = 0; row < KeyBindingPage::kRowCount; ++row) {
        EXPECT_FALSE(KeyField(row)->IsEnabled());
        EXPECT_FALSE(PadField(row)->IsEnabled());
    }
    EXPECT_EQ(KeyField(1)->GetValue(), wxS("Right"));
    // The fields are disabled but the loaded codes are still handed back unchanged, so storing
    // them would not lose the user's bindings.
    Codes keys{}, pads{};
    Collect(keys, pads);
    EXPECT_EQ(keys, DefaultKeys());
    EXPECT_EQ(pads, DefaultPads());
}

TEST_F(KeyBindingPageTest, KeyboardThatCannotOpenDisablesOnlyTheKeyboardColumn)
{
    auto world = std::make_shared<fakeinput::FakeWorld>();
    world->keyboardFailAt = fakeinput::Step::CooperativeLevel;
    fakeinput::FakeLayerScope scope(world);
    ShowPage();
    ASSERT_TRUE(WaitFor([this] { return Notice() != nullptr; }));
    EXPECT_EQ(Notice()->GetLabel(), wxS("キーボードを開けませんでした。キーボードの割り当ては変更できません。"));
    // Only the keyboard fails to open. The scripted layer has no pad either, but a missing pad
    // does not disable its column.
    EXPECT_FALSE(KeyField(0)->IsEnabled());
    EXPECT_TRUE(PadField(0)->IsEnabled());
}

TEST_F(KeyBindingPageTest, PadThatCannotOpenDisablesThePadColumnTheKeyboardStillBinds)
{
    auto world = std::make_shared<fakeinput::FakeWorld>();
    // A pad is attached but fails while it is being opened, unlike the case without a pad, which
    // gives no notice.
    world->AddPad()->failAt = fakeinput::Step::EnumObjects;
    fakeinput::FakeLayerScope scope(world);
    ShowPage();
    ASSERT_TRUE(WaitFor([this] { return Notice() != nullptr; }));
    EXPECT_EQ(Notice()->GetLabel(), wxS("パッドを開けませんでした。パッドの割り当ては変更できません。"));
    EXPECT_FALSE(PadField(0)->IsEnabled());
    ASSERT_TRUE(KeyField(0)->IsEnabled());
    FocusField(KeyField(0));
    // The page now reads the scripted layer, so the key is pressed there by its scan code and not
    // through the X server.
    world->PressScanCode(0x10, true);  // Q
    ASSERT_TRUE(WaitFor([this] { return KeyField(0)->GetValue() == wxS("Q"); }));
}

} // namespace
