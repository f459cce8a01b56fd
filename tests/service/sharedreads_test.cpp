// Reads shared between concurrent callers: each caller gets its own key's
// value, from a read that began after it arrived, and callers who queue
// during a read share one read per key.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "service/sharedreads.h"

namespace {

// A store whose reads can be held at a gate, so a test decides who arrives
// while a read is under way.
class GatedStore {
public:
    bool Read(const std::string& key, std::string& value)
    {
        const int number = ++m_reads;
        std::string version;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            version = m_version; // what the database holds as the read begins
            ++m_started;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_open || number > m_heldReads; });
        }
        if (m_throwOn == number)
            throw std::runtime_error("connection lost");
        if (key == "missing")
            return false;
        value = key + "@" + version;
        return true;
    }

    void HoldFirstReads(int count) { m_heldReads = count; }
    void ThrowOnRead(int number) { m_throwOn = number; }
    void SetVersion(const std::string& version)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_version = version;
    }
    void WaitForStartedReads(int count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        ASSERT_TRUE(m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_started >= count; }));
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    int Reads() const { return m_reads; }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_version = "v1";
    std::atomic<int> m_reads{0};
    int m_started = 0;
    int m_heldReads = 0;
    int m_throwOn = 0;
    bool m_open = false;
};

struct Answer {
    bool ok = false;
    std::string value;
    bool threw = false;
};

class SharedReadsTest : public ::testing::Test {
protected:
    std::future<Answer> Ask(const std::string& key)
    {
        return std::async(std::launch::async, [this, key] {
            Answer answer;
            try {
                answer.ok = m_reads.Get(key, answer.value);
            } catch (const std::runtime_error&) {
                answer.threw = true;
            }
            return answer;
        });
    }

    // Returns once `count` callers queue behind the read under way.
    void WaitForQueued(std::size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_reads.Queued() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(count, m_reads.Queued());
    }

    GatedStore m_store;
    SharedReads<std::string, std::string> m_reads{
        [this](const std::string& key, std::string& value) { return m_store.Read(key, value); }};
};

TEST_F(SharedReadsTest, EveryCallerGetsItsOwnKeysValue)
{
    m_store.Open();
    const std::vector<std::string> keys = {"a", "b", "c", "missing"};
    std::vector<std::pair<std::string, std::future<Answer>>> asked;
    for (int round = 0; round < 25; ++round)
        for (const std::string& key : keys)
            asked.emplace_back(key, Ask(key));
    for (auto& [key, future] : asked) {
        const Answer answer = future.get();
        if (key == "missing") {
            EXPECT_FALSE(answer.ok);
        } else {
            EXPECT_TRUE(answer.ok) << key;
            EXPECT_EQ(key + "@v1", answer.value);
        }
    }
    EXPECT_LE(m_store.Reads(), static_cast<int>(asked.size()));
}

TEST_F(SharedReadsTest, CallersWhoArriveDuringAReadShareTheNextReadPerKey)
{
    m_store.HoldFirstReads(1);
    std::future<Answer> first = Ask("x");
    m_store.WaitForStartedReads(1);

    // A change committed while the first read is under way: every later
    // caller must see it, so none may take the first read's answer.
    m_store.SetVersion("v2");
    std::vector<std::pair<std::string, std::future<Answer>>> later;
    for (const char* key : {"x", "y", "x", "y", "x"}) {
        later.emplace_back(key, Ask(key));
        WaitForQueued(later.size());
    }
    m_store.Open();

    const Answer answer = first.get();
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ("x@v1", answer.value);
    for (auto& [key, future] : later) {
        const Answer laterAnswer = future.get();
        EXPECT_TRUE(laterAnswer.ok) << key;
        EXPECT_EQ(key + "@v2", laterAnswer.value);
    }
    EXPECT_EQ(3, m_store.Reads()) << "the first read, then one for x and one for y";
}

TEST_F(SharedReadsTest, AReadThatThrowsFailsItsBatchAndTheNextCallerReadsAgain)
{
    m_store.HoldFirstReads(1);
    m_store.ThrowOnRead(2);
    std::future<Answer> first = Ask("x");
    m_store.WaitForStartedReads(1);
    std::future<Answer> second = Ask("x");
    WaitForQueued(1);
    std::future<Answer> third = Ask("x");
    WaitForQueued(2);
    m_store.Open();

    EXPECT_TRUE(first.get().ok);
    const Answer secondAnswer = second.get();
    const Answer thirdAnswer = third.get();
    // The caller that ran the read sees its exception; the other a failure.
    EXPECT_NE(secondAnswer.threw, thirdAnswer.threw);
    EXPECT_FALSE(secondAnswer.ok);
    EXPECT_FALSE(thirdAnswer.ok);

    const Answer after = Ask("x").get();
    EXPECT_TRUE(after.ok);
    EXPECT_EQ("x@v1", after.value);
}

} // namespace
