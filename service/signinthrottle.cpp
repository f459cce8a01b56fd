#include "service/signinthrottle.h"

#include <algorithm>

SignInThrottle::SignInThrottle(ThrottleSettings settings, std::function<Clock::time_point()> now)
    : m_settings(settings), m_now(std::move(now))
{
}

std::chrono::milliseconds SignInThrottle::Admit(const std::string& account, const std::string& address)
{
    if (m_settings.baseDelay.count() <= 0)
        return std::chrono::milliseconds(0);
    std::lock_guard<std::mutex> lock(m_lock);
    const Clock::time_point now = m_now();
    const std::chrono::milliseconds wait =
        std::max(Remaining(m_accounts, account, now), Remaining(m_addresses, address, now));
    if (wait.count() == 0) {
        Hold(m_accounts, account, m_settings.freeAccountFailures, now);
        Hold(m_addresses, address, m_settings.freeAddressFailures, now);
    }
    return wait;
}

void SignInThrottle::Hold(Records& records, const std::string& key, int freeFailures, Clock::time_point now)
{
    const auto found = records.find(key);
    if (found != records.end() && found->second.failures >= freeFailures &&
        now - found->second.lastFailure <= m_settings.forgetAfter)
        found->second.notBefore = now + m_settings.inFlightHold;
}

void SignInThrottle::Failed(const std::string& account, const std::string& address)
{
    if (m_settings.baseDelay.count() <= 0)
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    const Clock::time_point now = m_now();
    Count(m_accounts, account, m_settings.freeAccountFailures, now);
    Count(m_addresses, address, m_settings.freeAddressFailures, now);
}

void SignInThrottle::Succeeded(const std::string& account, const std::string& address)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_accounts.erase(account);
    // The address keeps its count; only the door it held opens again.
    const auto found = m_addresses.find(address);
    if (found != m_addresses.end())
        found->second.notBefore = std::min(found->second.notBefore, m_now());
}

void SignInThrottle::Count(Records& records, const std::string& key, int freeFailures, Clock::time_point now)
{
    if (records.size() >= m_settings.maxRecords)
        Forget(records, now);
    auto found = records.find(key);
    if (found == records.end()) {
        // Still full of recent failures: the oldest record makes room.
        if (records.size() >= m_settings.maxRecords) {
            records.erase(std::min_element(records.begin(), records.end(), [](const auto& a, const auto& b) {
                return a.second.lastFailure < b.second.lastFailure;
            }));
        }
        found = records.emplace(key, Record()).first;
    }
    Record& record = found->second;
    if (now - record.lastFailure > m_settings.forgetAfter)
        record.failures = 0;
    ++record.failures;
    record.lastFailure = now;
    const int excess = record.failures - freeFailures;
    if (excess > 0) {
        const int doublings = std::min(excess - 1, m_settings.maxDoublings);
        record.notBefore = now + m_settings.baseDelay * (1LL << doublings);
    }
}

std::chrono::milliseconds SignInThrottle::Remaining(Records& records, const std::string& key, Clock::time_point now)
{
    const auto found = records.find(key);
    if (found == records.end() || found->second.notBefore <= now)
        return std::chrono::milliseconds(0);
    // Rounded up, so a client that waits exactly this long is let in.
    const auto left = found->second.notBefore - now;
    const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(left);
    return whole < left ? whole + std::chrono::milliseconds(1) : whole;
}

void SignInThrottle::Forget(Records& records, Clock::time_point now)
{
    for (auto at = records.begin(); at != records.end();) {
        if (now - at->second.lastFailure > m_settings.forgetAfter && at->second.notBefore <= now)
            at = records.erase(at);
        else
            ++at;
    }
}
