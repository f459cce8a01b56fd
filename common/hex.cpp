/*
 * Converts bytes to hexadecimal text and back, the high four bits of a byte first in both
 * directions.
 */
#include "common/hex.h"

#include <utility>

namespace {

int HexDigitValue(char c, HexLetters accepted)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F' && accepted != HexLetters::LowerOnly)
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f' && accepted != HexLetters::UpperOnly)
        return c - 'a' + 10;
    return -1;
}

} // namespace

bool BytesFromHex(const std::string& hex, std::string& bytes, HexLetters accepted)
{
    if (hex.size() % 2 != 0)
        return false;
    // Built apart, so that a bad digit found halfway leaves the caller's string unchanged.
    std::string decoded;
    decoded.reserve(hex.size() / 2);
    // The even length checked above keeps i + 1 inside the text.
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigitValue(hex[i], accepted);
        const int low = HexDigitValue(hex[i + 1], accepted);
        if (high < 0 || low < 0)
            return false;
        // "4F" gives 4 * 16 + 15 = 79.
        decoded += static_cast<char>(high * 16 + low);
    }
    bytes = std::move(decoded);
    return true;
}

std::string HexFromBytes(const void* bytes, std::size_t length, HexLetters letters)
{
    const char* digits = letters == HexLetters::UpperOnly ? "0123456789ABCDEF" : "0123456789abcdef";
    // Unsigned, so that 0xF0 shifts to 15; a negative char would index before the digits.
    const auto* data = static_cast<const unsigned char*>(bytes);
    std::string text;
    text.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 0x0f];
    }
    return text;
}
