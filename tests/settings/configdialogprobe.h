#pragma once
// What the settings dialog tests share: the dialog with its controls open to
// them, control events as the toolkit sends them, and message box answers.

#include <gtest/gtest.h>

#include <wx/dirdlg.h>
#include <wx/msgdlg.h>

#include "launcher/settings/configdialog.h"
#include "launcher/settings/keybindingpage.h"
#include "tests/settings/settingsfixture.h"
#include "tests/support/wxtesting.h"

namespace configdialog_test {

// The dialog with its controls and state open to the tests.
class ProbeDialog : public ConfigDialog {
public:
    ProbeDialog() : ConfigDialog(nullptr) {}

    // Set: the folder chooser is answered with this (empty: cancelled) and
    // the start folder it got is kept.
    bool m_answerChooser = false;
    wxString m_chooserAnswer;
    wxString m_chooserStart;
    // With m_answerChooser off the dialog's own chooser runs, so a test can meet the real
    // wxDirDialog. With it on, an empty answer returns false, the sign for cancelled.
    bool ChooseSnapshotFolder(const wxString& start, wxString& chosen) override
    {
        if (!m_answerChooser)
            return ConfigDialog::ChooseSnapshotFolder(start, chosen);
        m_chooserStart = start;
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

// Id and event object are filled in because handlers may be bound to an id or ask which control
// sent the event.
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
    // SetValue changes the button without sending an event, so the event is sent by hand, and
    // afterwards, so that a handler reading the button sees the new state.
    radio->SetValue(true);
    Send(radio, wxEVT_RADIOBUTTON);
}

inline void MoveSlider(wxSlider* slider, int position)
{
    slider->SetValue(position);
    // SetValue is silent for sliders too. The event stands for letting go of the thumb and carries
    // the position, so a handler can take it from the event or from the slider.
    wxScrollEvent event(wxEVT_SCROLL_THUMBRELEASE, slider->GetId(), position);
    event.SetEventObject(slider);
    slider->ProcessWindowEvent(event);
}

// Types into the speed field and leaves it.
inline void TypeSpeed(ProbeDialog& dialog, const wxString& text)
{
    dialog.m_textGameSpeed->SetValue(text);
    wxFocusEvent event(wxEVT_KILL_FOCUS, dialog.m_textGameSpeed->GetId());
    event.SetEventObject(dialog.m_textGameSpeed);
    dialog.m_textGameSpeed->ProcessWindowEvent(event);
}

// A message box: its caption, part of its text and its icon, answered.
class ExpectBox : public wxExpectModalBase<wxMessageDialog, ExpectBox> {
public:
    ExpectBox(const wxString& caption, const wxString& textPart, long style, int answer)
        : m_caption(caption), m_textPart(textPart), m_style(style), m_answer(answer) {}

protected:
    // Called in place of showing the box; m_answer becomes the result of ShowModal, as if that
    // button had been pressed.
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        EXPECT_EQ(dialog->GetCaption(), m_caption);
        EXPECT_TRUE(dialog->GetMessage().Contains(m_textPart)) << dialog->GetMessage().utf8_string();
        // Masked with the expected flags, so further style bits on the box do not matter.
        EXPECT_EQ(dialog->GetMessageDialogStyle() & m_style, m_style) << m_caption.utf8_string();
        return m_answer;
    }
    // Names the expected box in the failure text when it does not appear.
    wxString GetDefaultDescription() const override { return wxS("message box ") + m_caption; }

private:
    wxString m_caption, m_textPart;
    long m_style;
    int m_answer;
};

// wxNO_DEFAULT is among the flags checked, so a question whose default button is Yes would fail
// the test.
inline ExpectBox Question(int answer)
{
    return ExpectBox(wxS("設定が変更されています"), wxS("設定が変更されていますが設定を保存しますか？"),
                     wxYES_NO | wxNO_DEFAULT | wxICON_INFORMATION, answer);
}

// Adds nothing to SettingsTest but gives the dialog tests a suite name of their own.
class ConfigDialogTest : public SettingsTest {};

} // namespace configdialog_test
