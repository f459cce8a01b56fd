#pragma once
// The UTF-8 form of wide texts, independent of any locale or code page: the
// one encoder of the platform layer, its tests and the test programs.

#include <string>

namespace platform {

// Appends the UTF-8 bytes of one code point; a surrogate or a value beyond
// U+10FFFF becomes U+FFFD.
void AppendUtf8(std::string& out, char32_t codePoint);

// The UTF-8 form of a wide text: UTF-16 where wchar_t has 16 bits (Windows;
// a surrogate pair is one code point), one code point per wchar_t elsewhere.
// What cannot be encoded (an unpaired surrogate, a value beyond U+10FFFF)
// becomes U+FFFD.
std::string WideToUtf8(const std::wstring& text);

} // namespace platform
