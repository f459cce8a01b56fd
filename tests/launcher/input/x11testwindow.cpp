/*
 * Drives an X server over one connection: it maps windows, moves the input focus and fakes key
 * events through XTest. Xlib only queues requests, so the methods that change something end in
 * XSync or wait for the server's answer, and a caller may check the effect at once. Apart from the
 * destructor, the methods use the connection unchecked, so IsOpen must hold first.
 */
#include "tests/launcher/input/x11testwindow.h"

#include <chrono>
#include <thread>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

X11TestDisplay::X11TestDisplay() : m_display(XOpenDisplay(nullptr))
{
    if (!m_display)
        return;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    m_hasXTest = XTestQueryExtension(m_display, &eventBase, &errorBase, &major, &minor);
}

X11TestDisplay::~X11TestDisplay()
{
    if (!m_display)
        return;
    // The server keeps a faked key down after its client is gone, so keys are released while the
    // connection still exists.
    ReleaseAllKeys();
    XCloseDisplay(m_display);
}

std::uintptr_t X11TestDisplay::CreateWindow(std::uintptr_t parent)
{
    const int screen = DefaultScreen(m_display);
    const Window parentWindow = parent ? static_cast<Window>(parent) : RootWindow(m_display, screen);
    const Window window = XCreateSimpleWindow(m_display, parentWindow, 10, 10, 200, 100, 0,
                                              BlackPixel(m_display, screen), WhitePixel(m_display, screen));
    // Selected before mapping: otherwise MapNotify could be missed and the loop below would wait
    // forever.
    XSelectInput(m_display, window, StructureNotifyMask);
    XMapWindow(m_display, window);
    // Focus can be given only to a viewable window: wait for its map.
    XEvent event;
    do
        XWindowEvent(m_display, window, StructureNotifyMask, &event);
    while (event.type != MapNotify);
    return window;
}

void X11TestDisplay::DestroyWindow(std::uintptr_t window)
{
    XDestroyWindow(m_display, static_cast<Window>(window));
    XSync(m_display, False);
}

bool X11TestDisplay::Focus(std::uintptr_t window)
{
    // Up to 100 tries with 10 ms pauses, so about a second before giving up.
    for (int attempt = 0; attempt < 100; ++attempt) {
        XSetInputFocus(m_display, static_cast<Window>(window), RevertToParent, CurrentTime);
        XSync(m_display, False);
        if (FocusedWindow() == window)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::uintptr_t X11TestDisplay::FocusedWindow() const
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_display, &focus, &revert);
    return focus;
}

void X11TestDisplay::Key(unsigned keycode, bool down)
{
    XTestFakeKeyEvent(m_display, keycode, down ? True : False, CurrentTime);
    XSync(m_display, False);
}

void X11TestDisplay::ReleaseAllKeys()
{
    char keys[32];
    XQueryKeymap(m_display, keys);
    // The key map holds one bit per key code, 32 bytes for 256 codes: code 38 is bit 6 of byte 4.
    // X key codes start at 8.
    for (unsigned keycode = 8; keycode < 256; ++keycode)
        if ((keys[keycode / 8] >> (keycode % 8)) & 1)
            XTestFakeKeyEvent(m_display, keycode, False, CurrentTime);
    XSync(m_display, False);
}
