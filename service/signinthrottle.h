#pragma once
// Slows password guessing: failed sign-ins are counted per account (the mail
// address given) and per client address. After a few free failures each
// further one makes the next attempt wait, twice as long each time up to a
// cap; a success clears the account's count. Nobody is ever locked out for
// longer than the cap, so a stranger cannot shut the owner out for good.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

struct ThrottleSettings {
    std::chrono::milliseconds baseDelay{1000}; // the first delay; 0 turns throttling off
    int freeAccountFailures = 3;
    int freeAddressFailures = 10;
    int maxDoublings = 6;                      // the delay stops growing at base * 64
    std::chrono::minutes forgetAfter{15};      // a record without failures for this long goes
    std::size_t maxRecords = 100000;           // per kind, so a flood of names cannot grow memory
    std::chrono::milliseconds inFlightHold{10000}; // an admitted attempt that never reports frees the door then
};

class SignInThrottle {
public:
    using Clock = std::chrono::steady_clock;

    explicit SignInThrottle(ThrottleSettings settings, std::function<Clock::time_point()> now = Clock::now);

    // How long this attempt must still wait; zero: check the password now,
    // then report Failed or Succeeded. Once the free failures are used up an
    // admitted attempt holds the door until it reports, so parallel
    // connections cannot all slip through in the same moment.
    std::chrono::milliseconds Admit(const std::string& account, const std::string& address);
    void Failed(const std::string& account, const std::string& address);
    void Succeeded(const std::string& account, const std::string& address);

private:
    struct Record {
        int failures = 0;
        Clock::time_point notBefore;
        Clock::time_point lastFailure;
    };
    using Records = std::map<std::string, Record>;

    void Count(Records& records, const std::string& key, int freeFailures, Clock::time_point now);
    std::chrono::milliseconds Remaining(Records& records, const std::string& key, Clock::time_point now);
    void Hold(Records& records, const std::string& key, int freeFailures, Clock::time_point now);
    void Forget(Records& records, Clock::time_point now);

    ThrottleSettings m_settings;
    std::function<Clock::time_point()> m_now;
    std::mutex m_lock;
    Records m_accounts;
    Records m_addresses;
};
