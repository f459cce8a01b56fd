#pragma once
// A real X connection for input tests: top-level windows to give the input
// focus to, and key presses through the XTest extension, which the server
// handles like those of a keyboard.

#include <cstdint>

typedef struct _XDisplay Display;

class X11TestDisplay {
public:
    X11TestDisplay();  // $DISPLAY; IsOpen() tells whether that worked
    ~X11TestDisplay();
    X11TestDisplay(const X11TestDisplay&) = delete;
    X11TestDisplay& operator=(const X11TestDisplay&) = delete;

    bool IsOpen() const { return m_display != nullptr; }
    bool HasXTest() const { return m_hasXTest; }
    Display* Raw() const { return m_display; }

    // A mapped 200x100 window, top-level or inside parent.
    std::uintptr_t CreateWindow(std::uintptr_t parent = 0);
    void DestroyWindow(std::uintptr_t window);
    // Gives the window the input focus and waits until the server says so.
    bool Focus(std::uintptr_t window);
    std::uintptr_t FocusedWindow() const;

    // Presses or releases the key of that X key code; returns once the
    // server has handled it.
    void Key(unsigned keycode, bool down);
    void ReleaseAllKeys();

private:
    Display* m_display = nullptr;
    bool m_hasXTest = false;
};
