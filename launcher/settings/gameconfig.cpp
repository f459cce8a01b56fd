/*
 * Holds the settings record and moves it to and from its ini file. ForEachKey names each key once,
 * with section, member and mostly a default, and hands it to a visitor; four visitors turn that
 * list into the constructor's defaults, loading, saving and comparing. Loading and saving first
 * need the signed-in user's folder and return false without one. Numbers with a fraction go
 * through LeadingDecimal and FormatGameSpeed, which keep the file independent of the system's
 * language settings.
 */
#include "launcher/settings/gameconfig.h"

#include <charconv>
#include <cmath>
#include <string>

#include <wx/debug.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include "common/folders.h"
#include "common/logging.h"
#include "platform/ini.h"
#include "platform/knownfolders.h"
#include "platform/system.h"

// Position i belongs to "Key-i" in the file, and likewise "Pad-i" below, so reordering either
// array changes what existing files mean.
const std::array<std::int32_t, 14> kDefaultKeyBind = {120, 123, 125, 122, 30, 43, 29, 44, 15, 1, 16, 2, 56, 17};
const std::array<std::int32_t, 14> kDefaultPadBind = {128, 129, 130, 131, 0, 1, 2, 3, 6, 4, 7, 5, 9, 8};

namespace {

// Every text read takes at most this many characters, with its end.
constexpr std::size_t kReadBufferChars = 512;
// Used for writing and for the exact comparison on loading, so a new spelling would make flags in
// existing files load as false.
constexpr wchar_t kTrue[] = L"True";
constexpr wchar_t kFalse[] = L"False";
constexpr wchar_t kDefaultGameSpeedText[] = L"1.000000";

using BindArray = std::array<std::int32_t, 14>;

// Every key of the file, in file order (which is also the order a new file
// gets its sections in): the one list that loading, saving, the defaults and
// the comparison all walk.
template <class Visitor>
void ForEachKey(Visitor& v)
{
    // A visitor has to offer Flag, Number, Bind, Speed and Text. A setting added here is at once
    // defaulted, loaded, saved and compared; one left out takes part in none of these. Speed and
    // Text pass no default, since the visitors that need one supply it themselves.
    v.Flag(L"Graphics", L"Fullscreen", &SettingIniData::m_fullscreen, false);
    v.Number(L"Graphics", L"ScreenWidth", &SettingIniData::m_screenWidth, 1280);
    v.Number(L"Graphics", L"ScreenHeight", &SettingIniData::m_screenHeight, 720);
    v.Flag(L"Graphics", L"ScreenSaverCancel", &SettingIniData::m_screenSaverCancel, true);
    v.Number(L"Graphics", L"FrameSkip", &SettingIniData::m_frameSkip, 0);
    v.Number(L"Graphics", L"FontTexType", &SettingIniData::m_fontTexType, 1);
    v.Number(L"Graphics", L"ActorTexType", &SettingIniData::m_actorTexType, 1);
    v.Number(L"Graphics", L"MovieQuality", &SettingIniData::m_movieQuality, 1);
    v.Number(L"Sound", L"BGMVolume", &SettingIniData::m_bgmVolume, 20);
    v.Number(L"Sound", L"SEVolume", &SettingIniData::m_seVolume, 40);
    v.Number(L"Sound", L"VoiceVolume", &SettingIniData::m_voiceVolume, 80);
    // Gives the keys "Key-0" to "Key-13"; the pad loop writes "Pad-0" to "Pad-13" into the same
    // section.
    for (std::size_t i = 0; i < kDefaultKeyBind.size(); ++i)
        v.Bind(L"Key", L"Key-" + std::to_wstring(i), &SettingIniData::m_keyBind, i, kDefaultKeyBind[i]);
    for (std::size_t i = 0; i < kDefaultPadBind.size(); ++i)
        v.Bind(L"Key", L"Pad-" + std::to_wstring(i), &SettingIniData::m_padBind, i, kDefaultPadBind[i]);
    v.Flag(L"GameConfig", L"IDashSkewSwap", &SettingIniData::m_iDashSkewSwap, false);
    v.Flag(L"GameConfig", L"RemindSelect", &SettingIniData::m_remindSelect, true);
    v.Flag(L"GameConfig", L"ShowSukimaList", &SettingIniData::m_showSukimaList, true);
    v.Flag(L"GameConfig", L"HelpShowing", &SettingIniData::m_helpShowing, true);
    v.Number(L"GameConfig", L"MinimapPosition", &SettingIniData::m_minimapPosition, 2);
    v.Speed(L"GameConfig", L"GameSpeed", &SettingIniData::m_gameSpeed);
    v.Flag(L"GameConfig", L"HUDVerbose", &SettingIniData::m_hudVerbose, true);
    v.Flag(L"GameConfig", L"HUDEquipAlways", &SettingIniData::m_hudEquipAlways, true);
    v.Text(L"GameConfig", L"SnapshotPath", &SettingIniData::m_snapshotPath);
    // The key name also occurs under "Sound"; only the section keeps the two volumes apart.
    v.Number(L"Adventure", L"VoiceVolume", &SettingIniData::m_advVoiceVolume, 80);
    v.Flag(L"Adventure", L"VoiceWait", &SettingIniData::m_voiceWait, true);
    v.Flag(L"Adventure", L"ShowRuby", &SettingIniData::m_showRuby, true);
}

// A pointer to a member, which lets one entry of the list serve any record: data.*m picks the
// field in the record a visitor holds.
template <class T>
using Member = T SettingIniData::*;

struct DefaultsVisitor {
    SettingIniData& data;
    void Flag(const wchar_t*, const wchar_t*, Member<bool> m, bool value) { data.*m = value; }
    void Number(const wchar_t*, const wchar_t*, Member<std::int32_t> m, std::int32_t value) { data.*m = value; }
    void Bind(const wchar_t*, const std::wstring&, Member<BindArray> m, std::size_t i, std::int32_t value)
    {
        (data.*m)[i] = value;
    }
    void Speed(const wchar_t*, const wchar_t*, Member<float> m) { data.*m = 1.0f; }
    // Looks up the Pictures folder each time a record is constructed, not only when a file is
    // loaded.
    void Text(const wchar_t*, const wchar_t*, Member<wxString> m) { data.*m = DefaultSnapshotPath(); }
};

struct LoadVisitor {
    SettingIniData& data;
    const platform::IniFile& file;

