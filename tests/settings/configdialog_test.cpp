// The settings dialog under Xvfb: what each page shows from "config.ini",
// what it writes back, the speed controls, the close question and the save
// rules, with the toolkit's dialog hooks answering the message boxes.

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
#include "tests/settings/settingsfixture.h"
#include "tests/support/wxtesting.h"

namespace {

// The dialog with its controls and state open to the tests.
class ProbeDialog : public ConfigDialog {
public:
    // The dialog has no parent, so the test's stack object alone decides its lifetime.
    // Construction reads "config.ini", so a test has to write the file before it declares the
    // dialog.
    ProbeDialog() : ConfigDialog(nullptr) {}

    // Set: the folder chooser is answered with this (empty: cancelled) and
    // the start folder it got is kept.
    bool m_answerChooser = false;
    wxString m_chooserAnswer;
    wxString m_chooserStart;
    bool ChooseSnapshotFolder(const wxString& start, wxString& chosen) override
    {
        // Without the flag the call goes on to the real chooser, which
        // SelectButtonOpensThePlatformFolderChooser relies on.
        if (!m_answerChooser)
            return ConfigDialog::ChooseSnapshotFolder(start, chosen);
        m_chooserStart = start;
        // The out parameter is set on a cancel too, then to an empty string, so the caller has to
        // go by the return value and not by the text.
        chosen = m_chooserAnswer;
        return !m_chooserAnswer.empty();
    }

    using ConfigDialog::m_buttonOpenFolder;
    using ConfigDialog::m_buttonQuit;
    using ConfigDialog::m_buttonSave;
    using ConfigDialog::m_buttonSelectFolder;
    using ConfigDialog::m_checkEquipAlways;
    using ConfigDialog::m_checkIDashSkewSwap;
    using ConfigDialog::m_choiceWindowSize;
    using ConfigDialog::m_gameSpeed;
    using ConfigDialog::m_keyBindingPage;
    using ConfigDialog::m_notebook;
    using ConfigDialog::m_radioFrameRate;
    using ConfigDialog::m_radioFullscreen;
    using ConfigDialog::m_radioHudFull;
    using ConfigDialog::m_radioHudMini;
    using ConfigDialog::m_radioMinimap;
    using ConfigDialog::m_radioMovie;
    using ConfigDialog::m_radioRuby;
    using ConfigDialog::m_radioScreenSaver;
    using ConfigDialog::m_radioTexture;
    using ConfigDialog::m_radioVoiceWait;
    using ConfigDialog::m_radioWindow;
    using ConfigDialog::m_sliderAdvVoice;
    using ConfigDialog::m_sliderBgm;
    using ConfigDialog::m_sliderGameSpeed;
    using ConfigDialog::m_sliderSe;
    using ConfigDialog::m_sliderVoice;
    using ConfigDialog::m_textGameSpeed;
    using ConfigDialog::m_textSnapshotPath;
};

// Handlers run inside this call, so a test can check the result on its next line. A command event
// also travels up to the parent windows, so a handler bound on the dialog gets it as well. Whether
// anything handled the event is not reported; only the expectations that follow can tell.
template <class Control>
void Send(Control* control, wxEventType type)
{
    wxCommandEvent event(type, control->GetId());
    event.SetEventObject(control);
    control->ProcessWindowEvent(event);
}

void Click(wxButton* button)
{
    Send(button, wxEVT_BUTTON);
}

// SetValue on a radio button sends no event, so the event is sent by hand. The value comes first,
// so that a handler asking the button sees the new state.
void Select(wxRadioButton* radio)
{
    radio->SetValue(true);
    Send(radio, wxEVT_RADIOBUTTON);
}

// As with the radio button, setting the position by code sends no event. The scroll event carries
// the same position as the control, so a handler may read either one.
void MoveSlider(wxSlider* slider, int position)
{
    slider->SetValue(position);
    wxScrollEvent event(wxEVT_SCROLL_THUMBRELEASE, slider->GetId(), position);
    event.SetEventObject(slider);
    slider->ProcessWindowEvent(event);
}

// Types into the speed field and leaves it.
void TypeSpeed(ProbeDialog& dialog, const wxString& text)
{
    // Setting the text is not enough to change the speed; the dialog takes the text over when the
    // field loses the focus.
    dialog.m_textGameSpeed->SetValue(text);
    wxFocusEvent event(wxEVT_KILL_FOCUS, dialog.m_textGameSpeed->GetId());
    event.SetEventObject(dialog.m_textGameSpeed);
    // A focus event is not a command event and does not travel to the parent, so it has to be sent
    // to the text field itself.
    dialog.m_textGameSpeed->ProcessWindowEvent(event);
}

// A message box: its caption, part of its text and its icon, answered.
class ExpectBox : public wxExpectModalBase<wxMessageDialog, ExpectBox> {
public:
    // The style is a set of flags that must be present, and the text only has to occur somewhere
    // in the message. The caption has to match exactly.
    ExpectBox(const wxString& caption, const wxString& textPart, long style, int answer)
        : m_caption(caption), m_textPart(textPart), m_style(style), m_answer(answer) {}

protected:
    // The toolkit's modal hook calls this in place of showing the box. The value returned becomes
    // the result of ShowModal, so it has to be an ID such as wxID_YES and not a style flag such as
    // wxYES.
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        EXPECT_EQ(dialog->GetCaption(), m_caption);
        EXPECT_TRUE(dialog->GetMessage().Contains(m_textPart)) << dialog->GetMessage().utf8_string();
        // Masking first lets the box carry further flags without failing the test.
        EXPECT_EQ(dialog->GetMessageDialogStyle() & m_style, m_style) << m_caption.utf8_string();
        return m_answer;
    }
    // This names the expected box in the failure message when it does not appear.
    wxString GetDefaultDescription() const override { return wxS("message box ") + m_caption; }

private:
    wxString m_caption, m_textPart;
    long m_style;
    int m_answer;
};

