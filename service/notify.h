#pragma once
// The service manager's notification socket ($NOTIFY_SOCKET, as systemd
// sets it for Type=notify units): READY=1, STOPPING=1, WATCHDOG=1. Without
// the variable every call does nothing.

#include <chrono>
#include <string>

// Sends one message ("READY=1\nSTATUS=..."); false when there is no socket
// or the send failed.
bool NotifyServiceManager(const std::string& message);

// Half of $WATCHDOG_USEC when the manager expects pings from this process
// ($WATCHDOG_PID unset or ours), else zero.
std::chrono::milliseconds WatchdogInterval();
