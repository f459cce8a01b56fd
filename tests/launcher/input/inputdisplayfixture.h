#pragma once
// Fixture of the tests against the real devices: an X window of our own with
// the input focus, and the input system initialised for it with the
// platform's own device layer.

#include <gtest/gtest.h>

#include "launcher/input/osinputsystem.h"
#include "tests/launcher/input/x11testwindow.h"

class RealInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_x11.IsOpen()) << "no X display";
        ASSERT_TRUE(m_x11.HasXTest()) << "the X server has no XTest extension";
        m_window = m_x11.CreateWindow();
        ASSERT_NE(m_window, 0u);
        ASSERT_TRUE(m_x11.Focus(m_window));
    }
    void TearDown() override
    {
        m_x11.ReleaseAllKeys();
        if (m_window)
            m_x11.DestroyWindow(m_window);
    }

    Ostra::InputSystem::OsInputSystem* Initialize()
    {
        return Ostra::InputSystem::OsInputSystem::Initialize(nullptr, m_window);
    }

    // One connection for the whole program: X window ids are never reused
    // within a connection, so every test's window is new to the input system
    // (which keeps its devices for a window id it already knows).
    static X11TestDisplay& SharedDisplay()
    {
        static X11TestDisplay display;
        return display;
    }

    X11TestDisplay& m_x11 = SharedDisplay();
    std::uintptr_t m_window = 0;
};