// The question asked when the dialog is closed with unsaved changes. wxNO_DEFAULT is part of the
// expectation: a careless Enter must not overwrite the file.
ExpectBox Question(int answer)
{
    return ExpectBox(wxS("設定が変更されています"), wxS("設定が変更されていますが設定を保存しますか？"),
                     wxYES_NO | wxNO_DEFAULT | wxICON_INFORMATION, answer);
}

// It adds nothing to the fixture, but gives these tests a suite name of their own and
// OpenFolderTest a base.
class ConfigDialogTest : public SettingsTest {};

// ------------------------------------------------------------ construction

TEST_F(ConfigDialogTest, HasItsTitleFourPagesAndIcon)
{
    ProbeDialog dialog;
    EXPECT_EQ(dialog.GetTitle(), wxS("環境設定"));
    // A fatal check, because the loop below asks for four pages by index.
    ASSERT_EQ(dialog.m_notebook->GetPageCount(), 4u);
    const wxString pages[] = {wxS("起動設定"), wxS("ゲーム設定"), wxS("音量設定"), wxS("入力設定")};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(dialog.m_notebook->GetPageText(i), pages[i]);
    EXPECT_EQ(dialog.m_notebook->GetSelection(), 0);
    EXPECT_EQ(dialog.m_notebook->GetPage(3), dialog.m_keyBindingPage);
    EXPECT_FALSE(dialog.GetIcons().IsEmpty());
    EXPECT_EQ(dialog.m_buttonSave->GetLabel(), wxS("保存"));
    EXPECT_EQ(dialog.m_buttonQuit->GetLabel(), wxS("終了"));
    EXPECT_EQ(dialog.m_choiceWindowSize->GetCount(), 5u);
    // Index 2 is the unscaled size, the entry WindowSizeTest expects for a width of 1280.
    EXPECT_EQ(dialog.m_choiceWindowSize->GetString(2), wxS("ふつう(100%)"));
    // Three positions stand for the speeds 1.0, 1.5 and 2.0.
    EXPECT_EQ(dialog.m_sliderGameSpeed->GetMin(), 0);
    EXPECT_EQ(dialog.m_sliderGameSpeed->GetMax(), 2);
    // One slider step is ten volume points, so 0 to 10 covers 0 to 100.
    for (wxSlider* slider : {dialog.m_sliderBgm, dialog.m_sliderSe, dialog.m_sliderVoice, dialog.m_sliderAdvVoice}) {
        EXPECT_EQ(slider->GetMin(), 0);
        EXPECT_EQ(slider->GetMax(), 10);
    }
}

// ------------------------------------------------------------ shown from the file

struct Shown {
    // The cases fill this struct by position, so a field added or moved here has to be added or
    // moved in every row of the table.
    bool window;
    int windowSize;
    bool windowSizeEnabled;
    // Indices of the selected entries. The frame rate runs against the file's number: FrameSkip=2
    // is entry 0 and FrameSkip=1 is entry 1.
    int screenSaver, frameRate, texture, movie, minimap;
    const char* speedText;
    int speedSlider;
    // Entry 0 means on and entry 1 means off, so ShowRuby=False gives 1.
    int ruby, voiceWait;
    bool iDash, hudFull, equip;
    // Slider positions, the file's volume divided by ten with the rest dropped: 25 shows as 2 and
    // 59 as 5.
    int bgm, se, voice, advVoice;
};

struct ShownCase {
    const char* label;
    const char* file;
    Shown shown;
};