    std::wstring Read(const wchar_t* section, const std::wstring& key, const std::wstring& defaultText) const
    {
        return file.ReadString(section, key, defaultText, kReadBufferChars);
    }
    // Exactly "True" is true; "true", "1" and anything else is false.
    void Flag(const wchar_t* section, const wchar_t* key, Member<bool> m, bool value)
    {
        // A missing key comes back as the default's own text and passes the same comparison, so a
        // default of true gives "True" and loads as true.
        data.*m = Read(section, key, value ? kTrue : kFalse) == kTrue;
    }
    void Number(const wchar_t* section, const wchar_t* key, Member<std::int32_t> m, std::int32_t value)
    {
        // No range is checked here, so code that uses the number has to cope with any value; the
        // dialog, for one, ignores choices its boxes do not have.
        data.*m = file.ReadInt(section, key, value);
    }
    void Bind(const wchar_t* section, const std::wstring& key, Member<BindArray> m, std::size_t i, std::int32_t value)
    {
        (data.*m)[i] = file.ReadInt(section, key, value);
    }
    // Zero, negative and non-numbers load as 1.5 (not the 1.0 of a missing key).
    void Speed(const wchar_t* section, const wchar_t* key, Member<float> m)
    {
        // A missing key reads as "1.000000" and gives 1.0, while "abc" reads as 0 and ends at
        // kFallbackGameSpeed.
        const float speed = static_cast<float>(LeadingDecimal(Read(section, key, kDefaultGameSpeedText)));
        data.*m = std::isfinite(speed) && speed > 0.0f ? speed : kFallbackGameSpeed;
    }
    // Only a folder that exists is taken; else the default, whether or not
    // that one exists.
    void Text(const wchar_t* section, const wchar_t* key, Member<wxString> m)
    {
        // Serves twice: as the text for a missing key and as the result when the folder read does
        // not exist.
        const wxString fallback = DefaultSnapshotPath();
        const wxString path = Read(section, key, fallback.ToStdWstring());
        data.*m = !path.empty() && wxDirExists(path) ? path : fallback;
    }
};

// Writes each key of the list, also those that still hold their default, which is why the default
// arguments have no name. Whether the file was written shows only at the Commit that follows in
// SaveIniFile.
struct SaveVisitor {
    const SettingIniData& data;
    platform::IniFile& file;

