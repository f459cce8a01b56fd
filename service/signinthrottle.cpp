/*
 * Decides from two stored records, one per account and one per client address, whether a sign-in
 * may go ahead. Admit checks both and, once the free failures are used up, moves notBefore ahead
 * as a hold; Failed then normally puts the real delay in its place, and Succeeded lifts it. Each
 * change is made in a callback given to UpdateThrottle, where records[0] is the account and
 * records[1] the address, in the order of the keys. An expiresAt of 0 marks a record that does not
 * exist.
 */
#include "service/signinthrottle.h"

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>

namespace {

// The prefixes keep an account name that reads like an address from sharing that address's record.
const char* const kAccountPrefix = "account:";
const char* const kAddressPrefix = "address:";

std::int64_t Milliseconds(std::chrono::milliseconds duration)
{
    return static_cast<std::int64_t>(duration.count());
}

} // namespace

std::int64_t WallClockMilliseconds()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::string ThrottleAddressKey(const std::string& address)
{
    in6_addr v6{};
    if (address.find(':') == std::string::npos || inet_pton(AF_INET6, address.c_str(), &v6) != 1)
        return address;
    static const unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    char text[INET6_ADDRSTRLEN] = {};
    // The last four bytes are the IPv4 address, so a client has one count whether it shows up as
    // plain or mapped IPv4.
    if (std::memcmp(v6.s6_addr, kMappedPrefix, sizeof kMappedPrefix) == 0) {
        inet_ntop(AF_INET, v6.s6_addr + 12, text, sizeof text);
        return text;
    }
    // One subscriber usually holds a whole /64: counting each address apart
    // would give them 2^64 fresh starts.
    std::memset(v6.s6_addr + 8, 0, 8);
    inet_ntop(AF_INET6, &v6, text, sizeof text);
    return std::string(text) + "/64";
}

SignInThrottle::SignInThrottle(ServiceStore& store, ThrottleSettings settings, std::function<std::int64_t()> now)
    : m_store(store), m_settings(settings), m_now(std::move(now))
{
}

std::chrono::milliseconds SignInThrottle::Admit(const std::string& account, const std::string& address)
{
    if (m_settings.baseDelay.count() <= 0)
        return std::chrono::milliseconds(0);
    const std::int64_t now = m_now();
    std::int64_t wait = 0;
    const bool read = m_store.UpdateThrottle(
        {kAccountPrefix + account, kAddressPrefix + ThrottleAddressKey(address)},
        [&](std::vector<ThrottleRecord>& records) {
            wait = std::max(Remaining(records[0], now), Remaining(records[1], now));
            // A refused attempt changes neither record, so asking again too early does not
            // lengthen the wait.
            if (wait > 0)
                return false;
            Hold(records[0], m_settings.freeAccountFailures, now);
            Hold(records[1], m_settings.freeAddressFailures, now);
            return true;
        });
    // baseDelay is above zero here because of the check at the top, so the caller cannot mistake a
    // store failure for admission.
    if (!read)
        return m_settings.baseDelay;
    return std::chrono::milliseconds(wait);
}

void SignInThrottle::Failed(const std::string& account, const std::string& address)
{
    if (m_settings.baseDelay.count() <= 0)
        return;
    const std::int64_t now = m_now();
    m_store.UpdateThrottle({kAccountPrefix + account, kAddressPrefix + ThrottleAddressKey(address)},
                           [&](std::vector<ThrottleRecord>& records) {
                               Count(records[0], m_settings.freeAccountFailures, now);
                               Count(records[1], m_settings.freeAddressFailures, now);
                               return true;
                           });
    SweepNowAndThen(now);
}

void SignInThrottle::Succeeded(const std::string& account, const std::string& address)
{
    if (m_settings.baseDelay.count() <= 0)
        return;
    const std::int64_t now = m_now();
    m_store.UpdateThrottle({kAccountPrefix + account, kAddressPrefix + ThrottleAddressKey(address)},
                           [&](std::vector<ThrottleRecord>& records) {
                               records[0] = ThrottleRecord(); // deleted
                               // The address keeps its count; only the door it held opens again.
                               if (records[1].expiresAt != 0) {
                                   // The minimum can only shorten a wait. failures and lastFailure
                                   // stay, so the next failure from this address still lengthens
                                   // the delay.
                                   records[1].notBefore = std::min(records[1].notBefore, now);
                                   SetExpiry(records[1], now);
                               }
                               return true;
                           });
}

std::int64_t SignInThrottle::Remaining(const ThrottleRecord& record, std::int64_t now) const
{
    return record.expiresAt != 0 && record.notBefore > now ? record.notBefore - now : 0;
}

// With 3 free failures, the attempt after the third failure is admitted but sets notBefore; a
// parallel one then finds time remaining and is refused.
void SignInThrottle::Hold(ThrottleRecord& record, int freeFailures, std::int64_t now) const
{
    if (record.expiresAt != 0 && record.failures >= freeFailures &&
        now - record.lastFailure <= Milliseconds(m_settings.forgetAfter)) {
        record.notBefore = now + Milliseconds(m_settings.inFlightHold);
        SetExpiry(record, now);
    }
}

void SignInThrottle::Count(ThrottleRecord& record, int freeFailures, std::int64_t now) const
{
    if (record.expiresAt == 0 || now - record.lastFailure > Milliseconds(m_settings.forgetAfter))
        record.failures = 0;
    ++record.failures;
    record.lastFailure = now;
    const int excess = record.failures - freeFailures;
    if (excess > 0) {
        // With a base of 1000 ms and 3 free failures, the 4th failure gives 1 s, the 5th 2 s and
        // the 10th 64 s, where the cap of 6 doublings holds it.
        const int doublings = std::min(excess - 1, m_settings.maxDoublings);
        record.notBefore = now + Milliseconds(m_settings.baseDelay) * (std::int64_t(1) << doublings);
    }
    SetExpiry(record, now);
}

void SignInThrottle::SetExpiry(ThrottleRecord& record, std::int64_t now) const
{
    // Kept while it still counts failures or still makes someone wait.
    const std::int64_t forgotten = record.lastFailure + Milliseconds(m_settings.forgetAfter);
    const std::int64_t expires = std::max(forgotten, record.notBefore);
    // The floor of 1 keeps a live record's expiry from being 0, which would read as no record.
    record.expiresAt = expires >= now ? std::max<std::int64_t>(expires, 1) : 0;
}

void SignInThrottle::SweepNowAndThen(std::int64_t now)
{
    std::int64_t due = m_nextSweep.load();
    // Of several threads that find the sweep due, only the one whose exchange succeeds runs it;
    // the others return.
    if (now < due || !m_nextSweep.compare_exchange_strong(due, now + Milliseconds(m_settings.sweepEvery)))
        return;
    m_store.ForgetThrottle(now);
}