TEST_F(ConfigDialogTest, EachPageShowsTheFile)
{
    // The last row holds values outside the choices. Volumes are brought into range, so 150 shows
    // as 10 and -5 as 0, while a FrameSkip of 7 leaves entry 0 selected. A speed of 0.25 is kept
    // in the text although the slider cannot go below position 0.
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
        // The cases share one folder. A case without a file needs the one of the case before it
        // gone, or it would show those values instead of the defaults.
        if (ConfigExists())
            wxRemoveFile(ConfigPath());
        if (c.file)
            WriteConfig(c.file);
        // A new dialog for each case, as the file is read during construction.
        ProbeDialog dialog;
        const Shown& s = c.shown;
        EXPECT_EQ(dialog.m_radioWindow->GetValue(), s.window);
        EXPECT_EQ(dialog.m_radioFullscreen->GetValue(), !s.window);
        EXPECT_EQ(dialog.m_choiceWindowSize->GetSelection(), s.windowSize);
        // Full screen disables the size choice but does not clear it: the second case still shows
        // entry 3 for its width of 1600.
        EXPECT_EQ(dialog.m_choiceWindowSize->IsEnabled(), s.windowSizeEnabled);
        EXPECT_EQ(dialog.m_radioScreenSaver->GetSelection(), s.screenSaver);
        EXPECT_EQ(dialog.m_radioFrameRate->GetSelection(), s.frameRate);
        EXPECT_EQ(dialog.m_radioTexture->GetSelection(), s.texture);
        EXPECT_EQ(dialog.m_radioMovie->GetSelection(), s.movie);
        EXPECT_EQ(dialog.m_radioMinimap->GetSelection(), s.minimap);
        EXPECT_EQ(dialog.m_textGameSpeed->GetValue(), s.speedText);
        EXPECT_EQ(dialog.m_sliderGameSpeed->GetValue(), s.speedSlider);
        EXPECT_EQ(dialog.m_radioRuby->GetSelection(), s.ruby);
        EXPECT_EQ(dialog.m_radioVoiceWait->GetSelection(), s.voiceWait);
        EXPECT_EQ(dialog.m_checkIDashSkewSwap->GetValue(), s.iDash);
        EXPECT_EQ(dialog.m_radioHudFull->GetValue(), s.hudFull);
        EXPECT_EQ(dialog.m_radioHudMini->GetValue(), !s.hudFull);
        EXPECT_EQ(dialog.m_checkEquipAlways->GetValue(), s.equip);
        EXPECT_EQ(dialog.m_sliderBgm->GetValue(), s.bgm);
        EXPECT_EQ(dialog.m_sliderSe->GetValue(), s.se);
        EXPECT_EQ(dialog.m_sliderVoice->GetValue(), s.voice);
        EXPECT_EQ(dialog.m_sliderAdvVoice->GetValue(), s.advVoice);
        // None of the cases sets SnapshotPath, so the default is expected throughout.
        EXPECT_EQ(dialog.m_textSnapshotPath->GetValue(), DefaultSnapshotPath());
    }
}

TEST_F(ConfigDialogTest, SnapshotFolderOfTheFileIsShown)
{
    const wxString folder = MakeFolder("shots");
    WriteConfig("[GameConfig]\r\nSnapshotPath=" + folder.utf8_string() + "\r\n");
    ProbeDialog dialog;
    EXPECT_EQ(dialog.m_textSnapshotPath->GetValue(), folder);
}

// ------------------------------------------------------------ written back

struct WrittenCase {
    // "act" works the controls of an open dialog; "check" then looks at the record collected from
    // it, without a save in between.
    const char* label;
    std::function<void(ProbeDialog&)> act;
    std::function<void(const SettingIniData&)> check;
};