    void Flag(const wchar_t* section, const wchar_t* key, Member<bool> m, bool)
    {
        file.WriteString(section, key, data.*m ? kTrue : kFalse);
    }
    void Number(const wchar_t* section, const wchar_t* key, Member<std::int32_t> m, std::int32_t)
    {
        file.WriteString(section, key, std::to_wstring(data.*m));
    }
    void Bind(const wchar_t* section, const std::wstring& key, Member<BindArray> m, std::size_t i, std::int32_t)
    {
        file.WriteString(section, key, std::to_wstring((data.*m)[i]));
    }
    void Speed(const wchar_t* section, const wchar_t* key, Member<float> m)
    {
        // Six decimals are kept: 1.5 becomes "1.500000", and a finer speed is rounded in the file.
        file.WriteString(section, key, FormatGameSpeed(data.*m).ToStdWstring());
    }
    void Text(const wchar_t* section, const wchar_t* key, Member<wxString> m)
    {
        file.WriteString(section, key, (data.*m).ToStdWstring());
    }
};

// GameSpeed exactly, SnapshotPath as text.
struct EqualVisitor {
    const SettingIniData& a;
    const SettingIniData& b;
    // Once false it stays false; the walk still goes on to the last key, but without comparing
    // further values.
    bool equal = true;

    template <class T>
    void Compare(Member<T> m) { equal = equal && a.*m == b.*m; }
    void Flag(const wchar_t*, const wchar_t*, Member<bool> m, bool) { Compare(m); }
    void Number(const wchar_t*, const wchar_t*, Member<std::int32_t> m, std::int32_t) { Compare(m); }
    void Bind(const wchar_t*, const std::wstring&, Member<BindArray> m, std::size_t i, std::int32_t)
    {
        equal = equal && (a.*m)[i] == (b.*m)[i];
    }
    void Speed(const wchar_t*, const wchar_t*, Member<float> m) { Compare(m); }
    void Text(const wchar_t*, const wchar_t*, Member<wxString> m) { Compare(m); }
};

// Reports a call without a signed-in user through the toolkit's assertion
// mechanism, naming the operation.
void ReportNoSignedInUser(const char* function)
{
#if wxDEBUG_LEVEL
    // Called without a condition, since reaching this function is the failure itself. Where
    // assertions are compiled out nothing is reported, and the caller's false return is the only
    // sign.
    wxOnAssert(__FILE__, __LINE__, function, "0", "no signed-in user");
#else
    (void)function;
#endif
}

} // namespace

SettingIniData::SettingIniData()
{
    DefaultsVisitor defaults{*this};
    ForEachKey(defaults);
}

// On false, path is left as it was.
bool SettingsFilePath(const wxString& fileName, wxString& path)
{
    wxString folder;
    if (!GetSignedInUserDirectory(folder))
        return false;
    path = JoinPath(folder, fileName);
    return true;
}

// A false return comes before the first key is read, so the record then keeps all its values.
bool SettingIniData::LoadIniFile(const wxString& fileName)
{
    wxString path;
    if (!SettingsFilePath(fileName, path)) {
        ReportNoSignedInUser("SettingIniData::LoadIniFile");
        return false;
    }
    const platform::IniFile file(path.ToStdWstring());
    LoadVisitor load{*this, file};
    ForEachKey(load);
    return true;
}

