/*
 * Moves settings between a SettingIniData record and the dialog's controls, and decides at closing
 * time whether they are written. ShowSettings fills the controls from m_settings, and
 * CollectSettings reads them back into a copy of it, so that OnClose can compare the two. The save
 * and quit buttons write nothing themselves: both only raise the close event, and OnClose is the
 * one place that saves. The game speed is the exception among the values: m_gameSpeed holds it,
 * because the slider knows only steps of 0.5 while the text field takes any positive number.
 */
#include "launcher/settings/configdialog.h"

#include <algorithm>
#include <cmath>

#include <wx/dirdlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "assets/assets.h"
#include "launcher/settings/keybindingpage.h"

const wchar_t* const kConfigFileName = L"config.ini";

namespace {

// Trace records of the speed controls ("WXTRACE=veltra-settings" shows them;
// on Windows they go to the debugger output).
constexpr char kTraceMask[] = "veltra-settings";

constexpr float kWindowSizeFactors[] = {0.5f, 0.75f, 1.0f, 1.25f, 1.5f};
constexpr int kVolumeSteps = 10;

// The file may hold any number, so a position derived from it is brought into the slider's own
// range before it is set.
int ClampToSlider(const wxSlider* slider, int position)
{
    return std::clamp(position, slider->GetMin(), slider->GetMax());
}

// Selects a radio box's choice when the value names one; otherwise the box
// keeps the choice it has (the one of its creation).
void SelectIfChoice(wxRadioBox* box, std::int32_t choice)
{
    // The sign is tested before the cast, which would turn a negative number into a huge one.
    // FrameSkip 5, for example, asks for choice 2 - 5 = -3 and leaves the box alone.
    if (choice >= 0 && static_cast<unsigned>(choice) < box->GetCount())
        box->SetSelection(choice);
}

} // namespace

// Rounds the width to the nearest quarter of 1280: adding 0.125, half a quarter, before the cut
// does the rounding. 960 gives (0.75 + 0.125) x 4 = 3.5, cut to 3, so choice 1; 1920 gives 6.5,
// cut to 6, so choice 4. Smaller and larger widths end at choices 0 and 4.
int WindowSizeChoiceFromWidth(std::int32_t screenWidth)
{
    const int n = static_cast<int>((static_cast<float>(screenWidth) / 1280.0f + 0.125f) * 4.0f);
    if (n <= 2)
        return 0;
    return std::min(n - 2, 4);
}

float WindowSizeFactor(int choice)
{
    if (choice < 0 || choice >= static_cast<int>(std::size(kWindowSizeFactors)))
        return 1.0f;
    return kWindowSizeFactors[choice];
}

// The key binding page must be in the notebook before SetSizeHints measures the contents, and must
// exist before ShowSettings fills it. Without a signed-in user the load leaves the record at its
// defaults, and those are shown.
ConfigDialog::ConfigDialog(wxWindow* parent) : dialogConfigBase(parent, wxID_ANY, wxS("環境設定"))
{
    SetIcon(assets::ConfigIcon());
    m_keyBindingPage = new KeyBindingPage(m_notebook);
    m_notebook->AddPage(m_keyBindingPage, wxS("入力設定"), false);
    GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);

    m_settings.LoadIniFile(kConfigFileName);
    ShowSettings(m_settings);
}

void ConfigDialog::ShowSettings(const SettingIniData& data)
{
    m_radioWindow->SetValue(!data.m_fullscreen);
    m_radioFullscreen->SetValue(data.m_fullscreen);
    m_choiceWindowSize->SetSelection(WindowSizeChoiceFromWidth(data.m_screenWidth));
    m_choiceWindowSize->Enable(!data.m_fullscreen);
    m_radioScreenSaver->SetSelection(data.m_screenSaverCancel ? 1 : 0);
    // "15", "30", "60" are FrameSkip 2, 1, 0.
    SelectIfChoice(m_radioFrameRate, 2 - data.m_frameSkip);
    SelectIfChoice(m_radioTexture, data.m_fontTexType);
    SelectIfChoice(m_radioMovie, data.m_movieQuality);
    // ChangeValue, unlike SetValue, sends no text event, so filling the field does not look like
    // typing.
    m_textSnapshotPath->ChangeValue(data.m_snapshotPath);
    m_textSnapshotPath->SetToolTip(data.m_snapshotPath);

    SelectIfChoice(m_radioMinimap, data.m_minimapPosition);
    SetGameSpeed(data.m_gameSpeed);
    m_radioRuby->SetSelection(data.m_showRuby ? 0 : 1);
    m_radioVoiceWait->SetSelection(data.m_voiceWait ? 0 : 1);
    m_checkIDashSkewSwap->SetValue(data.m_iDashSkewSwap);
    m_radioHudFull->SetValue(data.m_hudVerbose);
    m_radioHudMini->SetValue(!data.m_hudVerbose);
    m_checkEquipAlways->SetValue(data.m_hudEquipAlways);

    // The slider shows tens, cut toward zero.
    m_sliderBgm->SetValue(ClampToSlider(m_sliderBgm, data.m_bgmVolume / kVolumeSteps));
    m_sliderSe->SetValue(ClampToSlider(m_sliderSe, data.m_seVolume / kVolumeSteps));
    m_sliderVoice->SetValue(ClampToSlider(m_sliderVoice, data.m_voiceVolume / kVolumeSteps));
    m_sliderAdvVoice->SetValue(ClampToSlider(m_sliderAdvVoice, data.m_advVoiceVolume / kVolumeSteps));

    m_keyBindingPage->ShowBindings(data.m_keyBind, data.m_padBind);
}

