#pragma once
// The player's side of the progress display a window shows while it waits
// for a worker.

// Presses the abort button ("キャンセル") of the progress display once it
// is up (on the next turn of the event loop); a test fails when there is none.
void AbortProgressDisplaySoon();

// Presses it now, from inside the wait (an event handler that runs while the
// display is up); a test fails when there is none.
void AbortProgressDisplayNow();
