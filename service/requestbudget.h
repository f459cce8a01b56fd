#pragma once
// The bytes of requests the service holds in memory, counted across every
// connection of every listener: a request that would pass the budget is
// refused (503) instead of growing the process, however many connections
// send at once.

#include <atomic>
#include <cstdint>

class RequestBudget {
public:
    explicit RequestBudget(std::uint64_t limit) : m_limit(limit) {}
    RequestBudget(const RequestBudget&) = delete;
    RequestBudget& operator=(const RequestBudget&) = delete;

    // Takes bytes from the budget; false, and nothing taken, when they would
    // pass it.
    bool Reserve(std::uint64_t bytes);
    void Release(std::uint64_t bytes);
    std::uint64_t InUse() const { return m_inUse.load(std::memory_order_relaxed); }
    std::uint64_t Limit() const { return m_limit; }

private:
    const std::uint64_t m_limit;
    std::atomic<std::uint64_t> m_inUse{0};
};

// The budget when none is given: a quarter of the machine's memory, at most
// 256 MiB, so a few full uploads fit and a flood of them cannot exhaust it.
std::uint64_t DefaultRequestBudget();