// Has to undo exactly what ShowSettings does, or an untouched dialog would differ from m_settings
// and ask about saving. The frame rate mirrors as 2 - x both ways: FrameSkip 2 selects choice 0,
// and choice 0 gives 2 again.
void ConfigDialog::CollectSettings(SettingIniData& data) const
{
    data.m_fullscreen = m_radioFullscreen->GetValue();
    // The choice counts also while it is disabled.
    const float factor = WindowSizeFactor(m_choiceWindowSize->GetSelection());
    // The five factors are exact in binary, so the cut loses nothing: 0.75 gives 960 x 540, 1.25
    // gives 1600 x 900.
    data.m_screenWidth = static_cast<std::int32_t>(factor * 1280.0f);
    data.m_screenHeight = static_cast<std::int32_t>(factor * 720.0f);
    data.m_screenSaverCancel = m_radioScreenSaver->GetSelection() == 1;
    data.m_frameSkip = 2 - m_radioFrameRate->GetSelection();
    data.m_fontTexType = m_radioTexture->GetSelection();
    // One radio box sets both texture members; ShowSettings selects it from m_fontTexType.
    data.m_actorTexType = m_radioTexture->GetSelection();
    data.m_movieQuality = m_radioMovie->GetSelection();
    const wxString snapshotPath = m_textSnapshotPath->GetValue();
    // A text that is empty or names no existing folder leaves the path data came with, without a
    // message.
    if (!snapshotPath.empty() && wxDirExists(snapshotPath))
        data.m_snapshotPath = snapshotPath;

    data.m_minimapPosition = m_radioMinimap->GetSelection();
    data.m_gameSpeed = m_gameSpeed;
    data.m_showRuby = m_radioRuby->GetSelection() == 0;
    data.m_voiceWait = m_radioVoiceWait->GetSelection() == 0;
    data.m_iDashSkewSwap = m_checkIDashSkewSwap->GetValue();
    data.m_hudVerbose = m_radioHudFull->GetValue();
    data.m_hudEquipAlways = m_checkEquipAlways->GetValue();

    data.m_bgmVolume = m_sliderBgm->GetValue() * kVolumeSteps;
    data.m_seVolume = m_sliderSe->GetValue() * kVolumeSteps;
    data.m_voiceVolume = m_sliderVoice->GetValue() * kVolumeSteps;
    data.m_advVoiceVolume = m_sliderAdvVoice->GetValue() * kVolumeSteps;

    m_keyBindingPage->CollectBindings(data.m_keyBind, data.m_padBind);
}

// Stores the speed and brings both controls in line with it. The slider shows the nearest step, so
// 1.3 gives (1.3 - 0.75) x 2 = 1.1 and position 1, while the field and m_gameSpeed keep 1.3.
void ConfigDialog::SetGameSpeed(float speed)
{
    m_gameSpeed = speed;
    m_textGameSpeed->ChangeValue(FormatGameSpeed(speed));
    // 1.0 is position 0, 1.5 position 1, 2.0 position 2.
    const float position = (speed - 1.0f + 0.25f) * 2.0f;
    // Converting a float that does not fit an int is undefined, so the value is limited first;
    // infinity and NaN go to position 0.
    const int clamped = std::isfinite(position) ? static_cast<int>(std::clamp(position, -1.0f, 3.0f)) : 0;
    m_sliderGameSpeed->SetValue(ClampToSlider(m_sliderGameSpeed, clamped));
}

