// The settings dialog under Xvfb: its pages, what each shows from
// "config.ini", what it writes back, and the speed controls.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <wx/dirdlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "launcher/settings/configdialog.h"
#include "launcher/settings/keybindingpage.h"
#include "tests/launcher/settings/configdialogprobe.h"
#include "tests/launcher/settings/settingsfixture.h"
#include "tests/support/wxtesting.h"

namespace {

using namespace configdialog_test;

// ------------------------------------------------------------ construction

TEST_F(ConfigDialogTest, HasItsTitleFourPagesAndIcon)
{
    // The dialog is never shown in this test: its pages and controls exist as soon as it is
    // constructed.
    ProbeDialog dialog;
    EXPECT_EQ(dialog.GetTitle(), wxS("環境設定"));
    // An assertion rather than an expectation, because the loop below asks for the texts of pages
    // 0 to 3 and page 3 is read again after it.
    ASSERT_EQ(dialog.Pages()->GetPageCount(), 4u);
    const wxString pages[] = {wxS("起動設定"), wxS("ゲーム設定"), wxS("音量設定"), wxS("入力設定")};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(dialog.Pages()->GetPageText(i), pages[i]);
    EXPECT_EQ(dialog.Pages()->GetSelection(), 0);
    EXPECT_EQ(dialog.Pages()->GetPage(3), dialog.KeyBindingPageOf());
    EXPECT_FALSE(dialog.GetIcons().IsEmpty());
    EXPECT_EQ(dialog.SaveButton()->GetLabel(), wxS("保存"));
    EXPECT_EQ(dialog.QuitButton()->GetLabel(), wxS("終了"));
    // The five entries match the five factors of WindowSizeFactor, so index 2, the 100% entry,
    // stands for 1280 by 720.
    EXPECT_EQ(dialog.WindowSizeChoice()->GetCount(), 5u);
    EXPECT_EQ(dialog.WindowSizeChoice()->GetString(2), wxS("ふつう(100%)"));
    // Three positions, half a speed step apart: 0 is 1.0, 1 is 1.5 and 2 is 2.0.
    EXPECT_EQ(dialog.GameSpeedSlider()->GetMin(), 0);
    EXPECT_EQ(dialog.GameSpeedSlider()->GetMax(), 2);
    // Eleven positions for volumes from 0 to 100, ten to a step.
    for (wxSlider* slider : {dialog.BgmSlider(), dialog.SeSlider(), dialog.VoiceSlider(), dialog.AdvVoiceSlider()}) {
        EXPECT_EQ(slider->GetMin(), 0);
        EXPECT_EQ(slider->GetMax(), 10);
    }
}

// ------------------------------------------------------------ shown from the file

struct Shown {
    // True for the window radio button; the full screen button must show the opposite.
    bool window;
    int windowSize;
    // Follows the mode: the size can be picked only while the window mode is selected.
    bool windowSizeEnabled;
    int screenSaver, frameRate, texture, movie, minimap;
    // The text always has six decimals and shows the speed as it is, while the slider can only
    // show the position nearest to it.
    const char* speedText;
    int speedSlider;
    // Both boxes list the "on" choice first, so 0 means True in the file and 1 means False.
    int ruby, voiceWait;
    bool iDash, hudFull, equip;
    int bgm, se, voice, advVoice;
};

// A null file stands for no "config.ini" at all, which is different from an empty one.
struct ShownCase {
    const char* label;
    const char* file;
    Shown shown;
};

// Several controls turn the file's value around or round it. FrameSkip=2 selects frame rate 0, 1
// selects 1, and the default selects 2. Volumes drop the remainder, so 25 shows as 2 and 59 as 5,
// and values outside the range stop at an end: 150 shows as 10 and -5 as 0.
TEST_F(ConfigDialogTest, EachPageShowsTheFile)
{
    const ShownCase cases[] = {
        {"defaults", nullptr,
         {true, 2, true, 1, 2, 1, 1, 2, "1.000000", 0, 0, 0, false, true, true, 2, 4, 8, 8}},
        {"every other choice",
         "[Graphics]\r\nFullscreen=True\r\nScreenWidth=1600\r\nScreenSaverCancel=False\r\nFrameSkip=2\r\n"
         "FontTexType=0\r\nMovieQuality=0\r\n[Sound]\r\nBGMVolume=25\r\nSEVolume=0\r\nVoiceVolume=100\r\n"
         "[GameConfig]\r\nIDashSkewSwap=True\r\nMinimapPosition=0\r\nGameSpeed=2.0\r\nHUDVerbose=False\r\n"
         "HUDEquipAlways=False\r\n[Adventure]\r\nVoiceVolume=59\r\nVoiceWait=False\r\nShowRuby=False\r\n",
         {false, 3, false, 0, 0, 0, 0, 0, "2.000000", 2, 1, 1, true, false, false, 2, 0, 10, 5}},
        {"FrameSkip 1, speed 1.5, centre minimap",
         "[Graphics]\r\nFrameSkip=1\r\nScreenWidth=800\r\n[GameConfig]\r\nGameSpeed=1.5\r\nMinimapPosition=1\r\n",
         {true, 1, true, 1, 1, 1, 1, 1, "1.500000", 1, 0, 0, false, true, true, 2, 4, 8, 8}},
        {"values that name no choice keep the choice of creation",
         "[Graphics]\r\nFrameSkip=7\r\nFontTexType=4\r\nMovieQuality=5\r\n[GameConfig]\r\nMinimapPosition=3\r\n"
         "GameSpeed=0.25\r\n[Sound]\r\nBGMVolume=150\r\nSEVolume=-5\r\n",
         {true, 2, true, 1, 0, 0, 0, 0, "0.250000", 0, 0, 0, false, true, true, 10, 0, 8, 8}},
    };
    for (const ShownCase& c : cases) {
        SCOPED_TRACE(c.label);
        // All cases share one path, so the file of the case before has to go first; a case without
        // a file would otherwise read it.
        if (ConfigExists())
            wxRemoveFile(ConfigPath());
        if (c.file)
            WriteConfig(c.file);
        // The dialog takes its values from the file while it is constructed, so it must come after
        // the writing.
        ProbeDialog dialog;
        const Shown& s = c.shown;
        EXPECT_EQ(dialog.WindowRadio()->GetValue(), s.window);
        EXPECT_EQ(dialog.FullscreenRadio()->GetValue(), !s.window);
        EXPECT_EQ(dialog.WindowSizeChoice()->GetSelection(), s.windowSize);
        EXPECT_EQ(dialog.WindowSizeChoice()->IsEnabled(), s.windowSizeEnabled);
        EXPECT_EQ(dialog.ScreenSaverBox()->GetSelection(), s.screenSaver);
        EXPECT_EQ(dialog.FrameRateBox()->GetSelection(), s.frameRate);
        EXPECT_EQ(dialog.TextureBox()->GetSelection(), s.texture);
        EXPECT_EQ(dialog.MovieBox()->GetSelection(), s.movie);
        EXPECT_EQ(dialog.MinimapBox()->GetSelection(), s.minimap);
        EXPECT_EQ(dialog.GameSpeedText()->GetValue(), s.speedText);
        EXPECT_EQ(dialog.GameSpeedSlider()->GetValue(), s.speedSlider);
        EXPECT_EQ(dialog.RubyBox()->GetSelection(), s.ruby);
        EXPECT_EQ(dialog.VoiceWaitBox()->GetSelection(), s.voiceWait);
        EXPECT_EQ(dialog.IDashSkewSwapCheck()->GetValue(), s.iDash);
        EXPECT_EQ(dialog.HudFullRadio()->GetValue(), s.hudFull);
        EXPECT_EQ(dialog.HudMiniRadio()->GetValue(), !s.hudFull);
        EXPECT_EQ(dialog.EquipAlwaysCheck()->GetValue(), s.equip);
        EXPECT_EQ(dialog.BgmSlider()->GetValue(), s.bgm);
        EXPECT_EQ(dialog.SeSlider()->GetValue(), s.se);
        EXPECT_EQ(dialog.VoiceSlider()->GetValue(), s.voice);
        EXPECT_EQ(dialog.AdvVoiceSlider()->GetValue(), s.advVoice);
        // No case sets SnapshotPath, so the field must fall back to the default folder every time.
        EXPECT_EQ(dialog.SnapshotPathText()->GetValue(), DefaultSnapshotPath());
    }
}

TEST_F(ConfigDialogTest, SnapshotFolderOfTheFileIsShown)
{
    const wxString folder = MakeFolder("shots");
    // The path goes into the file as UTF-8 and must come back as the same wxString.
    WriteConfig("[GameConfig]\r\nSnapshotPath=" + folder.utf8_string() + "\r\n");
    ProbeDialog dialog;
    EXPECT_EQ(dialog.SnapshotPathText()->GetValue(), folder);
    // Wider than the field: the tooltip shows the whole path, and follows
    // what the player types or chooses.
    EXPECT_EQ(dialog.SnapshotPathText()->GetToolTipText(), folder);
    // SetValue on a text field sends a text event, as typing does, and that is what lets the
    // tooltip follow. The longer path was never created, so the tooltip does not depend on the
    // folder being there.
    dialog.SnapshotPathText()->SetValue(folder + wxS("/二枚目"));
    EXPECT_EQ(dialog.SnapshotPathText()->GetToolTipText(), folder + wxS("/二枚目"));
}

// ------------------------------------------------------------ written back

struct WrittenCase {
    const char* label;
    std::function<void(ProbeDialog&)> act;
    std::function<void(const SettingIniData&)> check;
};

// CollectSettings turns the state of the controls into a settings record without writing the file.
// That lets each case look at the members themselves, and one file serves all the cases.
TEST_F(ConfigDialogTest, EachControlWritesBackItsMembers)
{
    const wxString folder = MakeFolder("shots");
    const WrittenCase cases[] = {
        {"full screen", [](ProbeDialog& d) { Select(d.FullscreenRadio()); },
         [](const SettingIniData& s) { EXPECT_TRUE(s.m_fullscreen); }},
        {"the window size counts while disabled",
         [](ProbeDialog& d) {
             // The size is picked before the mode changes, so the choice is disabled by the time
             // it is collected. Index 4 is the factor 1.5, and 1280 by 720 becomes 1920 by 1080.
             d.WindowSizeChoice()->SetSelection(4);
             Select(d.FullscreenRadio());
             // Makes sure that the choice really is disabled; otherwise the case would prove
             // nothing about its name.
             EXPECT_FALSE(d.WindowSizeChoice()->IsEnabled());
         },
         [](const SettingIniData& s) {
             EXPECT_EQ(s.m_screenWidth, 1920);
             EXPECT_EQ(s.m_screenHeight, 1080);
         }},
        {"screen saver enabled", [](ProbeDialog& d) { d.ScreenSaverBox()->SetSelection(0); },
         [](const SettingIniData& s) { EXPECT_FALSE(s.m_screenSaverCancel); }},
        {"15 draws", [](ProbeDialog& d) { d.FrameRateBox()->SetSelection(0); },
         [](const SettingIniData& s) { EXPECT_EQ(s.m_frameSkip, 2); }},
        {"30 draws", [](ProbeDialog& d) { d.FrameRateBox()->SetSelection(1); },
         [](const SettingIniData& s) { EXPECT_EQ(s.m_frameSkip, 1); }},
        {"light textures set both texture keys", [](ProbeDialog& d) { d.TextureBox()->SetSelection(0); },
         [](const SettingIniData& s) {
             // There is a single texture box, but the font and actor textures are separate keys.
             // Both have to follow it, or the two would drift apart in the file.
             EXPECT_EQ(s.m_fontTexType, 0);
             EXPECT_EQ(s.m_actorTexType, 0);
         }},
        {"light movies", [](ProbeDialog& d) { d.MovieBox()->SetSelection(0); },
         [](const SettingIniData& s) { EXPECT_EQ(s.m_movieQuality, 0); }},
        {"an existing snapshot folder", [folder](ProbeDialog& d) { d.SnapshotPathText()->SetValue(folder); },
         [folder](const SettingIniData& s) { EXPECT_EQ(s.m_snapshotPath, folder); }},
        {"a snapshot folder that does not exist keeps the loaded one",
         [](ProbeDialog& d) { d.SnapshotPathText()->SetValue("/no/such/folder"); },
         [](const SettingIniData& s) { EXPECT_EQ(s.m_snapshotPath, DefaultSnapshotPath()); }},
        {"minimap left", [](ProbeDialog& d) { d.MinimapBox()->SetSelection(0); },
         [](const SettingIniData& s) { EXPECT_EQ(s.m_minimapPosition, 0); }},
        {"no ruby, no voice wait",
         [](ProbeDialog& d) {
             // Index 1 is the "off" choice in both boxes, so it has to come back as false.
             d.RubyBox()->SetSelection(1);
             d.VoiceWaitBox()->SetSelection(1);
         },
         [](const SettingIniData& s) {
             EXPECT_FALSE(s.m_showRuby);
             EXPECT_FALSE(s.m_voiceWait);
         }},
        {"i-dash swap", [](ProbeDialog& d) { d.IDashSkewSwapCheck()->SetValue(true); },
         [](const SettingIniData& s) { EXPECT_TRUE(s.m_iDashSkewSwap); }},
        {"mini HUD without equipment",
         [](ProbeDialog& d) {
             // The radio button goes through Select, which also sends its event. The check box is
             // only set, since its state is read when the settings are collected.
             Select(d.HudMiniRadio());
             d.EquipAlwaysCheck()->SetValue(false);
         },
         [](const SettingIniData& s) {
             EXPECT_FALSE(s.m_hudVerbose);
             EXPECT_FALSE(s.m_hudEquipAlways);
         }},
        {"volumes are ten times the slider",
         [](ProbeDialog& d) {
             // The four sliders get four different positions, so two volumes swapped by mistake
             // would show up. Position 3, for example, becomes 30.
             d.BgmSlider()->SetValue(10);
             d.SeSlider()->SetValue(0);
             d.VoiceSlider()->SetValue(3);
             d.AdvVoiceSlider()->SetValue(7);
         },
         [](const SettingIniData& s) {
             EXPECT_EQ(s.m_bgmVolume, 100);
             EXPECT_EQ(s.m_seVolume, 0);
             EXPECT_EQ(s.m_voiceVolume, 30);
             EXPECT_EQ(s.m_advVoiceVolume, 70);
         }},
    };
    // These keys have no control among those the cases use, and so they show whether collecting
    // leaves the rest of the record alone.
    WriteConfig("[GameConfig]\r\nHelpShowing=False\r\n[Key]\r\nKey-3=200\r\nPad-0=41\r\n");
    for (const WrittenCase& c : cases) {
        SCOPED_TRACE(c.label);
        ProbeDialog dialog;
        c.act(dialog);
        // The file is read a second time, apart from the dialog's own copy, to get a record to
        // collect into.
        SettingIniData loaded;
        ASSERT_TRUE(loaded.LoadIniFile("config.ini"));
        // Collecting starts from a copy of the loaded record, not an empty one, because members
        // without a control keep whatever the given record holds.
        SettingIniData collected = loaded;
        dialog.CollectSettings(collected);
        c.check(collected);
        // Untouched by every control: the hidden options and the bindings.
        EXPECT_FALSE(collected.m_helpShowing);
        // The number in the key name is the index into the array: Key-3 fills entry 3 and Pad-0
        // entry 0.
        EXPECT_EQ(collected.m_keyBind[3], 200);
        EXPECT_EQ(collected.m_padBind[0], 41);
    }
}

// Every value here survives the way to the control and back: width 1600 is choice 3 and becomes
// 1600 by 900 again, volume 30 is position 3 and becomes 30. If an untouched dialog collected
// anything else, closing it would ask about a change the player never made.
TEST_F(ConfigDialogTest, NothingTouchedCollectsTheLoadedRecord)
{
    WriteConfig("[Graphics]\r\nScreenWidth=1600\r\nScreenHeight=900\r\nFrameSkip=1\r\n[GameConfig]\r\nGameSpeed=2.0\r\n"
                "[Sound]\r\nBGMVolume=30\r\n");
    ProbeDialog dialog;
    SettingIniData loaded;
    ASSERT_TRUE(loaded.LoadIniFile("config.ini"));
    SettingIniData collected = loaded;
    dialog.CollectSettings(collected);
    EXPECT_TRUE(collected == loaded);
}

// A width as the file may hold it and the index of the size choice it selects.
struct SizeCase {
    std::int32_t width;
    int choice;
};

// Needs neither a dialog nor a file, so it is a plain test without the fixture. The width selects
// the nearest of the five sizes, and a width halfway between two takes the larger: 1440 lies
// midway between 1280 and 1600 and gives 3, while 1439 still gives 2. Widths past either end, such
// as 3000, 0 or -400, take the last or first size.
TEST(WindowSizeTest, ChoiceFromWidthAndSizeFromChoice)
{
    const SizeCase cases[] = {{1280, 2}, {1600, 3}, {800, 1}, {1000, 1}, {3000, 4}, {0, 0},
                              {-400, 0}, {640, 0},  {960, 1}, {1920, 4}, {1440, 3}, {1439, 2}};
    for (const SizeCase& c : cases)
        EXPECT_EQ(WindowSizeChoiceFromWidth(c.width), c.choice) << c.width;
    const std::pair<int, int> sizes[] = {{640, 360}, {960, 540}, {1280, 720}, {1600, 900}, {1920, 1080}};
    for (int choice = 0; choice < 5; ++choice) {
        // The cast cuts off the fraction, so a factor even slightly too small would lose a pixel.
        // The expected factors 0.5, 0.75, 1, 1.25 and 1.5 are exact as floats.
        EXPECT_EQ(static_cast<int>(WindowSizeFactor(choice) * 1280.0f), sizes[choice].first);
        EXPECT_EQ(static_cast<int>(WindowSizeFactor(choice) * 720.0f), sizes[choice].second);
    }
    // wxNOT_FOUND is the index of a choice with nothing selected; it has to give the plain 1280 by
    // 720 size.
    EXPECT_EQ(WindowSizeFactor(wxNOT_FOUND), 1.0f);
}

TEST_F(ConfigDialogTest, WindowRadioButtonsEnableTheSizeChoice)
{
    ProbeDialog dialog;
    // Setting the radio button alone would send no event and leave the size choice as it was, so
    // Select is needed here.
    Select(dialog.FullscreenRadio());
    EXPECT_FALSE(dialog.WindowSizeChoice()->IsEnabled());
    Select(dialog.WindowRadio());
    EXPECT_TRUE(dialog.WindowSizeChoice()->IsEnabled());
}

// ------------------------------------------------------------ game speed

TEST_F(ConfigDialogTest, SpeedFieldAndSlider)
{
    ProbeDialog dialog;
    // The text keeps speeds that the slider cannot show: 0.25 and 3.0 sit at its ends, and 1.25,
    // halfway between two positions, goes up to position 1.
    const struct {
        float speed;
        const char* text;
        int slider;
    } speeds[] = {{1.0f, "1.000000", 0}, {1.5f, "1.500000", 1}, {2.0f, "2.000000", 2},
                  {0.25f, "0.250000", 0}, {3.0f, "3.000000", 2}, {1.25f, "1.250000", 1}};
    for (const auto& s : speeds) {
        dialog.SetGameSpeed(s.speed);
        EXPECT_EQ(dialog.GameSpeedText()->GetValue(), s.text);
        EXPECT_EQ(dialog.GameSpeedSlider()->GetValue(), s.slider) << s.text;
    }

    // The loop ended at 1.25 with the slider on 1 already. Going back to 1.0 puts it on 0, so the
    // next step is a real move.
    dialog.SetGameSpeed(1.0f);
    MoveSlider(dialog.GameSpeedSlider(), 1);
    EXPECT_EQ(dialog.GameSpeedText()->GetValue(), "1.500000");
    // The slider sets the speed as well as the text: position 1 is 1.0 plus one half.
    EXPECT_EQ(SpeedToSave(dialog), 1.5f);

    // 0.5 is below the slider's range but still accepted. The slider stays at 0, which alone would
    // mean 1.0, so the speed to save cannot be taken from its position.
    TypeSpeed(dialog, "0.5");
    EXPECT_EQ(dialog.GameSpeedText()->GetValue(), "0.500000");
    EXPECT_EQ(dialog.GameSpeedSlider()->GetValue(), 0);
    // Text that is no number, zero, a negative number and an empty field are all refused. The
    // field then goes back to the last accepted speed, 0.5, and that speed is still the one to be
    // saved.
    for (const char* refused : {"abc", "0", "-1", ""}) {
        TypeSpeed(dialog, refused);
        EXPECT_EQ(dialog.GameSpeedText()->GetValue(), "0.500000") << refused;
        EXPECT_EQ(SpeedToSave(dialog), 0.5f) << refused;
    }
    // There is no upper limit at the slider's end: 3 is kept as typed while the slider rests on 2.
    TypeSpeed(dialog, "3");
    EXPECT_EQ(SpeedToSave(dialog), 3.0f);
    EXPECT_EQ(dialog.GameSpeedSlider()->GetValue(), 2);

    // Typing alone changes nothing until the field is left.
    dialog.GameSpeedText()->SetValue("1.75");
    // The field reads 1.75 now, but it was not left, so the speed accepted last still counts.
    EXPECT_EQ(SpeedToSave(dialog), 3.0f);

    SettingIniData collected;
    dialog.CollectSettings(collected);
    EXPECT_EQ(collected.m_gameSpeed, 3.0f);
}

// The whole way from the keyboard to the file, where the test above stops at the collected record.
TEST_F(ConfigDialogTest, SpeedTypedAndSavedLandsInTheFile)
{
    ProbeDialog dialog;
    dialog.Show();
    // The speed must be accepted before the click. Click only sends a button event and moves no
    // focus, so the field would not be left by it.
    TypeSpeed(dialog, "0.5");
    Click(dialog.SaveButton());
    EXPECT_FALSE(dialog.IsShown());
    EXPECT_NE(ReadConfig().find("GameSpeed=0.500000\r\n"), std::string::npos);
}

} // namespace
