#pragma once
// The launcher's model of the game's "config.ini": one member per key, loaded
// from and saved to the signed-in user's data folder.

#include <array>
#include <cstdint>

#include <wx/string.h>

class SettingIniData {
public:
    // Every member holds its key's default; the snapshot folder's default
    // asks for the Pictures folder (DefaultSnapshotPath).
    SettingIniData();

    // Fills the record from the file of that name in the signed-in user's
    // folder: missing keys take their defaults. False, with the record
    // unchanged, when no user is signed in.
    bool LoadIniFile(const wxString& fileName);
    // Writes every member into that file, all keys at once: the file is
    // replaced whole or, on failure, left as it was. False with the reason in
    // *error (when given) when no user is signed in or the file cannot be
    // written.
    bool SaveIniFile(const wxString& fileName, wxString* error = nullptr) const;

    bool operator==(const SettingIniData& other) const;
    bool operator!=(const SettingIniData& other) const { return !(*this == other); }

    // Graphics
    bool m_fullscreen = false;
    std::int32_t m_screenWidth = 1280;
    std::int32_t m_screenHeight = 720;
    bool m_screenSaverCancel = true;
    std::int32_t m_frameSkip = 0;
    std::int32_t m_fontTexType = 1;
    std::int32_t m_actorTexType = 1;
    std::int32_t m_movieQuality = 1;
    // Sound
    std::int32_t m_bgmVolume = 20;
    std::int32_t m_seVolume = 40;
    std::int32_t m_voiceVolume = 80;
    // Key: Key-0..Key-13 and Pad-0..Pad-13, the input codes of the 14 game inputs.
    std::array<std::int32_t, 14> m_keyBind;
    std::array<std::int32_t, 14> m_padBind;
    // GameConfig
    bool m_iDashSkewSwap = false;
    bool m_remindSelect = true;
    bool m_showSukimaList = true;
    bool m_helpShowing = true;
    std::int32_t m_minimapPosition = 2;
    float m_gameSpeed = 1.0f;
    bool m_hudVerbose = true;
    bool m_hudEquipAlways = true;
    wxString m_snapshotPath;
    // Adventure (its VoiceVolume is a key of its own, apart from Sound's)
    std::int32_t m_advVoiceVolume = 80;
    bool m_voiceWait = true;
    bool m_showRuby = true;
};

// Key-n and Pad-n defaults.
extern const std::array<std::int32_t, 14> kDefaultKeyBind;
extern const std::array<std::int32_t, 14> kDefaultPadBind;

// The speed a GameSpeed value that is missing, not a number or not above 0
// loads as.
constexpr float kFallbackGameSpeed = 1.5f;

// The Pictures folder + separator + "Mireholt-Quenwick-", else
// "." + separator + "snapshot" + separator.
wxString DefaultSnapshotPath();

// The number a text begins with, as a decimal number in any locale ("2.25abc"
// is 2.25); 0 when it does not begin with one or the number is not finite.
double LeadingDecimal(const wxString& text);

// A speed as the file and the speed field show it: six decimals ("1.500000").
wxString FormatGameSpeed(float speed);

// The full path of "config.ini"-like file names in the signed-in user's
// folder; false when no user is signed in.
bool SettingsFilePath(const wxString& fileName, wxString& path);