TEST_F(ConfigDialogTest, EachControlWritesBackItsMembers)
{
    const wxString folder = MakeFolder("shots");
    const WrittenCase cases[] = {
        {"full screen", [](ProbeDialog& d) { Select(d.m_radioFullscreen); },
         [](const SettingIniData& s) { EXPECT_TRUE(s.m_fullscreen); }},
        {"the window size counts while disabled",
         [](ProbeDialog& d) {
             // SetSelection sends no event, so this row also shows that CollectSettings reads the
             // control itself. The radio button below needs Select, because disabling the size
             // choice hangs on its event.
             d.m_choiceWindowSize->SetSelection(4);
             Select(d.m_radioFullscreen);
             EXPECT_FALSE(d.m_choiceWindowSize->IsEnabled());
         },
         [](const SettingIniData& s) {
             // Entry 4 is a factor of 1.5: 1280 times 1.5 is 1920 and 720 times 1.5 is 1080.
             EXPECT_EQ(s.m_screenWidth, 1920);
             EXPECT_EQ(s.m_screenHeight, 1080);
         }},
        {"screen saver enabled", [](ProbeDialog& d) { d.m_radioScreenSaver->SetSelection(0); },
         [](const SettingIniData& s) { EXPECT_FALSE(s.m_screenSaverCancel); }},
        {"15 draws", [](ProbeDialog& d) { d.m_radioFrameRate->SetSelection(0); },
         [](const SettingIniData& s) { EXPECT_EQ(s.m_frameSkip, 2); }},
        {"30 draws", [](ProbeDialog& d) { d.m_radioFrameRate->SetSelection(1); },
         [](const SettingIniData& s) { EXPECT_EQ(s.m_frameSkip, 1); }},
        {"light textures set both texture keys", [](ProbeDialog& d) { d.m_radioTexture->SetSelection(0); },
         [](const SettingIniData& s) {
             // One radio box stands for two keys, so a file in which they differ cannot come back
             // unchanged. ClosingAfterAChangeAsks builds on that.
             EXPECT_EQ(s.m_fontTexType, 0);
             EXPECT_EQ(s.m_actorTexType, 0);
         }},
        {"light movies", [](ProbeDialog& d) { d.m_radioMovie->SetSelection(0); },
         [](const SettingIniData& s) { EXPECT_EQ(s.m_movieQuality, 0); }},
        {"an existing snapshot folder", [folder](ProbeDialog& d) { d.m_textSnapshotPath->SetValue(folder); },
         [folder](const SettingIniData& s) { EXPECT_EQ(s.m_snapshotPath, folder); }},
        {"a snapshot folder that does not exist keeps the loaded one",
         [](ProbeDialog& d) { d.m_textSnapshotPath->SetValue("/no/such/folder"); },
         [](const SettingIniData& s) { EXPECT_EQ(s.m_snapshotPath, DefaultSnapshotPath()); }},
        {"minimap left", [](ProbeDialog& d) { d.m_radioMinimap->SetSelection(0); },
         [](const SettingIniData& s) { EXPECT_EQ(s.m_minimapPosition, 0); }},
        {"no ruby, no voice wait",
         [](ProbeDialog& d) {
             d.m_radioRuby->SetSelection(1);
             d.m_radioVoiceWait->SetSelection(1);
         },
         [](const SettingIniData& s) {
             EXPECT_FALSE(s.m_showRuby);
             EXPECT_FALSE(s.m_voiceWait);
         }},
        {"i-dash swap", [](ProbeDialog& d) { d.m_checkIDashSkewSwap->SetValue(true); },
         [](const SettingIniData& s) { EXPECT_TRUE(s.m_iDashSkewSwap); }},
        {"mini HUD without equipment",
         [](ProbeDialog& d) {
             Select(d.m_radioHudMini);
             d.m_checkEquipAlways->SetValue(false);
         },
         [](const SettingIniData& s) {
             EXPECT_FALSE(s.m_hudVerbose);
             EXPECT_FALSE(s.m_hudEquipAlways);
         }},
        {"volumes are ten times the slider",
         [](ProbeDialog& d) {
             d.m_sliderBgm->SetValue(10);
             d.m_sliderSe->SetValue(0);
             d.m_sliderVoice->SetValue(3);
             d.m_sliderAdvVoice->SetValue(7);
         },
         [](const SettingIniData& s) {
             EXPECT_EQ(s.m_bgmVolume, 100);
             EXPECT_EQ(s.m_seVolume, 0);
             EXPECT_EQ(s.m_voiceVolume, 30);
             EXPECT_EQ(s.m_advVoiceVolume, 70);
         }},
    };
    // One file serves all the cases, since nothing in the loop saves. Its values are the ones
    // checked at the end of each round.
    WriteConfig("[GameConfig]\r\nHelpShowing=False\r\n[Key]\r\nKey-3=200\r\nPad-0=41\r\n");
    for (const WrittenCase& c : cases) {
        SCOPED_TRACE(c.label);
        ProbeDialog dialog;
        c.act(dialog);
        SettingIniData loaded;
        ASSERT_TRUE(loaded.LoadIniFile("config.ini"));
        // CollectSettings fills in a record it is given, so it starts from a copy of the loaded
        // one. What the dialog does not set keeps its loaded value, as the folder that does not
        // exist shows.
        SettingIniData collected = loaded;
        dialog.CollectSettings(collected);
        c.check(collected);
        // Untouched by every control: the hidden options and the bindings.
        EXPECT_FALSE(collected.m_helpShowing);
        EXPECT_EQ(collected.m_keyBind[3], 200);
        EXPECT_EQ(collected.m_padBind[0], 41);
    }
}

