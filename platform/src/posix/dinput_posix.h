#pragma once
// Pieces of the Linux DirectInput backend shared by its devices.

#include <chrono>
#include <cstdint>
#include <memory>

#include <xcb/xcb.h>

#include "platform/directinput.h"
#include "sdlapi.h"

namespace platform::dinput {

// Our own connection to the X server ($DISPLAY). It is separate from the
// toolkit's, and speaks XCB, whose failed requests come back as values
// instead of going to the process-wide Xlib error handler the toolkit owns.
class X11Connection {
public:
    // Null when no X server can be reached.
    static std::shared_ptr<X11Connection> Open();
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    // Whether window, or a window inside it, has the input focus. With
    // reuseKeyboardAnswer, the keyboard's read of the same poll answers it
    // when it asked for the same window less than kFocusReuse ago, so that
    // one poll of the keyboard and the pads costs one round trip.
    bool HasFocus(xcb_window_t window, bool reuseKeyboardAnswer = false);
    static constexpr std::chrono::milliseconds kFocusReuse{2};
    // The server's 256-bit key map (one bit per key code, as QueryKeymap
    // returns it) and, when foregroundWindow is not 0, whether that window
    // has the focus, in one round trip. False when the server cannot be read.
    bool ReadKeys(xcb_window_t foregroundWindow, std::uint8_t keys[32], bool& hasFocus);

private:
    explicit X11Connection(xcb_connection_t* connection) : m_connection(connection) {}
    bool IsWithin(xcb_window_t focus, xcb_window_t window);

    xcb_connection_t* m_connection;
    // The focus answer of the last ReadKeys.
    xcb_window_t m_readWindow = XCB_NONE;
    bool m_readHasFocus = false;
    std::chrono::steady_clock::time_point m_readTime;
};

// SDL's joystick subsystem, started while any holder lives.
class SdlJoysticks {
public:
    // Null when SDL cannot be loaded or cannot start its joystick subsystem.
    static std::shared_ptr<SdlJoysticks> Start();
    ~SdlJoysticks();
    SdlJoysticks(const SdlJoysticks&) = delete;
    SdlJoysticks& operator=(const SdlJoysticks&) = delete;

    // SDL's functions (sdlapi.h).
    const SdlApi& Api() const { return m_api; }

private:
    explicit SdlJoysticks(const SdlApi& api) : m_api(api) {}

    const SdlApi& m_api;
};

// The rules of SetCooperativeLevel both devices follow: only non-exclusive
// access exists here. Stores the window (0 in background mode).
Result CheckCooperativeLevel(WindowHandle window, std::uint32_t flags, WindowHandle& foregroundWindow);

std::unique_ptr<Device> MakeX11Keyboard(std::shared_ptr<X11Connection> x11);
// The instance identifier of the SDL joystick with this instance id.
Guid SdlJoystickInstanceGuid(std::int32_t instanceId);
// The SDL instance id an instance identifier of ours stands for.
bool SdlInstanceIdOfGuid(const Guid& guid, std::int32_t& instanceId);
// Opens the joystick of that SDL instance id; null when it is gone.
std::unique_ptr<Device> MakeSdlJoystick(std::shared_ptr<SdlJoysticks> sdl,
                                        std::shared_ptr<X11Connection> x11, std::int32_t instanceId);

} // namespace platform::dinput
