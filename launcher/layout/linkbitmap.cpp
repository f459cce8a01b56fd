#include "launcher/layout/linkbitmap.h"

#include <wx/dcclient.h>
#include <wx/renderer.h>

LinkBitmap::LinkBitmap(wxWindow* parent, wxWindowID id, const wxBitmap& bitmap, const wxSize& size)
    : wxGenericStaticBitmap(parent, id, bitmap, wxDefaultPosition, size, 0)
{
    SetCursor(wxCursor(wxCURSOR_HAND));
    // The base class told the native window it takes no focus, before this
    // class could say otherwise.
    SetCanFocus(true);
    Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent&) {
        SetFocus();
        Activate();
    });
    Bind(wxEVT_KEY_DOWN, &LinkBitmap::OnKeyDown, this);
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
        Refresh();
        event.Skip();
    });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& event) {
        Refresh();
        event.Skip();
    });
    // Bound after the base class's painting, so called first: it replaces
    // that one, which knows no focus.
    Bind(wxEVT_PAINT, &LinkBitmap::OnPaint, this);
}

void LinkBitmap::Activate()
{
    wxCommandEvent click(wxEVT_BUTTON, GetId());
    click.SetEventObject(this);
    ProcessWindowEvent(click);
}

void LinkBitmap::OnKeyDown(wxKeyEvent& event)
{
    switch (event.GetKeyCode()) {
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
    case WXK_SPACE:
        Activate();
        return;
    default:
        // Tab and the rest go on to the window's navigation.
        event.Skip();
    }
}

void LinkBitmap::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    const wxBitmap bitmap = GetBitmap();
    if (bitmap.IsOk()) {
        const wxSize client = GetClientSize();
        dc.DrawBitmap(bitmap, (client.x - bitmap.GetWidth()) / 2, (client.y - bitmap.GetHeight()) / 2, true);
    }
    if (HasFocus())
        wxRendererNative::Get().DrawFocusRect(this, dc, wxRect(GetClientSize()), 0);
}
