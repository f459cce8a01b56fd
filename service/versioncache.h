// The version facts each installed digest got from PostgreSQL, kept by one
// instance for as long as a connection of its own listens for the database's
// notice that the patches or the current version changed (the schema's
// triggers send it on every change, whoever makes it). Every notice, and every
// moment without a listening connection, empties the cache: an instance then
// asks the database again, so no instance keeps answering with a version the
// maker replaced.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "service/store.h"

class VersionCache {
public:
    // The channel the schema's triggers notify.
    static constexpr const char* kChannel = "veltra_versions";
    // Digests come from clients: past this many the cache starts over.
    static constexpr std::size_t kMaxEntries = 4096;

    explicit VersionCache(std::string uri);
    ~VersionCache();
    VersionCache(const VersionCache&) = delete;
    VersionCache& operator=(const VersionCache&) = delete;

    // Starts listening on a thread of its own, once; later calls do nothing.
    void Start();

    // True with the facts when the cache holds them.
    bool Find(const std::string& md5, VersionFacts& out);
    // Taken before a read from the database; Store keeps what the read
    // found only when nothing changed since (no notice came in between).
    std::uint64_t Generation();
    void Store(std::uint64_t generation, const std::string& md5, const VersionFacts& facts);

private:
    void Listen();
    // Connects and listens until the connection fails or the stop comes;
    // true when it was listening and lost the connection.
    bool ListenOnce();
    void StartOver(bool listening);
    // Waits up to `milliseconds` for the stop; true when it came.
    bool WaitForStop(int milliseconds);

    const std::string m_uri;
    std::mutex m_lock;
    std::map<std::string, VersionFacts> m_facts;
    std::uint64_t m_generation = 0;
    bool m_listening = false;

    std::once_flag m_started;
    std::thread m_thread;
    int m_stop = -1; // eventfd: the destructor ends the thread
};
