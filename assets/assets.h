#pragma once
// The built-in pictures: the launcher's side picture (300 x 425) and logo
// (140 x 32), and the window icon "CONFIG" of both programs. They travel
// inside the program as PNG bytes, the way the Windows build carries them as
// resources.

#include <cstddef>

#include <wx/bitmap.h>
#include <wx/icon.h>

namespace assets {

struct EmbeddedPicture {
    const unsigned char* data;
    std::size_t size;
};

EmbeddedPicture SidePicturePng();
EmbeddedPicture LogoPng();
EmbeddedPicture ConfigIconPng();

// Decoded pictures; an invalid bitmap only if the PNG decoder is missing.
wxBitmap SidePicture();
wxBitmap Logo();
wxIcon ConfigIcon();

} // namespace assets
