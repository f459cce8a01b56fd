/*
 * Lets tests drive the real settings dialog without a person at the screen. ProbeDialog finds its
 * controls by their visible texts, their surroundings or their type; the helper functions then
 * change a control and send it the event that a player's action would cause. Events are handled
 * before the helper returns, so a test can check the result on the next line. Message boxes are
 * answered by ExpectBox, which a test sets up around the action that brings them up. The tests'
 * fixture is declared at the end.
 */
#pragma once
// What the settings dialog tests share: the dialog with its controls open to
// them, control events as the toolkit sends them, and message box answers.

#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dirdlg.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/radiobox.h>
#include <wx/radiobut.h>
#include <wx/slider.h>
#include <wx/textctrl.h>

#include "launcher/settings/configdialog.h"
#include "launcher/settings/keybindingpage.h"
#include "tests/launcher/settings/settingsfixture.h"
#include "tests/support/findwindow.h"
#include "tests/support/wxtesting.h"

namespace configdialog_test {

// The dialog as the tests drive it: its folder chooser answered, its
// controls found as the player finds them.
class ProbeDialog : public ConfigDialog {
public:
    ProbeDialog() : ConfigDialog(nullptr) {}

    // Set: the folder chooser is answered with this (empty: cancelled) and
    // the start folder it got is kept.
    bool m_answerChooser = false;
    wxString m_chooserAnswer;
    wxString m_chooserStart;
    // Stands in for the platform's chooser only after a test has set m_answerChooser; until then
    // the real one is used.
    bool ChooseSnapshotFolder(const wxString& start, wxString& chosen) override
    {
        if (!m_answerChooser)
            return ConfigDialog::ChooseSnapshotFolder(start, chosen);
        m_chooserStart = start;
        chosen = m_chooserAnswer;
        // The caller learns from the return value whether a folder was chosen, so an empty answer
        // works as a cancelled chooser.
        return !m_chooserAnswer.empty();
    }

