#pragma once
// What the service decides about releases per request: which release a
// version check offers, the offers it remembers so that only installations
// offered a release can report on it, the bound on reports per address, and
// the automatic halt.

#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/rolloutcohort.h"
#include "service/store.h"

// The release an installation of `cohort` (-1: a check without one) is
// offered, newest first, or nullptr. A check without a cohort counts as
// inside every rollout when unknownInstallsIn, else only inside complete
// ones.
const ReleaseRecord* ChooseRelease(const std::vector<ReleaseRecord>& releases, int cohort, bool unknownInstallsIn);

// True when a live release with these counts has failed often enough to be
// halted.
bool ShouldHalt(const ReleaseRecord& release, std::int64_t tried, std::int64_t failed);

// The offers of this instance: counted at each check in memory, written to
// the store by a thread of its own at most once per interval, so no version
// check waits for a write.
class OfferLedger {
public:
    OfferLedger(ServiceStore& store, int flushSeconds);
    // Writes what is left, then ends the thread.
    ~OfferLedger();
    OfferLedger(const OfferLedger&) = delete;
    OfferLedger& operator=(const OfferLedger&) = delete;

    void Offered(std::int64_t releaseId, int cohort);
    // Offered by this instance, or by any instance as far as the store has it.
    bool WasOffered(std::int64_t releaseId, int cohort);
    // Writes the counts gathered since the last write; false when the store
    // refused (the counts are kept for the next try).
    bool Flush();

private:
    void Run();

    ServiceStore& m_store;
    const int m_flushSeconds;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::map<std::int64_t, OfferCounts> m_pending;
    std::map<std::int64_t, std::bitset<kCohortCount>> m_seen;
    std::mutex m_flushLock;
    std::thread m_thread;
};

// At most `limit` reports per client address in each hour.
class ReportLimit {
public:
    explicit ReportLimit(int limit = 20) : m_limit(limit) {}
    bool Allow(const std::string& address, std::int64_t now);

private:
    // Addresses come from clients: past this many the oldest windows go.
    static constexpr std::size_t kMaxAddresses = 65536;
    struct Window {
        std::int64_t start = 0;
        int count = 0;
    };
    const int m_limit;
    std::mutex m_lock;
    std::map<std::string, Window> m_windows;
};
