#pragma once
// A picture that works as a link: it takes the focus from the keyboard (Tab),
// shows it with a focus frame, and reports a click, Enter or Space as a
// button event (wxEVT_BUTTON). The generic picture has a window of its own,
// so it gets mouse and key events (the native GTK picture does not).

#include <wx/generic/statbmpg.h>

class LinkBitmap : public wxGenericStaticBitmap {
public:
    LinkBitmap(wxWindow* parent, wxWindowID id, const wxBitmap& bitmap, const wxSize& size);

    bool AcceptsFocus() const override { return true; }
    bool AcceptsFocusFromKeyboard() const override { return true; }

private:
    void Activate();
    void OnKeyDown(wxKeyEvent& event);
    void OnPaint(wxPaintEvent& event);
};