TEST_F(ConfigDialogTest, NothingTouchedCollectsTheLoadedRecord)
{
    // The values are chosen to survive the way through the controls: 1600 selects entry 3, which
    // gives 1600 by 900 again, and 30 becomes slider position 3 and then 30. A volume of 25 would
    // come back as 20 and fail the comparison.
    WriteConfig("[Graphics]\r\nScreenWidth=1600\r\nScreenHeight=900\r\nFrameSkip=1\r\n[GameConfig]\r\nGameSpeed=2.0\r\n"
                "[Sound]\r\nBGMVolume=30\r\n");
    ProbeDialog dialog;
    SettingIniData loaded;
    ASSERT_TRUE(loaded.LoadIniFile("config.ini"));
    SettingIniData collected = loaded;
    dialog.CollectSettings(collected);
    // The whole record is compared, so a member that a control changes unasked shows up here. Such
    // a change would also make an untouched dialog ask its question on closing.
    EXPECT_TRUE(collected == loaded);
}

struct SizeCase {
    // Signed, because the file can hold a negative width.
    std::int32_t width;
    int choice;
};

TEST(WindowSizeTest, ChoiceFromWidthAndSizeFromChoice)
{
    // The cases fit the nearest of the five widths, with a halfway value going up: 800 lies
    // between 640 and 960 and gives 1, 1440 gives 3, but 1439 still gives 2. Widths beyond either
    // end take the end entry, as -400 and 3000 show.
    const SizeCase cases[] = {{1280, 2}, {1600, 3}, {800, 1}, {1000, 1}, {3000, 4}, {0, 0},
                              {-400, 0}, {640, 0},  {960, 1}, {1920, 4}, {1440, 3}, {1439, 2}};
    for (const SizeCase& c : cases)
        EXPECT_EQ(WindowSizeChoiceFromWidth(c.width), c.choice) << c.width;
    const std::pair<int, int> sizes[] = {{640, 360}, {960, 540}, {1280, 720}, {1600, 900}, {1920, 1080}};
    for (int choice = 0; choice < 5; ++choice) {
        // The cast cuts off and does not round, so a factor slightly too small would give 959
        // instead of 960. Factors such as 0.75 and 1.25 are exact in a float.
        EXPECT_EQ(static_cast<int>(WindowSizeFactor(choice) * 1280.0f), sizes[choice].first);
        EXPECT_EQ(static_cast<int>(WindowSizeFactor(choice) * 720.0f), sizes[choice].second);
    }
    // With nothing selected the factor is 1, which gives 1280 by 720.
    EXPECT_EQ(WindowSizeFactor(wxNOT_FOUND), 1.0f);
}

TEST_F(ConfigDialogTest, WindowRadioButtonsEnableTheSizeChoice)
{
    ProbeDialog dialog;
    // Full screen comes first, so the second step proves that the choice is enabled again and was
    // not merely left enabled.
    Select(dialog.m_radioFullscreen);
    EXPECT_FALSE(dialog.m_choiceWindowSize->IsEnabled());
    Select(dialog.m_radioWindow);
    EXPECT_TRUE(dialog.m_choiceWindowSize->IsEnabled());
}

// ------------------------------------------------------------ game speed

TEST_F(ConfigDialogTest, SpeedFieldAndSlider)
{
    ProbeDialog dialog;
    // A speed between the slider's steps is kept as it is and only the slider moves to a near
    // position: 1.25 is halfway and takes 1, 0.25 takes 0 and 3.0 takes 2.
    const struct {
        float speed;
        const char* text;
        int slider;
    } speeds[] = {{1.0f, "1.000000", 0}, {1.5f, "1.500000", 1}, {2.0f, "2.000000", 2},
                  {0.25f, "0.250000", 0}, {3.0f, "3.000000", 2}, {1.25f, "1.250000", 1}};
    for (const auto& s : speeds) {
        dialog.SetGameSpeed(s.speed);
        EXPECT_EQ(dialog.m_textGameSpeed->GetValue(), s.text);
        EXPECT_EQ(dialog.m_sliderGameSpeed->GetValue(), s.slider) << s.text;
    }

    // The loop ended at 1.25 with the slider already on 1. Going back to 1.0 first makes the move
    // below a real one.
    dialog.SetGameSpeed(1.0f);
    MoveSlider(dialog.m_sliderGameSpeed, 1);
    EXPECT_EQ(dialog.m_textGameSpeed->GetValue(), "1.500000");
    // An exact comparison works here, as 1.5 has an exact float value; the same goes for 0.5 and
    // 3.0 below.
    EXPECT_EQ(dialog.m_gameSpeed, 1.5f);

    // The field accepts speeds outside the slider's range; the slider then stays at its end.
    TypeSpeed(dialog, "0.5");
    EXPECT_EQ(dialog.m_textGameSpeed->GetValue(), "0.500000");
    EXPECT_EQ(dialog.m_sliderGameSpeed->GetValue(), 0);
    // Text that is no number, zero, negative or empty is refused, and the last valid speed is
    // written back into the field.
    for (const char* refused : {"abc", "0", "-1", ""}) {
        TypeSpeed(dialog, refused);
        EXPECT_EQ(dialog.m_textGameSpeed->GetValue(), "0.500000") << refused;
        EXPECT_EQ(dialog.m_gameSpeed, 0.5f) << refused;
    }
    TypeSpeed(dialog, "3");
    EXPECT_EQ(dialog.m_gameSpeed, 3.0f);
    EXPECT_EQ(dialog.m_sliderGameSpeed->GetValue(), 2);

    // Typing alone changes nothing until the field is left.
    dialog.m_textGameSpeed->SetValue("1.75");
    // The text now reads 1.75 while the stored speed is still 3. The collection below has to take
    // the stored one.
    EXPECT_EQ(dialog.m_gameSpeed, 3.0f);

    // A record with its initial values will do here, as only the speed is looked at.
    SettingIniData collected;
    dialog.CollectSettings(collected);
    EXPECT_EQ(collected.m_gameSpeed, 3.0f);
}

