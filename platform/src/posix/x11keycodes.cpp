#include "x11keycodes.h"

#include <array>

#include <linux/input-event-codes.h>

namespace platform::dinput {
namespace {

// The kernel names each key (KEY_*); the X key code is that number plus 8.
constexpr int kX11KeycodeOffset = 8;

struct KeyScan {
    int kernelKey;
    std::uint8_t scanCode;
};

// Keys whose scan code differs from their kernel number. Kernel keys 1 to 83
// (Escape to the keypad's decimal point) carry the PC keyboard's own scan
// code, which DirectInput uses unchanged; they are filled in below.
constexpr KeyScan kKeysBeyondTheMainBlock[] = {
    {KEY_ZENKAKUHANKAKU, 0x94},  // DIK_KANJI
    {KEY_102ND, 0x56},           // DIK_OEM_102 (< > | beside the left Shift)
    {KEY_F11, 0x57},
    {KEY_F12, 0x58},
    {KEY_RO, 0x73},              // DIK_ABNT_C1 (also the Japanese \ _ key)
    {KEY_HENKAN, 0x79},          // DIK_CONVERT
    {KEY_KATAKANAHIRAGANA, 0x70},// DIK_KANA
    {KEY_MUHENKAN, 0x7B},        // DIK_NOCONVERT
    {KEY_KPJPCOMMA, 0xB3},       // DIK_NUMPADCOMMA
    {KEY_KPENTER, 0x9C},
    {KEY_RIGHTCTRL, 0x9D},
    {KEY_KPSLASH, 0xB5},         // DIK_DIVIDE
    {KEY_SYSRQ, 0xB7},
    {KEY_RIGHTALT, 0xB8},
    {KEY_HOME, 0xC7},
    {KEY_UP, 0xC8},
    {KEY_PAGEUP, 0xC9},
    {KEY_LEFT, 0xCB},
    {KEY_RIGHT, 0xCD},
    {KEY_END, 0xCF},
    {KEY_DOWN, 0xD0},
    {KEY_PAGEDOWN, 0xD1},
    {KEY_INSERT, 0xD2},
    {KEY_DELETE, 0xD3},
    {KEY_MUTE, 0xA0},
    {KEY_VOLUMEDOWN, 0xAE},
    {KEY_VOLUMEUP, 0xB0},
    {KEY_POWER, 0xDE},
    {KEY_KPEQUAL, 0x8D},
    {KEY_PAUSE, 0xC5},
    {KEY_KPCOMMA, 0x7E},         // DIK_ABNT_C2 (the Brazilian keypad's point)
    {KEY_YEN, 0x7D},
    {KEY_LEFTMETA, 0xDB},        // DIK_LWIN
    {KEY_RIGHTMETA, 0xDC},       // DIK_RWIN
    {KEY_COMPOSE, 0xDD},         // DIK_APPS (the menu key)
    {KEY_STOP, 0xE8},            // DIK_WEBSTOP (the browser's stop key)
    {KEY_CALC, 0xA1},
    {KEY_SLEEP, 0xDF},
    {KEY_WAKEUP, 0xE3},
    {KEY_MAIL, 0xEC},
    {KEY_BOOKMARKS, 0xE6},       // DIK_WEBFAVORITES
    {KEY_COMPUTER, 0xEB},
    {KEY_BACK, 0xEA},            // DIK_WEBBACK
    {KEY_FORWARD, 0xE9},         // DIK_WEBFORWARD
    {KEY_NEXTSONG, 0x99},
    {KEY_PLAYPAUSE, 0xA2},
    {KEY_PREVIOUSSONG, 0x90},
    {KEY_STOPCD, 0xA4},          // DIK_MEDIASTOP
    {KEY_HOMEPAGE, 0xB2},        // DIK_WEBHOME
    {KEY_REFRESH, 0xE7},         // DIK_WEBREFRESH
    {KEY_F13, 0x64},
    {KEY_F14, 0x65},
    {KEY_F15, 0x66},
    {KEY_SEARCH, 0xE5},          // DIK_WEBSEARCH
    {KEY_MEDIA, 0xED},           // DIK_MEDIASELECT
};

std::array<std::uint8_t, 256> BuildTable()
{
    std::array<std::uint8_t, 256> table{};
    for (int key = KEY_ESC; key <= KEY_KPDOT; ++key)
        table[key + kX11KeycodeOffset] = static_cast<std::uint8_t>(key);
    for (const KeyScan& entry : kKeysBeyondTheMainBlock)
        table[entry.kernelKey + kX11KeycodeOffset] = entry.scanCode;
    return table;
}

const std::array<std::uint8_t, 256> kScanCodeOfKeycode = BuildTable();

} // namespace

std::uint8_t ScanCodeOfX11Keycode(std::uint8_t keycode)
{
    return kScanCodeOfKeycode[keycode];
}

} // namespace platform::dinput
