#pragma once
// UTF-8 forms of wide texts for the POSIX backends, where wchar_t holds one
// Unicode code point: the decoder and the locale's texts; the encoder is the
// platform's own (platform/utf8.h). No locale is involved in the UTF-8 forms.

#include <cerrno>
#include <cwchar>
#include <string>
#include <system_error>
#include <utility>

#include "platform/utf8.h"

namespace platform {
namespace posix {

namespace detail {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at bytes[pos]; advances pos. False on an ill-formed
// sequence (overlong forms, surrogates and values beyond U+10FFFF included),
// with pos advanced by one byte.
inline bool DecodeOne(const std::string& bytes, std::size_t& pos, char32_t& c)
{
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byteAt(pos);
    std::size_t length;
    char32_t minimum;
    if (lead < 0x80) {
        c = lead;
        ++pos;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        minimum = 0x80;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        minimum = 0x800;
        c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        minimum = 0x10000;
        c = lead & 0x07;
    } else {
        ++pos;
        return false;
    }
    if (bytes.size() - pos < length) {
        ++pos;
        return false;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byteAt(pos + i);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return false;
        }
        c = (c << 6) | (next & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++pos;
        return false;
    }
    pos += length;
    return true;
}

} // namespace detail

// The platform's one encoder (platform/utf8.h): code points that cannot be
// encoded (surrogates, beyond U+10FFFF) become U+FFFD.
using platform::WideToUtf8;

// False on bytes that are not well-formed UTF-8 (out is then untouched).
inline bool Utf8ToWide(const std::string& bytes, std::wstring& out)
{
    std::wstring text;
    text.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        char32_t c;
        if (!detail::DecodeOne(bytes, pos, c))
            return false;
        text += static_cast<wchar_t>(c);
    }
    out = std::move(text);
    return true;
}

// Ill-formed bytes become U+FFFD; for operating system texts such as error
// messages and host names.
inline std::wstring Utf8ToWideLenient(const std::string& bytes)
{
    std::wstring text;
    for (std::size_t pos = 0; pos < bytes.size();) {
        char32_t c;
        text += static_cast<wchar_t>(detail::DecodeOne(bytes, pos, c) ? c : detail::kReplacement);
    }
    return text;
}

// Text the C library produced in the current locale's encoding (LC_CTYPE,
// which is also the encoding message catalogues are converted to) as UTF-8.
// Bytes the locale cannot decode become U+FFFD.
inline std::string LocaleTextToUtf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    std::mbstate_t state{};
    for (std::size_t pos = 0; pos < text.size();) {
        wchar_t c;
        const std::size_t used = std::mbrtowc(&c, text.data() + pos, text.size() - pos, &state);
        if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
            platform::AppendUtf8(out, detail::kReplacement);
            state = std::mbstate_t{};
            ++pos;
            continue;
        }
        platform::AppendUtf8(out, static_cast<char32_t>(c));
        pos += used == 0 ? 1 : used;
    }
    return out;
}

// The system's text for an errno value, in UTF-8: the one form every
// platform error text takes.
// errno is left as it was, for callers that report it too.
inline std::string SystemErrorText(int error)
{
    const int saved = errno;
    std::string text = LocaleTextToUtf8(std::generic_category().message(error));
    errno = saved;
    return text;
}

inline std::string SystemErrorText(const std::error_code& error)
{
    return LocaleTextToUtf8(error.message());
}

} // namespace posix
} // namespace platform
