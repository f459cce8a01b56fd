#pragma once
// Slows password guessing: failed sign-ins are counted per account (the mail
// address given) and per client address (an IPv6 client per /64, the block
// one subscriber usually holds). After a few free failures each further one
// makes the next attempt wait, twice as long each time up to a cap; a
// success clears the account's count. Nobody is ever locked out for longer
// than the cap, so a stranger cannot shut the owner out for good.
//
// The counts live in the store, so every instance of the service counts
// together; a record is never pushed out by others, only deleted once it
// has expired.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "service/store.h"

struct ThrottleSettings {
    std::chrono::milliseconds baseDelay{1000}; // the first delay; 0 turns throttling off
    int freeAccountFailures = 3;
    int freeAddressFailures = 10;
    int maxDoublings = 6;                      // the delay stops growing at base * 64
    std::chrono::minutes forgetAfter{15};      // a record without failures for this long goes
    std::chrono::milliseconds inFlightHold{10000}; // an admitted attempt that never reports frees the door then
    std::chrono::seconds sweepEvery{60};       // how often expired records are deleted
};

// Milliseconds since 1970-01-01 UTC: every instance reads the same clock.
std::int64_t WallClockMilliseconds();

// The key a client address is counted under: IPv4 as it is, an IPv4 address
// mapped into IPv6 as IPv4, other IPv6 addresses by their first 64 bits.
std::string ThrottleAddressKey(const std::string& address);

class SignInThrottle {
public:
    SignInThrottle(ServiceStore& store, ThrottleSettings settings,
                   std::function<std::int64_t()> now = WallClockMilliseconds);

    // How long this attempt must still wait; zero: check the password now,
    // then report Failed or Succeeded. Once the free failures are used up an
    // admitted attempt holds the door until it reports, so parallel
    // connections cannot all slip through in the same moment. When the
    // store cannot be read the attempt waits a moment rather than pass
    // unthrottled.
    std::chrono::milliseconds Admit(const std::string& account, const std::string& address);
    void Failed(const std::string& account, const std::string& address);
    void Succeeded(const std::string& account, const std::string& address);

private:
    std::int64_t Remaining(const ThrottleRecord& record, std::int64_t now) const;
    void Hold(ThrottleRecord& record, int freeFailures, std::int64_t now) const;
    void Count(ThrottleRecord& record, int freeFailures, std::int64_t now) const;
    void SetExpiry(ThrottleRecord& record, std::int64_t now) const;
    void SweepNowAndThen(std::int64_t now);

    ServiceStore& m_store;
    ThrottleSettings m_settings;
    std::function<std::int64_t()> m_now;
    std::atomic<std::int64_t> m_nextSweep{0};
};
