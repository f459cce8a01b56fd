#pragma once
// Work on many items shared out among threads: each thread takes the next
// item not yet taken, so a thread that drew small items takes more of them.
// The calling thread works too; all have ended when the call returns.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

// makeWorker() is called once on each thread and returns what that thread
// calls for each index it takes (state of one thread, such as a compression
// context, lives in it); a worker that returns false stops the handing out
// of further indexes to every thread.
template <typename MakeWorker>
void ShareIndexes(std::size_t count, unsigned threads, MakeWorker makeWorker)
{
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
    auto run = [&]() {
        auto worker = makeWorker();
        for (std::size_t index = next++; index < count && !stopped; index = next++) {
            if (!worker(index))
                stopped = true;
        }
    };
    std::vector<std::thread> others;
    const std::size_t wanted = std::min<std::size_t>(std::max(1u, threads), std::max<std::size_t>(count, 1));
    for (std::size_t thread = 1; thread < wanted; ++thread)
        others.emplace_back(run);
    run();
    for (std::thread& thread : others)
        thread.join();
}