TEST_F(ConfigDialogTest, SpeedTypedAndSavedLandsInTheFile)
{
    ProbeDialog dialog;
    // The dialog has to be shown first, or the IsShown check after the save would pass without a
    // save.
    dialog.Show();
    TypeSpeed(dialog, "0.5");
    Click(dialog.m_buttonSave);
    EXPECT_FALSE(dialog.IsShown());
    EXPECT_NE(ReadConfig().find("GameSpeed=0.500000\r\n"), std::string::npos);
}

// ------------------------------------------------------------ closing and saving

TEST_F(ConfigDialogTest, SaveWithoutChangeStillWritesTheFile)
{
    // A file without keys leaves the defaults loaded, so the controls match them and there is no
    // change to save.
    WriteConfig("; only a comment\r\n");
    ProbeDialog dialog;
    dialog.Show();
    {
        // The block ends the guard right after the click, before the results are checked.
        NoModalDialog noQuestion;
        Click(dialog.m_buttonSave);
    }
    EXPECT_FALSE(dialog.IsShown());
    const std::string after = ReadConfig();
    // Searching backwards from position 0 can match only at the very start, so this is a "starts
    // with" test: the comment stays in front and the sections follow it.
    EXPECT_EQ(after.rfind("; only a comment\r\n[Graphics]\r\nFullscreen=False\r\n", 0), 0u) << after;
    EXPECT_NE(after.find("[Adventure]\r\nVoiceVolume=80\r\nVoiceWait=True\r\nShowRuby=True\r\n"), std::string::npos);
}

TEST_F(ConfigDialogTest, QuitWithoutChangeAsksNothingAndWritesNothing)
{
    // 30 is a multiple of ten and comes back from the slider as 30. With 25 the dialog would ask,
    // as a case below shows.
    const std::string before = "[Sound]\r\nBGMVolume=30\r\n";
    WriteConfig(before);
    ProbeDialog dialog;
    dialog.Show();
    {
        NoModalDialog noQuestion;
        Click(dialog.m_buttonQuit);
    }
    EXPECT_FALSE(dialog.IsShown());
    EXPECT_EQ(ReadConfig(), before);
}

struct QuestionCase {
    const char* label;
    const char* file;
    std::function<void(ProbeDialog&)> change; // may be empty: the file itself differs from what is shown
    // How the dialog is closed: by its own quit button or through the window's close event.
    std::function<void(ProbeDialog&)> close;
    // The ID the question returns, wxID_YES or wxID_NO.
    int answer;
    const char* savedPart; // nullptr: the file is left untouched
};