bool SettingIniData::SaveIniFile(const wxString& fileName, wxString* error) const
{
    // The reasons reach the player in the settings dialog: in Japanese, the
    // system's own words in the log.
    const auto refuse = [error](const wxString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    wxString path;
    if (!SettingsFilePath(fileName, path)) {
        ReportNoSignedInUser("SettingIniData::SaveIniFile");
        return refuse(wxS("サインインしているユーザーがいないため、設定ファイルの場所が決まりません。"));
    }
    // Only the success of the conversion matters; the bytes are not used. The test runs before any
    // folder or file is touched, so a refused path leaves the old settings file as it is.
    std::string bytes;
    if (!platform::WideToCp932(m_snapshotPath.ToStdWstring(), bytes))
        return refuse(wxString::Format(wxS("スナップショットの保存先（%s）に、設定ファイルに保存できない文字が含まれています。\n"
                                           "別のフォルダを選んでください。"),
                                       m_snapshotPath));
    // The user's folder may not exist yet at the first save.
    MakeParentDirectories(path);
    platform::IniFile file(path.ToStdWstring());
    SaveVisitor save{*this, file};
    ForEachKey(save);
    // The player gets a general message naming the file, and the detailed reason goes to the log.
    if (!file.Commit()) {
        VELTRA_LOG_STATUS("gameconfig", "SettingIniData::SaveIniFile", "%s: %s", path,
                          wxString::FromUTF8(file.LastError()));
        return refuse(wxString::Format(wxS("設定ファイル（%s）に書き込めませんでした。"), path));
    }
    return true;
}

// Covers exactly the keys of ForEachKey, so a member missing from that list could differ
// unnoticed, and the settings dialog would not ask about saving it.
bool SettingIniData::operator==(const SettingIniData& other) const
{
    EqualVisitor compare{*this, other};
    ForEachKey(compare);
    return compare.equal;
}

wxString DefaultSnapshotPath()
{
    const wxString pictures = platform::GetPicturesFolder();
    // Again only a test: SaveIniFile refuses a path that cannot be converted, so a default of that
    // kind would block every save until another folder was chosen.
    std::string bytes;
    // A Pictures folder the settings file cannot name counts as none.
    if (!pictures.empty() && platform::WideToCp932(pictures.ToStdWstring(), bytes))
        return pictures + wxFILE_SEP_PATH + wxS("Mireholt-Quenwick-");
    // A relative path, so it depends on the program's working directory.
    return wxString(wxS(".")) + wxFILE_SEP_PATH + wxS("snapshot") + wxFILE_SEP_PATH;
}

// Reads the number at the start of the text and ignores what follows: " -1.5x" gives -1.5, "1,5"
// gives 1. Empty text, text without a number and values too large for a double all give 0, which
// callers cannot tell from a real zero.
double LeadingDecimal(const wxString& text)
{
    // Only ASCII can be part of a number: the rest ends it.
    std::string ascii;
    std::size_t pos = 0;
    while (pos < text.length() && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
    // The sign is taken by hand because from_chars accepts no leading plus. A second sign stays in
    // the text and fails the digit test below, so "+-2" gives 0.
    bool negative = false;
    if (pos < text.length() && (text[pos] == '+' || text[pos] == '-'))
        negative = text[pos++] == '-';
    for (; pos < text.length() && text[pos] < 0x80 && text[pos] > ' '; ++pos)
        ascii += static_cast<char>(static_cast<wxChar>(text[pos]));
    double value = 0.0;
    // from_chars ignores the locale, so the point is the decimal sign on every system. The general
    // format also takes exponents: "1e2" gives 100, and "1e999" is out of range and gives 0.
    const auto result = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value, std::chars_format::general);
    if (result.ec != std::errc() || !std::isfinite(value) || result.ptr == ascii.data())
        return 0.0;
    // from_chars reads "inf" and "nan" too; only digits count as a number.
    if (!(ascii[0] == '.' || (ascii[0] >= '0' && ascii[0] <= '9')))
        return 0.0;
    return negative ? -value : value;
}

wxString FormatGameSpeed(float speed)
{
    // FromCDouble writes a point in any locale, which LeadingDecimal needs to read the text back;
    // with the system's own format, "1,500000" would come back as 1.
    return wxString::FromCDouble(speed, 6);
}
