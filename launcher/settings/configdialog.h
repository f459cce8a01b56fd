#pragma once
// The settings dialog "環境設定": edits the signed-in user's "config.ini"
// through SettingIniData. Loads when it opens; saves when the player presses
// "保存", or closes after a change and answers Yes to the question.

#include <cstdint>

#include "launcher/layout/dialogconfigbase.h"
#include "launcher/settings/gameconfig.h"

class KeyBindingPage;

// The settings file the dialog edits, in the signed-in user's folder.
extern const wchar_t* const kConfigFileName; // "config.ini"

// The window-size choice for a ScreenWidth: 0 "すごく小さい(50%)" ...
// 4 "すごく大きい(150%)". ScreenHeight does not count.
int WindowSizeChoiceFromWidth(std::int32_t screenWidth);
// The factor of a choice (0.5 ... 1.5); 1.0 for wxNOT_FOUND.
float WindowSizeFactor(int choice);

class ConfigDialog : public dialogConfigBase {
public:
    // The caller shows it modally and destroys it afterwards; a user must be
    // signed in (the file lies in that user's folder).
    explicit ConfigDialog(wxWindow* parent);

    // Current speed, "%f" in the speed field, slider at (speed - 0.75) x 2.
    void SetGameSpeed(float speed);
    // The record as the controls show it. Members no control shows keep
    // the values data holds.
    void CollectSettings(SettingIniData& data) const;

protected:
    void OnClose(wxCloseEvent& event) override;
    void OnRadioWindow(wxCommandEvent& event) override;
    void OnRadioFullscreen(wxCommandEvent& event) override;
    void OnSelectSnapshotFolder(wxCommandEvent& event) override;
    void OnOpenSnapshotFolder(wxCommandEvent& event) override;
    void UpdateSlider(wxScrollEvent& event) override;
    void KillFocusGameSpeed(wxFocusEvent& event) override;
    void OnTextGameSpeed(wxCommandEvent& event) override;
    void OnSave(wxCommandEvent& event) override;
    void OnQuit(wxCommandEvent& event) override;

    // Fills every control from the record.
    void ShowSettings(const SettingIniData& data);
    // The platform's folder chooser, starting at start; false when the player
    // cancels. Tests replace it: the native chooser only reports a folder the
    // player really picked.
    virtual bool ChooseSnapshotFolder(const wxString& start, wxString& chosen);

    KeyBindingPage* m_keyBindingPage;
    bool m_saveRequested = false;
    float m_gameSpeed = 1.0f;
    // As loaded, or as last saved or confirmed.
    SettingIniData m_settings;
};