TEST_F(ConfigDialogTest, ClosingAfterAChangeAsks)
{
    const auto quit = [](ProbeDialog& d) { Click(d.m_buttonQuit); };
    // Close() sends the close event that the title bar's button causes, so it has to ask the same
    // question as the quit button.
    const auto closeBox = [](ProbeDialog& d) { d.Close(); };
    // Three cases touch no control. What matters is whether the collected record differs from the
    // loaded one: a volume of 25 shows as 2 and is collected as 20, and the one texture choice
    // turns the keys 0 and 1 into 0 and 0.
    const QuestionCase cases[] = {
        {"texture keys that differ, answered Yes", "[Graphics]\r\nFontTexType=0\r\nActorTexType=1\r\n", nullptr, quit,
         wxID_YES, "FontTexType=0\r\nActorTexType=0\r\n"},
        {"texture keys that differ, answered No", "[Graphics]\r\nFontTexType=0\r\nActorTexType=1\r\n", nullptr, quit,
         wxID_NO, nullptr},
        {"a volume of 25 is stored as 20 after Yes", "[Sound]\r\nBGMVolume=25\r\n", nullptr, quit, wxID_YES,
         "BGMVolume=20\r\n"},
        {"the window's close button after a change, answered No", "[Sound]\r\nBGMVolume=30\r\n",
         [](ProbeDialog& d) { d.m_sliderBgm->SetValue(9); }, closeBox, wxID_NO, nullptr},
        {"the window's close button after a change, answered Yes", "[Sound]\r\nBGMVolume=30\r\n",
         [](ProbeDialog& d) { d.m_sliderBgm->SetValue(9); }, closeBox, wxID_YES, "BGMVolume=90\r\n"},
    };
    for (const QuestionCase& c : cases) {
        SCOPED_TRACE(c.label);
        WriteConfig(c.file);
        ProbeDialog dialog;
        dialog.Show();
        // Calling an empty std::function throws, so the cases without a change are skipped here.
        if (c.change)
            c.change(dialog);
        // The macro answers the box while the statement runs and fails the test if the expected
        // box does not appear.
        wxTEST_DIALOG(c.close(dialog), Question(c.answer));
        EXPECT_FALSE(dialog.IsShown());
        // After No the file has to be the same byte for byte; after Yes it is enough that the
        // changed part is in it.
        if (c.savedPart)
            EXPECT_NE(ReadConfig().find(c.savedPart), std::string::npos) << ReadConfig();
        else
            EXPECT_EQ(ReadConfig(), c.file);
    }
}

