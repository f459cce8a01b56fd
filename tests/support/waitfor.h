#pragma once
// The one wait of the tests: until a condition comes true or the time is up.
// By default it lets the toolkit handle pending events meanwhile, the way a
// window's modal loop would (thread events, timers, the DDE transport's
// wake-ups; on Windows also the thread's window messages, which carry
// DDEML's traffic). A test that must see what a worker queued stay queued
// waits without handling anything. Returns whether the condition came true.

#include <chrono>
#include <functional>

#include <wx/app.h>

#include "waitpause.h"

inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10),
                    WhileWaiting mode = WhileWaiting::HandleEvents)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // The console instance under the base test main, the GUI one under
        // the window test main: both are wxAppConsole, never assume wxApp.
        wxAppConsole* app = mode == WhileWaiting::HandleEvents ? wxAppConsole::GetInstance() : nullptr;
        if (app) {
            app->ProcessPendingEvents();
            if (app->HasPendingEvents())
                continue;
            app->Yield(true);
        }
        PauseWhileWaiting(mode);
    }
    return true;
}