void ConfigDialog::UpdateSlider(wxScrollEvent& event)
{
    wxLogTrace(kTraceMask, "UpdateSlider");
    const float speed = static_cast<float>(m_sliderGameSpeed->GetValue()) * 0.5f + 1.0f;
    // Without a real change the text is not rewritten. Positions 0, 1 and 2 stand for 1.0, 1.5 and
    // 2.0.
    if (speed != m_gameSpeed)
        SetGameSpeed(speed);
    event.Skip();
}

void ConfigDialog::KillFocusGameSpeed(wxFocusEvent& event)
{
    wxLogTrace(kTraceMask, "KillFocusGameSpeed");
    // Text that begins with no number reads as 0, which the check below refuses; SetGameSpeed then
    // puts the previous speed back into the field.
    const float typed = static_cast<float>(LeadingDecimal(m_textGameSpeed->GetValue()));
    if (typed != m_gameSpeed) {
        // Any positive speed is taken, also one no slider position stands
        // for; zero, negative and non-numbers bring the previous one back.
        if (std::isfinite(typed) && typed > 0.0f)
            m_gameSpeed = typed;
        SetGameSpeed(m_gameSpeed);
    }
    event.Skip();
}

void ConfigDialog::OnTextGameSpeed(wxCommandEvent&)
{
    // Typing changes nothing until the field loses the focus.
}

void ConfigDialog::OnRadioWindow(wxCommandEvent& event)
{
    m_choiceWindowSize->Enable(true);
    event.Skip();
}

void ConfigDialog::OnRadioFullscreen(wxCommandEvent& event)
{
    m_choiceWindowSize->Enable(false);
    event.Skip();
}

bool ConfigDialog::ChooseSnapshotFolder(const wxString& start, wxString& chosen)
{
    wxDirDialog chooser(nullptr, wxS("スナップショットを保存するディレクトリを選んでください"), start,
                        wxDD_DEFAULT_STYLE | wxRESIZE_BORDER);
    if (chooser.ShowModal() != wxID_OK)
        return false;
    chosen = chooser.GetPath();
    return true;
}

void ConfigDialog::OnSelectSnapshotFolder(wxCommandEvent&)
{
    wxString chosen;
    if (ChooseSnapshotFolder(m_textSnapshotPath->GetValue(), chosen))
        m_textSnapshotPath->SetValue(chosen);
}

void ConfigDialog::OnOpenSnapshotFolder(wxCommandEvent&)
{
    // The text only ever names a folder for the file manager: it is never
    // part of a command line, and only an existing folder is opened.
    const wxString typed = m_textSnapshotPath->GetValue();
    if (!typed.empty() && wxDirExists(typed)) {
        // DirName takes the whole text as a folder, so that its last part is not split off as a
        // file name when the closing separator is missing.
        wxFileName folder = wxFileName::DirName(typed);
        // An absolute path can never be taken for an option.
        folder.MakeAbsolute();
        if (wxLaunchDefaultApplication(folder.GetFullPath()))
            return;
    }
    // Reached for an empty text, a missing folder and a failed launch alike.
    wxMessageBox(wxS("フォルダを開けませんでした。\n") + typed, wxS("フォルダを開く"), wxOK | wxICON_EXCLAMATION,
                 this);
}

void ConfigDialog::OnSave(wxCommandEvent&)
{
    // Set before Close, since OnClose runs inside that call and skips its question when it finds
    // the flag.
    m_saveRequested = true;
    Close(true);
}

void ConfigDialog::OnQuit(wxCommandEvent&)
{
    Close(true);
}

// Saves if asked to, then lets wx close the dialog through Skip. Returning without Skip is what
// keeps the dialog open after a failed save.
void ConfigDialog::OnClose(wxCloseEvent& event)
{
    // Starting from a copy keeps the members no control shows, such as m_remindSelect, equal in
    // the comparison and intact in the file.
    SettingIniData collected = m_settings;
    CollectSettings(collected);
    if (collected != m_settings && !m_saveRequested) {
        const int answer = wxMessageBox(wxS("設定が変更されていますが設定を保存しますか？"),
                                        wxS("設定が変更されています"), wxYES_NO | wxNO_DEFAULT | wxICON_INFORMATION,
                                        nullptr);
        m_saveRequested = answer == wxYES;
    }
    if (m_saveRequested) {
        wxString error;
        if (!collected.SaveIniFile(kConfigFileName, &error)) {
            // The player's changes stay in the open dialog: they can free
            // the disk or pick another folder and save again.
            m_saveRequested = false;
            wxMessageBox(wxS("設定を保存できませんでした。\n") + error, wxS("環境設定"), wxOK | wxICON_ERROR, this);
            return;
        }
    }
    // Also after a No: the declined values become the new baseline, so another close event would
    // find no difference to ask about.
    m_settings = collected;
    event.Skip();
}