TEST_F(ConfigDialogTest, AFailedSaveIsReportedAndTheDialogStaysOpen)
{
    // The file's name is taken by a folder, so it cannot be replaced.
    ASSERT_TRUE(wxFileName::Mkdir(ConfigPath() + "/inside", wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    ProbeDialog dialog;
    dialog.Show();
    dialog.m_sliderBgm->SetValue(9);
    wxTEST_DIALOG(Click(dialog.m_buttonSave),
                  ExpectBox(wxS("環境設定"), wxS("設定を保存できませんでした。"), wxOK | wxICON_ERROR, wxID_OK));
    // Hiding the dialog after a failed save would lose the player's changes.
    EXPECT_TRUE(dialog.IsShown());
    EXPECT_EQ(dialog.m_sliderBgm->GetValue(), 9) << "the change is still there";

    // Closing now still asks, as nothing was saved; the save fails again.
    wxTEST_DIALOG(Click(dialog.m_buttonQuit), Question(wxID_YES),
                  ExpectBox(wxS("環境設定"), wxS("設定を保存できませんでした。"), wxOK | wxICON_ERROR, wxID_OK));
    // Two boxes were expected in this order, the question and then the error. A Yes closes the
    // dialog only when the save succeeds.
    EXPECT_TRUE(dialog.IsShown());

    // Once the folder is out of the way the same dialog saves.
    ASSERT_TRUE(wxFileName::Rmdir(ConfigPath(), wxPATH_RMDIR_RECURSIVE));
    {
        NoModalDialog noMessage;
        Click(dialog.m_buttonSave);
    }
    EXPECT_FALSE(dialog.IsShown());
    // The 9 set before the two failed attempts is what gets written, as 90.
    EXPECT_NE(ReadConfig().find("BGMVolume=90\r\n"), std::string::npos);
}

// ------------------------------------------------------------ snapshot folder

// The platform's folder chooser, without a parent, closed by the player.
class ExpectFolderChooser : public wxExpectModalBase<wxDirDialog, ExpectFolderChooser> {
protected:
    // Checks how the platform's chooser is set up and then cancels it, so no folder has to be
    // picked.
    int OnInvoked(wxDirDialog* dialog) const override
    {
        EXPECT_EQ(dialog->GetMessage(), wxS("スナップショットを保存するディレクトリを選んでください"));
        EXPECT_EQ(dialog->GetParent(), nullptr);
        EXPECT_TRUE(dialog->HasFlag(wxRESIZE_BORDER));
        return wxID_CANCEL;
    }
};

TEST_F(ConfigDialogTest, SelectButtonOpensThePlatformFolderChooser)
{
    const wxString start = MakeFolder("start");
    ProbeDialog dialog;
    // m_answerChooser stays false, so the click reaches the dialog's own ChooseSnapshotFolder and
    // opens a real wxDirDialog for the hook to catch.
    dialog.m_textSnapshotPath->SetValue(start);
    wxTEST_DIALOG(Click(dialog.m_buttonSelectFolder), ExpectFolderChooser());
    EXPECT_EQ(dialog.m_textSnapshotPath->GetValue(), start) << "cancelled: the text stays";
}

TEST_F(ConfigDialogTest, ChosenFolderReplacesTheText)
{
    const wxString start = MakeFolder("start");
    const wxString picked = MakeFolder("picked");
    ProbeDialog dialog;
    // The answer is still empty, so the first click counts as cancelled. It shows that the chooser
    // starts from the text in the field and that a cancel leaves that text alone.
    dialog.m_answerChooser = true;
    dialog.m_textSnapshotPath->SetValue(start);
    Click(dialog.m_buttonSelectFolder);
    EXPECT_EQ(dialog.m_chooserStart, start);
    EXPECT_EQ(dialog.m_textSnapshotPath->GetValue(), start) << "cancelled";
    dialog.m_chooserAnswer = picked;
    Click(dialog.m_buttonSelectFolder);
    EXPECT_EQ(dialog.m_textSnapshotPath->GetValue(), picked);
}

#ifndef __WXMSW__
// "フォルダを開く" through the desktop's opener: a stand-in xdg-open first in
// PATH writes down the arguments it gets.
class OpenFolderTest : public ConfigDialogTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first, since the folder and the record file made below are
        // placed with its help.
        ConfigDialogTest::SetUp();
        const wxString bin = MakeFolder("bin");
        m_record = m_temporaryHome.Path("opened.txt");
        const wxString script = bin + "/xdg-open";
        // One line is written per argument, so a path split in two would show as two lines. The
        // stream is a temporary that closes at the end of this statement, which makes the script
        // complete before it is run.
        std::ofstream(script.fn_str()) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
                                       << m_record.utf8_string() << "'\n";
        // Without the execute permission the search through PATH would pass the script over.
        wxChmod(script, 0755);
        wxGetEnv("PATH", &m_savedPath);
        // Child processes inherit this PATH, and the first match wins over an installed xdg-open.
        wxSetEnv("PATH", bin + ":" + m_savedPath);
    }
    void TearDown() override
    {
        wxSetEnv("PATH", m_savedPath);
        ConfigDialogTest::TearDown();
    }

    // The arguments the opener got, waiting a while for it to run.
    std::string Opened(bool expectSomething)
    {
        // Waits at most 100 times 50 ms, five seconds, for the record to appear. When nothing is
        // expected the loop ends at once.
        for (int i = 0; i < 100 && expectSomething && !wxFileExists(m_record); ++i)
            wxMilliSleep(50);
        // The shell creates the record before printf has filled it, so a short wait follows even
        // once it is there. The longer wait gives an opener started by mistake time to show
        // itself.
        wxMilliSleep(expectSomething ? 100 : 300);
        // If the record does not exist the stream stays closed and the result is an empty string,
        // which is what a test without an opener expects.
        std::ifstream in(m_record.fn_str());
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    wxString m_record;
    wxString m_savedPath;
};

TEST_F(OpenFolderTest, OpensAnExistingFolderAsOneArgument)
{
    // The name holds spaces, a semicolon and a command substitution. Passed through a shell, the
    // path would be split and parts of it run; as one argument it arrives unchanged.
    const wxString folder = MakeFolder("a b; touch pwned $(touch pwned2)");
    ProbeDialog dialog;
    dialog.m_textSnapshotPath->SetValue(folder);
    {
        NoModalDialog noWarning;
        Click(dialog.m_buttonOpenFolder);
    }
    // The dialog hands the folder over with a slash at its end. The single line shows that it was
    // a single argument.
    EXPECT_EQ(Opened(true), folder.utf8_string() + "/\n");
    // The commands inside the name would have left these files in the current folder.
    EXPECT_FALSE(wxFileExists("pwned"));
    EXPECT_FALSE(wxFileExists("pwned2"));
}

TEST_F(OpenFolderTest, TextThatNamesNoFolderOnlyWarns)
{
    ProbeDialog dialog;
    // None of these names an existing folder. The empty text and "-h", which looks like an option,
    // have to be refused in the same way as a missing path.
    for (const char* typed : {"; touch pwned", "/no/such/folder", "", "-h"}) {
        dialog.m_textSnapshotPath->SetValue(typed);
        wxTEST_DIALOG(Click(dialog.m_buttonOpenFolder),
                      ExpectBox(wxS("フォルダを開く"), wxS("フォルダを開けませんでした。"), wxOK | wxICON_EXCLAMATION,
                                wxID_OK));
    }
    // Checked once after the loop: the record is appended to, so a call for any of the four texts
    // would still be in it.
    EXPECT_EQ(Opened(false), "");
    EXPECT_FALSE(wxFileExists("pwned"));
}
#endif

} // namespace
