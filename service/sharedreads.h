// Reads that callers on many threads share. Every player asks the version
// check with one of a handful of digests, so under load the database answers
// the same question over and over; here a caller that arrives while a read is
// under way queues, and one of the queued callers then runs a single read per
// distinct key for all of them. Each answer comes from a read that began after
// its caller arrived, so a change committed before a request is never missed.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

template <typename Key, typename Value>
class SharedReads {
public:
    // Fills the value for the key; false when the read failed.
    using Read = std::function<bool(const Key&, Value&)>;

    explicit SharedReads(Read read) : m_read(std::move(read)) {}

    bool Get(const Key& key, Value& out)
    {
        Waiter me{key};
        std::unique_lock<std::mutex> lock(m_lock);
        m_queued.push_back(&me);
        m_changed.wait(lock, [&] { return me.done || !m_reading; });
        if (!me.done)
            ReadForQueue(lock);
        out = std::move(me.value);
        return me.ok;
    }

    // Callers waiting for the next read (for tests).
    std::size_t Queued()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_queued.size();
    }

private:
    struct Waiter {
        const Key& key;
        Value value{};
        bool ok = false;
        bool done = false;
    };

    // Hands every caller of a batch its answer, and the next batch its turn,
    // also when a read throws.
    class BatchEnd {
    public:
        BatchEnd(SharedReads& owner, std::unique_lock<std::mutex>& lock, const std::vector<Waiter*>& batch)
            : m_owner(owner), m_lock(lock), m_batch(batch)
        {
        }
        ~BatchEnd()
        {
            m_lock.lock();
            for (Waiter* waiter : m_batch)
                waiter->done = true;
            m_owner.m_reading = false;
            m_owner.m_changed.notify_all();
        }

    private:
        SharedReads& m_owner;
        std::unique_lock<std::mutex>& m_lock;
        const std::vector<Waiter*>& m_batch;
    };

    void ReadForQueue(std::unique_lock<std::mutex>& lock)
    {
        m_reading = true;
        std::vector<Waiter*> batch;
        batch.swap(m_queued);
        lock.unlock();
        BatchEnd end(*this, lock, batch);
        for (auto waiter = batch.begin(); waiter != batch.end(); ++waiter) {
            const auto sameKey = std::find_if(batch.begin(), waiter, [&](const Waiter* earlier) {
                return earlier->key == (*waiter)->key;
            });
            if (sameKey != waiter) {
                (*waiter)->value = (*sameKey)->value;
                (*waiter)->ok = (*sameKey)->ok;
            } else {
                (*waiter)->ok = m_read((*waiter)->key, (*waiter)->value);
            }
        }
    }

    const Read m_read;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Waiter*> m_queued;
    bool m_reading = false;
};
