/*
 * Hands out native window handles and keeps the engine's error page away, choosing the port at
 * compile time so callers need no platform checks.
 */
#include "launcher/nativewindow.h"

#include <wx/webview.h>
#include <wx/window.h>

#if defined(__WXGTK__)
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <glib-object.h>
#include <gtk/gtk.h>
#endif

namespace {

#if defined(__WXGTK__)
// Marking the failure handled keeps the engine's page out; the toolkit has
// already reported the failure to the window by then.
gboolean KeepStockErrorPageOut(gpointer, gint, gchar*, gpointer, gpointer)
{
    return TRUE;
}
#endif

} // namespace

platform::dinput::WindowHandle NativeWindowOf(wxWindow* window)
{
#if defined(__WXGTK__)
    GtkWidget* widget = window->GetHandle();
    GdkWindow* gdkWindow = widget ? gtk_widget_get_window(widget) : nullptr;
#ifdef GDK_WINDOWING_X11
    if (gdkWindow && GDK_IS_X11_WINDOW(gdkWindow))
        return static_cast<platform::dinput::WindowHandle>(gdk_x11_window_get_xid(gdkWindow));
#endif
    // Reached while the widget has no GdkWindow yet, or on a GDK backend other than X11, where no
    // X window id exists.
    return 0;
#elif defined(__WXMSW__)
    return reinterpret_cast<platform::dinput::WindowHandle>(window->GetHWND());
#else
    return 0;
#endif
}

void SuppressStockErrorPage(wxWebView* view)
{
#if defined(__WXGTK__)
    // The signal is connected by name on a plain pointer, so no WebKit header is needed here.
    if (void* engine = view->GetNativeBackend())
        g_signal_connect(engine, "load-failed", G_CALLBACK(KeepStockErrorPageOut), nullptr);
#else
    (void)view;
#endif
}
