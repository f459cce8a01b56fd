#include "assets/assets.h"

#include <wx/image.h>
#include <wx/mstream.h>

namespace assets {
namespace {

wxImage Decode(const EmbeddedPicture& picture)
{
    // Test programs and tools may not have registered the image handlers the
    // launcher's start-up registers; the pictures must decode all the same.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    wxMemoryInputStream stream(picture.data, picture.size);
    return wxImage(stream, wxBITMAP_TYPE_PNG);
}

} // namespace

wxBitmap SidePicture() { return wxBitmap(Decode(SidePicturePng())); }
wxBitmap Logo() { return wxBitmap(Decode(LogoPng())); }

wxIcon ConfigIcon()
{
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(Decode(ConfigIconPng())));
    return icon;
}

} // namespace assets
