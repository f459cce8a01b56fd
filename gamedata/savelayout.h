#pragma once
// The package and the upload request are laid out directly in one buffer of
// their final size. The archive goes to a temporary file first, since its
// size (and so the headers before it) is known only at its end; the file is
// then read once into its place. The layout follows the document rules of
// RequestDocument (keys in byte order, the raw family of string headers),
// which the tests compare against.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <wx/string.h>

#include "common/folders.h"

namespace savelayout {

// pack_v4raw's choice of header: 0xa0+n, 0xda with 16 bits, 0xdb with 32.
inline std::size_t RawHeaderSize(std::size_t length)
{
    return length < 32 ? 1 : length < 0x10000 ? 3 : 5;
}

inline std::size_t RawSize(std::size_t length)
{
    return RawHeaderSize(length) + length;
}

// Writes the document bytes front to back into memory laid out beforehand.
class LayoutWriter {
public:
    explicit LayoutWriter(std::uint8_t* at) : m_at(at) {}

    std::uint8_t* Position() const { return m_at; }
    void Skip(std::size_t size) { m_at += size; }
    void Map(std::uint8_t entries) { *m_at++ = std::uint8_t(0x80 | entries); }
    void RawHeader(std::size_t length)
    {
        if (length < 32) {
            *m_at++ = std::uint8_t(0xa0 | length);
        } else if (length < 0x10000) {
            *m_at++ = 0xda;
            BigEndian(length, 2);
        } else {
            *m_at++ = 0xdb;
            BigEndian(length, 4);
        }
    }
    void Raw(const void* bytes, std::size_t length)
    {
        RawHeader(length);
        if (length != 0)
            std::memcpy(m_at, bytes, length);
        m_at += length;
    }
    void Raw(const char* text) { Raw(text, std::strlen(text)); }

private:
    void BigEndian(std::size_t value, int bytes)
    {
        for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
            *m_at++ = std::uint8_t(value >> shift);
    }

    std::uint8_t* m_at;
};

// The save package: {"data": archive, "reg_key": numbers}.
inline std::size_t PackageSize(std::size_t archiveSize, std::size_t numbersSize)
{
    return 1 + RawSize(4) + RawSize(archiveSize) + RawSize(7) + RawSize(numbersSize);
}

// Writes the package with room for the archive; the archive's bytes go to the
// returned place.
inline std::uint8_t* WritePackage(LayoutWriter& out, std::size_t archiveSize, const std::string& numbers)
{
    out.Map(2);
    out.Raw("data");
    out.RawHeader(archiveSize);
    std::uint8_t* archive = out.Position();
    out.Skip(archiveSize);
    out.Raw("reg_key");
    out.Raw(numbers.data(), numbers.size());
    return archive;
}

// The upload request: {"body": package, "md5": its digest, "session_key"}.
inline constexpr std::size_t kDigestSize = 32;

inline std::size_t SaveRequestSize(std::size_t packageSize, std::size_t sessionKeySize)
{
    return 1 + RawSize(4) + RawSize(packageSize) + RawSize(3) + RawSize(kDigestSize) + RawSize(11)
           + RawSize(sessionKeySize);
}

// Writes the request around a package of packageSize bytes, written by
// writePackage at the place it is given, and fills in its digest.
template <typename PackageWriter>
void WriteRequest(std::uint8_t* start, std::size_t packageSize, const std::string& sessionKey,
                  PackageWriter writePackage)
{
    LayoutWriter out(start);
    out.Map(3);
    out.Raw("body");
    out.RawHeader(packageSize);
    std::uint8_t* package = out.Position();
    writePackage(package);
    out.Skip(packageSize);
    wxString digest;
    GetMD5String(package, packageSize, digest);
    const std::string digestText = digest.ToStdString();
    out.Raw("md5");
    out.Raw(digestText.data(), digestText.size());
    out.Raw("session_key");
    out.Raw(sessionKey.data(), sessionKey.size());
}

} // namespace savelayout
