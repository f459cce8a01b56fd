#pragma once
// The settings both builds write and read to show that a file written by one
// platform's INI layer reads the same on the other (ini_exchange, the
// fixtures in fixtures/ and ini_test.cpp).

#include <cstdint>
#include <string>
#include <vector>

namespace ini_exchange {

struct TextValue {
    const wchar_t* section;
    const wchar_t* key;
    std::wstring value;
};

struct IntValue {
    const wchar_t* section;
    const wchar_t* key;
    std::int32_t value;
};

// What the file holds before the writes: a comment, an unknown section and
// an unknown key, which the writes must keep.
inline const std::string& StartingBytes()
{
    static const std::string bytes = "; written by the game\r\n[Graphics]\r\nFullscreen=True\r\n"
                                     "Unknown=kept\r\n\r\n[Future]\r\nSomething=1\r\n";
    return bytes;
}

inline const std::vector<TextValue>& TextValues()
{
    static const std::vector<TextValue> values = {
        {L"Graphics", L"Fullscreen", L"False"},
        {L"Graphics", L"ScreenWidth", L"1600"},
        {L"Sound", L"VoiceVolume", L"70"},
        {L"GameConfig", L"GameSpeed", L"2.250000"},
        // A Japanese folder name: code page 932 in the file on both sides.
        {L"GameConfig", L"SnapshotPath", L"C:\\Users\\\u30c6\u30b9\u30c8\\\u30d4\u30af\u30c1\u30e3\\Mireholt-Quenwick-"},
        {L"Adventure", L"VoiceVolume", L"-10"},
    };
    return values;
}

// Read back with ReadInt.
inline const std::vector<IntValue>& IntValues()
{
    static const std::vector<IntValue> values = {
        {L"Graphics", L"ScreenWidth", 1600},
        {L"Sound", L"VoiceVolume", 70},
        {L"Adventure", L"VoiceVolume", -10},
        {L"Future", L"Something", 1},
    };
    return values;
}

// Kept by the writes.
inline const std::vector<TextValue>& KeptValues()
{
    static const std::vector<TextValue> values = {
        {L"Graphics", L"Unknown", L"kept"},
        {L"Future", L"Something", L"1"},
    };
    return values;
}

} // namespace ini_exchange
