#include <cstdlib>
#include <cstring>

#include "dinput_posix.h"

namespace platform::dinput {
namespace {

template <class Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <class Reply>
ReplyPtr<Reply> Own(Reply* reply) { return ReplyPtr<Reply>(reply, &std::free); }

// Deeper window trees than this do not occur; the bound only guards the loop.
constexpr int kMaxTreeDepth = 64;

} // namespace

std::shared_ptr<X11Connection> X11Connection::Open()
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::shared_ptr<X11Connection>(new X11Connection(connection));
}

X11Connection::~X11Connection()
{
    xcb_disconnect(m_connection);
}

bool X11Connection::IsWithin(xcb_window_t focus, xcb_window_t window)
{
    if (focus == window)
        return true;
    // None and PointerRoot name no window of ours.
    if (focus == XCB_NONE || focus == XCB_INPUT_FOCUS_POINTER_ROOT)
        return false;
    // Walked on every poll, never cached: window ids are reused, so an old
    // answer could let another program's window count as ours.
    bool within = false;
    xcb_window_t current = focus;
    for (int depth = 0; depth < kMaxTreeDepth && current != XCB_NONE; ++depth) {
        auto tree = Own(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, current), nullptr));
        if (!tree)
            break;  // the window went away meanwhile
        if (tree->parent == window) {
            within = true;
            break;
        }
        if (tree->parent == tree->root)
            break;
        current = tree->parent;
    }
    return within;
}

bool X11Connection::HasFocus(xcb_window_t window, bool reuseKeyboardAnswer)
{
    if (reuseKeyboardAnswer && window == m_readWindow && std::chrono::steady_clock::now() - m_readTime < kFocusReuse)
        return m_readHasFocus;
    auto focus = Own(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    return focus && IsWithin(focus->focus, window);
}

bool X11Connection::ReadKeys(xcb_window_t foregroundWindow, std::uint8_t keys[32], bool& hasFocus)
{
    // Both requests leave together, so one poll costs one round trip.
    xcb_get_input_focus_cookie_t focusCookie{};
    if (foregroundWindow != XCB_NONE)
        focusCookie = xcb_get_input_focus(m_connection);
    const xcb_query_keymap_cookie_t keymapCookie = xcb_query_keymap(m_connection);
    hasFocus = true;
    if (foregroundWindow != XCB_NONE) {
        auto focus = Own(xcb_get_input_focus_reply(m_connection, focusCookie, nullptr));
        hasFocus = focus && IsWithin(focus->focus, foregroundWindow);
        m_readWindow = foregroundWindow;
        m_readHasFocus = hasFocus;
        m_readTime = std::chrono::steady_clock::now();
    }
    auto keymap = Own(xcb_query_keymap_reply(m_connection, keymapCookie, nullptr));
    if (!keymap)
        return false;
    std::memcpy(keys, keymap->keys, sizeof keymap->keys);
    return true;
}

} // namespace platform::dinput
