/*
 * Pauses the calling thread for a moment: up to a millisecond, ended early by new input, for a
 * Windows caller that handles events, otherwise a fixed 500-microsecond sleep.
 */
#include "waitpause.h"

#include <chrono>

#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

void PauseWhileWaiting(WhileWaiting mode)
{
#ifdef _WIN32
    if (mode == WhileWaiting::HandleEvents) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
        return;
    }
#else
    (void)mode;
#endif
    std::this_thread::sleep_for(std::chrono::microseconds(500));
}
