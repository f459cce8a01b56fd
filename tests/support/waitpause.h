#pragma once
// The pause of WaitFor (waitfor.h) between two looks at its condition,
// toolkit-free so the support library stays so.

enum class WhileWaiting { HandleEvents, HandleNothing };

// With HandleEvents on Windows it first dispatches the thread's window
// messages, which carry DDEML's traffic.
void PauseWhileWaiting(WhileWaiting mode);
