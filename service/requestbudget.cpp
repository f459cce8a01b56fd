/*
 * Counts reserved bytes atomically against a fixed limit; each successful Reserve needs one
 * Release of the same amount.
 */
#include "service/requestbudget.h"

#include <algorithm>

#include <unistd.h>

bool RequestBudget::Reserve(std::uint64_t bytes)
{
    std::uint64_t used = m_inUse.load(std::memory_order_relaxed);
    // A failed exchange reloads used, so the limit is checked again.
    do {
        // Subtracting avoids overflow in used + bytes: with limit 100 and 70 used, 30 fits, 31
        // does not.
        if (bytes > m_limit || used > m_limit - bytes)
            return false;
    } while (!m_inUse.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
}

void RequestBudget::Release(std::uint64_t bytes)
{
    m_inUse.fetch_sub(bytes, std::memory_order_relaxed);
}

std::uint64_t DefaultRequestBudget()
{
    constexpr std::uint64_t kCeiling = 256ull << 20;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return kCeiling;
    return std::min(kCeiling, static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) / 4);
}