    // The controls, found by the texts on them or beside them.
    wxButton* SaveButton() { return FindLabelled<wxButton>(this, wxS("保存")); }
    // Each of these calls searches the window tree again and returns a pointer that the dialog
    // owns. The text must match the one in the dialog, so a changed caption has to be changed here
    // too.
    wxButton* QuitButton() { return FindLabelled<wxButton>(this, wxS("終了")); }
    wxButton* SelectFolderButton() { return FindLabelled<wxButton>(this, wxS("選択")); }
    wxButton* OpenFolderButton() { return FindLabelled<wxButton>(this, wxS("フォルダを開く")); }
    wxCheckBox* EquipAlwaysCheck() { return FindLabelled<wxCheckBox>(this, wxS("装備常時表示")); }
    wxCheckBox* IDashSkewSwapCheck() { return FindLabelled<wxCheckBox>(this, wxS("ｉダッシュ・ななめ移動を反転")); }
    wxRadioButton* WindowRadio() { return FindLabelled<wxRadioButton>(this, wxS("ウィンドウ")); }
    wxRadioButton* FullscreenRadio() { return FindLabelled<wxRadioButton>(this, wxS("フルスクリーン")); }
    wxRadioButton* HudFullRadio() { return FindLabelled<wxRadioButton>(this, wxS("フルHDD")); }
    wxRadioButton* HudMiniRadio() { return FindLabelled<wxRadioButton>(this, wxS("ミニHUD")); }
    wxRadioBox* ScreenSaverBox() { return FindLabelled<wxRadioBox>(this, wxS("スクリーンセーバー")); }
    wxRadioBox* FrameRateBox() { return FindLabelled<wxRadioBox>(this, wxS("描画回数")); }
    wxRadioBox* TextureBox() { return FindLabelled<wxRadioBox>(this, wxS("テクスチャ")); }
    wxRadioBox* MovieBox() { return FindLabelled<wxRadioBox>(this, wxS("ムービー")); }
    wxRadioBox* MinimapBox() { return FindLabelled<wxRadioBox>(this, wxS("ミニマップ表示位置")); }
    wxRadioBox* RubyBox() { return FindLabelled<wxRadioBox>(this, wxS("ADVルビ表示")); }
    wxRadioBox* VoiceWaitBox() { return FindLabelled<wxRadioBox>(this, wxS("ADVボイスウェイト")); }
    wxSlider* BgmSlider() { return FindAfterText<wxSlider>(this, wxS("BGM")); }
    wxSlider* SeSlider() { return FindAfterText<wxSlider>(this, wxS("SE")); }
    // This text is also the end of the one for the adventure voice slider, so the search must not
    // mix up the two.
    wxSlider* VoiceSlider() { return FindAfterText<wxSlider>(this, wxS("ボイス")); }
    wxSlider* AdvVoiceSlider() { return FindAfterText<wxSlider>(this, wxS("ADVボイス")); }
    // The slider and the text field share one box and are told apart by their type alone.
    wxSlider* GameSpeedSlider() { return FindInBox<wxSlider>(this, wxS("ゲーム速度")); }
    wxTextCtrl* GameSpeedText() { return FindInBox<wxTextCtrl>(this, wxS("ゲーム速度")); }
    wxTextCtrl* SnapshotPathText() { return FindInBox<wxTextCtrl>(this, wxS("スナップショット")); }
    // Found by type only: another wxChoice placed earlier in the dialog would be returned instead.
    wxChoice* WindowSizeChoice() { return FindFirst<wxChoice>(this); }
    wxNotebook* Pages() { return FindFirst<wxNotebook>(this); }
    KeyBindingPage* KeyBindingPageOf() { return FindFirst<KeyBindingPage>(this); }
};

// Sends a command event straight to the control. Such events travel up to the parent windows, so
// handlers bound on the page or the dialog get it as well.
template <class Control>
void Send(Control* control, wxEventType type)
{
    wxCommandEvent event(type, control->GetId());
    event.SetEventObject(control);
    control->ProcessWindowEvent(event);
}

inline void Click(wxButton* button)
{
    Send(button, wxEVT_BUTTON);
}

inline void Select(wxRadioButton* radio)
{
    // SetValue changes the button silently; the event after it is what makes the dialog react.
    radio->SetValue(true);
    Send(radio, wxEVT_RADIOBUTTON);
}

inline void MoveSlider(wxSlider* slider, int position)
{
    // The position is set first and also carried by the event, so a handler may read either. Only
    // the end of a drag is sent, not the movement before it.
    slider->SetValue(position);
    wxScrollEvent event(wxEVT_SCROLL_THUMBRELEASE, slider->GetId(), position);
    event.SetEventObject(slider);
    slider->ProcessWindowEvent(event);
}

// The game speed the dialog would save now.
inline float SpeedToSave(ProbeDialog& dialog)
{
    // The record starts with its defaults and only the speed is read from it, so nothing else
    // collected matters here.
    SettingIniData settings;
    dialog.CollectSettings(settings);
    return settings.m_gameSpeed;
}

// Types into the speed field and leaves it.
inline void TypeSpeed(ProbeDialog& dialog, const wxString& text)
{
    dialog.GameSpeedText()->SetValue(text);
    // Focus events do not travel up to parent windows, so this one has to be sent to the field
    // itself.
    wxFocusEvent event(wxEVT_KILL_FOCUS, dialog.GameSpeedText()->GetId());
    event.SetEventObject(dialog.GameSpeedText());
    dialog.GameSpeedText()->ProcessWindowEvent(event);
}

// A message box: its caption, part of its text and its icon, answered.
class ExpectBox : public wxExpectModalBase<wxMessageDialog, ExpectBox> {
public:
    ExpectBox(const wxString& caption, const wxString& textPart, long style, int answer)
        : m_caption(caption), m_textPart(textPart), m_style(style), m_answer(answer) {}

protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        EXPECT_EQ(dialog->GetCaption(), m_caption);
        // Only a part has to match, so a box may add details to its text.
        EXPECT_TRUE(dialog->GetMessage().Contains(m_textPart)) << dialog->GetMessage().utf8_string();
        // Every bit asked for must be set, and further bits are allowed.
        EXPECT_EQ(dialog->GetMessageDialogStyle() & m_style, m_style) << m_caption.utf8_string();
        // Becomes the result of ShowModal, as if the player had pressed that button.
        return m_answer;
    }
    // Names the expected box in the failure message when it does not appear.
    wxString GetDefaultDescription() const override { return wxS("message box ") + m_caption; }

private:
    wxString m_caption, m_textPart;
    long m_style;
    int m_answer;
};

// The one question about unsaved changes, kept here so that its wording is written once. No must
// be the default button.
inline ExpectBox Question(int answer)
{
    return ExpectBox(wxS("設定が変更されています"), wxS("設定が変更されていますが設定を保存しますか？"),
                     wxYES_NO | wxNO_DEFAULT | wxICON_INFORMATION, answer);
}

// Adds nothing to SettingsTest; it gives the dialog's tests a suite name of their own.
class ConfigDialogTest : public SettingsTest {};

} // namespace configdialog_test
