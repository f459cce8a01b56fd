// The platform's UTF-8 encoder, the one the backends and the tests share.

#include <string>

#include <gtest/gtest.h>

#include "platform/utf8.h"

namespace {

struct Utf8Case {
    const char* label;
    std::wstring text;
    std::string utf8;
};

// A wide text from code units, so that surrogates can be written on their own.
std::wstring Units(std::initializer_list<unsigned> units)
{
    std::wstring text;
    for (unsigned unit : units)
        text += static_cast<wchar_t>(unit);
    return text;
}

const Utf8Case kCases[] = {
    {"empty", L"", ""},
    {"ASCII", L"Veltra 1.2", "Veltra 1.2"},
    {"two bytes", L"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9"},
    {"three bytes", L"\u8d77\u52d5", "\xe8\xb5\xb7\xe5\x8b\x95"},
    {"four bytes", L"a\U0001F600b", "a\xf0\x9f\x98\x80" "b"},
    {"last code point", L"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
    {"lone high surrogate", Units({0xD800, 'x'}), "\xef\xbf\xbdx"},
    {"lone low surrogate", Units({'x', 0xDC00}), "x\xef\xbf\xbd"},
    {"surrogates the wrong way round", Units({0xDC00, 0xD800}), "\xef\xbf\xbd\xef\xbf\xbd"},
};

TEST(Utf8Test, WideTextsEncodeAsUtf8)
{
    for (const Utf8Case& c : kCases)
        EXPECT_EQ(platform::WideToUtf8(c.text), c.utf8) << c.label;
}

TEST(Utf8Test, CodePointsBeyondUnicodeBecomeTheReplacementCharacter)
{
    std::string out;
    platform::AppendUtf8(out, 0x110000);
    platform::AppendUtf8(out, 0xDFFF);
    platform::AppendUtf8(out, 0x7F);
    EXPECT_EQ(out, "\xef\xbf\xbd\xef\xbf\xbd\x7f");
}

} // namespace
