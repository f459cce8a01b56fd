#pragma once
// How long this process has been running, for the start-up measurement.

// Milliseconds since the operating system started this process (Linux:
// /proc, 10 ms steps); -1 where unknown.
long MillisecondsSinceProcessStart();
