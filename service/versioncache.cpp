#include "service/versioncache.h"

#include "service/logwriter.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// How long the listener waits before it connects again after a failure;
// tests stretch it with VELTRA_SERVICE_NOTICE_RETRY_MS to see what an
// instance answers in the meantime.
int ReconnectMilliseconds()
{
    const char* text = std::getenv("VELTRA_SERVICE_NOTICE_RETRY_MS");
    const int asked = text ? std::atoi(text) : 0;
    return asked > 0 ? asked : 1000;
}

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;

// The address the service was given, with keep-alives: a listening
// connection cut silently (a machine or a network gone) is noticed within
// about 20 seconds instead of the system's two hours. The connection time is
// bounded too, so that a stopping service never waits long for this thread.
Connection ConnectListener(const std::string& uri)
{
    const char* const keys[] = {"dbname", "connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
                                "keepalives_count", "application_name", nullptr};
    const char* const values[] = {uri.c_str(), "5", "1", "10", "3", "3", "veltra-service version notices", nullptr};
    return Connection(PQconnectdbParams(keys, values, 1), PQfinish);
}

} // namespace

VersionCache::VersionCache(std::string uri) : m_uri(std::move(uri)) {}

VersionCache::~VersionCache()
{
    if (!m_thread.joinable())
        return;
    const std::uint64_t one = 1;
    if (::write(m_stop, &one, sizeof one) != sizeof one)
        std::perror("veltra-service: cannot stop the version notice listener");
    m_thread.join();
    ::close(m_stop);
}

void VersionCache::Start()
{
    std::call_once(m_started, [this] {
        m_stop = ::eventfd(0, EFD_CLOEXEC);
        if (m_stop >= 0)
            m_thread = std::thread([this] { Listen(); });
    });
}

bool VersionCache::Find(const std::string& md5, VersionFacts& out)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_facts.find(md5);
    if (found == m_facts.end())
        return false;
    out = found->second;
    ++Statistics().versionCacheHits;
    return true;
}

std::uint64_t VersionCache::Generation()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_generation;
}

void VersionCache::Store(std::uint64_t generation, const std::string& md5, const VersionFacts& facts)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_listening || generation != m_generation)
        return;
    if (m_facts.size() >= kMaxEntries)
        m_facts.clear();
    m_facts[md5] = facts;
}

void VersionCache::StartOver(bool listening)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_facts.clear();
    ++m_generation;
    m_listening = listening;
}

bool VersionCache::WaitForStop(int milliseconds)
{
    pollfd stop{m_stop, POLLIN, 0};
    return ::poll(&stop, 1, milliseconds) > 0;
}

void VersionCache::Listen()
{
    do {
        if (ListenOnce())
            Log(LogLevel::Warning, "notices of changed versions stopped; asking the database until they come again");
        StartOver(false);
    } while (!WaitForStop(ReconnectMilliseconds()));
}

bool VersionCache::ListenOnce()
{
    Connection connection = ConnectListener(m_uri);
    if (PQstatus(connection.get()) != CONNECTION_OK)
        return false;
    PQsetNoticeProcessor(connection.get(), [](void*, const char*) {}, nullptr);
    const std::string listen = std::string("LISTEN ") + kChannel;
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(connection.get(), listen.c_str()), PQclear);
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK)
        return false;
    // Whatever changed before the listening began is not in the cache.
    StartOver(true);
    Log(LogLevel::Info, "listening for notices of changed versions");
    pollfd watched[2] = {{PQsocket(connection.get()), POLLIN, 0}, {m_stop, POLLIN, 0}};
    for (;;) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return true;
        }
        if (watched[1].revents != 0)
            return false; // stopping: nothing to tell
        if (!PQconsumeInput(connection.get()))
            return true;
        bool changed = false;
        while (PGnotify* notice = PQnotifies(connection.get())) {
            changed = true;
            PQfreemem(notice);
        }
        if (changed)
            StartOver(true);
        if (PQstatus(connection.get()) != CONNECTION_OK)
            return true;
    }
}
