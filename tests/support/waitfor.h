#pragma once
// Waits for a condition while letting the toolkit handle pending events, the
// way a window's modal loop would. Returns whether the condition came true.

#include <chrono>
#include <functional>
#include <thread>

#include <wx/app.h>

inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // The console instance under the base test main, the GUI one under
        // the window test main: both are wxAppConsole, never assume wxApp.
        if (wxAppConsole* app = wxAppConsole::GetInstance()) {
            app->ProcessPendingEvents();
            if (app->HasPendingEvents())
                continue;
            app->Yield(true);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
