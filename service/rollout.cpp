/*
 * Decides which release an installation is offered and when failures halt one, and keeps the
 * offers and report limits behind those decisions. Offers are counted in memory under m_lock and
 * written to the store by a background thread, so offering a release never waits for storage. The
 * cohorts seen stay in memory after a write, and the store answers for those not found there.
 */
#include "service/rollout.h"

#include <chrono>
#include <cstdio>

const ReleaseRecord* ChooseRelease(const std::vector<ReleaseRecord>& releases, int cohort, bool unknownInstallsIn)
{
    // Back to front, so the last matching release wins. The result points into the caller's vector
    // and is valid only while that lives unchanged.
    for (auto release = releases.rbegin(); release != releases.rend(); ++release) {
        // Without the percent test, unknownInstallsIn would let unknown installations into a
        // release at 0.
        if (release->status != "live" || release->percent <= 0)
            continue;
        const bool inside = cohort < 0
            ? unknownInstallsIn || release->percent >= kCohortCount
            : RolloutBucket(cohort, ReleaseOffset(release->fromMd5, release->patch.version)) < release->percent;
        if (inside)
            return &*release;
    }
    return nullptr;
}

bool ShouldHalt(const ReleaseRecord& release, std::int64_t tried, std::int64_t failed)
{
    // Compares failed/tried with haltPermille/1000 without division. At 50 permille and 40 tried,
    // 2 failures give 2000 >= 2000 and halt; 1 gives 1000 and does not.
    return release.status == "live" && tried > 0 && tried >= release.haltAfter &&
           failed * 1000 >= static_cast<std::int64_t>(release.haltPermille) * tried;
}

OfferLedger::OfferLedger(ServiceStore& store, int flushSeconds)
    : m_store(store), m_flushSeconds(flushSeconds > 0 ? flushSeconds : 60)
{
    m_thread = std::thread([this] { Run(); });
}

OfferLedger::~OfferLedger()
{
    {
        // Set under the lock, so Run cannot miss the wake-up between testing m_stop and going to
        // sleep.
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
    // Only after the join: writes what was counted since the thread's last flush.
    Flush();
}

void OfferLedger::Offered(std::int64_t releaseId, int cohort)
{
    if (cohort < 0 || cohort >= kCohortCount)
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    OfferCounts& counts = m_pending[releaseId];
    counts.releaseId = releaseId;
    ++counts.perCohort[cohort];
    m_seen[releaseId].set(static_cast<std::size_t>(cohort));
}

bool OfferLedger::WasOffered(std::int64_t releaseId, int cohort)
{
    if (cohort < 0 || cohort >= kCohortCount)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto seen = m_seen.find(releaseId);
        if (seen != m_seen.end() && seen->second.test(static_cast<std::size_t>(cohort)))
            return true;
    }
    // Read without m_lock, so a slow store does not hold up Offered. A failed read counts as not
    // offered.
    OfferCounts stored;
    return m_store.ReadOffers(releaseId, stored) && stored.perCohort[cohort] > 0;
}

bool OfferLedger::Flush()
{
    // One writer at a time, so counts taken out are back before the next
    // writer looks when the store refuses them.
    std::lock_guard<std::mutex> flushing(m_flushLock);
    std::vector<OfferCounts> offers;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& entry : m_pending)
            offers.push_back(entry.second);
        m_pending.clear();
    }
    if (offers.empty() || m_store.AddOffers(offers))
        return true;
    std::fprintf(stderr, "veltra-service: cannot write the offers of releases: %s\n", m_store.LastError().c_str());
    std::lock_guard<std::mutex> lock(m_lock);
    for (const OfferCounts& offer : offers) {
        // Added, not assigned, since new offers may have arrived during the write: 3 taken out and
        // 2 new make 5.
        OfferCounts& counts = m_pending[offer.releaseId];
        counts.releaseId = offer.releaseId;
        for (int cohort = 0; cohort < kCohortCount; ++cohort)
            counts.perCohort[cohort] += offer.perCohort[cohort];
    }
    return false;
}

void OfferLedger::Run()
{
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stop) {
        m_wake.wait_for(lock, std::chrono::seconds(m_flushSeconds), [this] { return m_stop; });
        if (m_stop)
            break;
        // Flush takes m_lock itself and would deadlock if it were still held here.
        lock.unlock();
        Flush();
        lock.lock();
    }
}

bool ReportLimit::Allow(const std::string& address, std::int64_t now)
{
    constexpr std::int64_t kHour = 3600;
    std::lock_guard<std::mutex> lock(m_lock);
    // Ended windows are swept only when a new address meets a full table. If none has ended, the
    // new address is refused while known ones keep their allowance.
    if (m_windows.size() >= kMaxAddresses && m_windows.count(address) == 0) {
        for (auto window = m_windows.begin(); window != m_windows.end();)
            window = now - window->second.start >= kHour ? m_windows.erase(window) : std::next(window);
        if (m_windows.size() >= kMaxAddresses)
            return false;
    }
    Window& window = m_windows[address];
    // A window opened at 5000 restarts at 8600; refused reports do not extend it.
    if (now - window.start >= kHour)
        window = {now, 0};
    if (window.count >= m_limit)
        return false;
    ++window.count;
    return true;
}
