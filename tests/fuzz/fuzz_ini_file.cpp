// A "config.ini" of any bytes (the game writes it too, and players edit it by
// hand), read through the INI reader key by key as the settings dialog loads
// it, short read buffers too; then one key is written as the settings save
// writes it. The written key must read back, and every other key must read
// as before: a write changes its own line and nothing else.
#include <string>
#include <utility>
#include <vector>

#include <wx/string.h>

#include "launcher/settings/gameconfig.h"
#include "platform/ini.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {

std::wstring g_path;
std::vector<std::pair<std::wstring, std::wstring>> g_keys; // section, key

constexpr std::size_t kSettingsBufferChars = 512; // what the settings load reads into

void AddSection(const wchar_t* section, std::initializer_list<const wchar_t*> keys)
{
    for (const wchar_t* key : keys)
        g_keys.emplace_back(section, key);
}

std::vector<std::wstring> ReadAll(const platform::IniFile& file)
{
    std::vector<std::wstring> values;
    for (const auto& [section, key] : g_keys)
        values.push_back(file.ReadString(section, key, L"(missing)", kSettingsBufferChars));
    return values;
}

} // namespace

void veltra_fuzz::SetUpTarget()
{
    g_path = wxString::FromUTF8(veltra_fuzz::Scratch() + "/settings/config.ini").ToStdWstring();
    AddSection(L"Graphics", {L"Fullscreen", L"ScreenWidth", L"ScreenHeight", L"ScreenSaverCancel", L"FrameSkip",
                             L"FontTexType", L"ActorTexType", L"MovieQuality"});
    AddSection(L"Sound", {L"BGMVolume", L"SEVolume", L"VoiceVolume"});
    for (int i = 0; i < 14; ++i) {
        g_keys.emplace_back(L"Key", L"Key-" + std::to_wstring(i));
        g_keys.emplace_back(L"Key", L"Pad-" + std::to_wstring(i));
    }
    AddSection(L"GameConfig", {L"IDashSkewSwap", L"RemindSelect", L"ShowSukimaList", L"HelpShowing",
                               L"MinimapPosition", L"GameSpeed", L"HUDVerbose", L"HUDEquipAlways", L"SnapshotPath"});
    AddSection(L"Adventure", {L"VoiceVolume", L"VoiceWait", L"ShowRuby"});
    AddSection(L"\u8a2d\u5b9a", {L"\u30ad\u30fc"}); // names in code page 932
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    veltra_fuzz::WriteFile(wxString(g_path).utf8_string(), data, size);

    std::vector<std::wstring> before;
    {
        const platform::IniFile file(g_path);
        before = ReadAll(file);
        for (const auto& [section, key] : g_keys)
            file.ReadInt(section, key, -1);
        LeadingDecimal(file.ReadString(L"GameConfig", L"GameSpeed", L"1.000000", kSettingsBufferChars));
        for (std::size_t chars : {1, 2, 3}) {
            const std::wstring text = file.ReadString(L"GameConfig", L"SnapshotPath", L"default ", chars);
            if (text.size() > chars - 1)
                __builtin_trap(); // longer than the buffer it was read into
        }
    }

    const std::size_t index = size ? data[0] % g_keys.size() : 0; // the key the input's first byte picks
    const auto& [section, key] = g_keys[index];
    {
        platform::IniFile file(g_path);
        file.WriteString(section, key, L"1234");
        if (!file.Commit())
            return 0; // e.g. the scratch folder went away: nothing to compare
    }
    const platform::IniFile file(g_path);
    std::vector<std::wstring> after = ReadAll(file);
    if (after[index] != L"1234" || file.ReadInt(section, key, -1) != 1234)
        __builtin_trap(); // the write did not reach its key
    after[index] = before[index];
    if (after != before)
        __builtin_trap(); // the write changed another key
    return 0;
}
