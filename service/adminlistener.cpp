/*
 * Watches the database from a background thread and answers health and metrics requests over HTTP.
 * InstanceHealth::Run pings the store and notes the time of the last answer, StorageFailed marks
 * failures seen elsewhere, and Ready combines both with the draining flag. AdminListener holds
 * references to the health and metrics objects, so both must outlive it; call Bind before Start,
 * since the thread serves the socket Bind opened.
 */
#include "service/adminlistener.h"

#include <ctime>

#include <httplib.h>

#include "service/logwriter.h"
#include "service/metrics.h"
#include "service/store.h"

namespace {

// The steady clock does not jump when the system time is set, so the age of a ping stays right.
std::int64_t SteadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

InstanceHealth::InstanceHealth(ServiceStore& store, std::chrono::milliseconds pingEvery)
    : m_store(store), m_pingEvery(pingEvery)
{
}

InstanceHealth::~InstanceHealth()
{
    {
        // m_stop changes under the lock so that Run cannot check it, miss the notification and
        // then sleep a whole period.
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void InstanceHealth::Start()
{
    if (!m_thread.joinable())
        m_thread = std::thread([this] { Run(); });
}

void InstanceHealth::StorageFailed(const char* what, const std::string& reason)
{
    // The count lets Run see a failure that arrives during its ping; the flag alone may already
    // have been set before.
    ++m_failures;
    m_failing = true;
    Log(LogLevel::Error, std::string("the database failed (") + what + "): " + reason);
}

bool InstanceHealth::Ready() const
{
    // A ping that hangs counts as a failed one once three periods pass.
    const std::int64_t last = m_lastGoodPing;
    // With the default period of one second, a ping 2999 ms old still counts and one 3000 ms old
    // does not.
    return !m_draining && !m_failing && last != 0 && SteadyMilliseconds() - last < 3 * m_pingEvery.count();
}

void InstanceHealth::Run()
{
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stop) {
        // Unlocked during the query, so that the destructor can set m_stop meanwhile; its join
        // still waits for the query to return.
        lock.unlock();
        const std::uint64_t failuresBefore = m_failures;
        std::string md5;
        // A database without a current digest has answered too; only Lookup::Failed counts against
        // it.
        const bool answered = m_store.GetCurrentDigest(md5) != Lookup::Failed;
        if (answered) {
            m_lastGoodPing = SteadyMilliseconds();
            // Only a ping that began after the last failure says the
            // database is back.
            if (m_failures == failuresBefore && m_failing.exchange(false))
                Log(LogLevel::Info, "the database answers again");
        }
        lock.lock();
        m_wake.wait_for(lock, m_pingEvery, [this] { return m_stop; });
    }
}

AdminListener::AdminListener(InstanceHealth& health, ServiceMetrics& metrics)
    : m_health(health), m_metrics(metrics), m_server(std::make_unique<httplib::Server>())
{
    m_server->new_task_queue = [] { return new httplib::ThreadPool(2); };
    m_server->Get("/healthz", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("ok\n", "text/plain; charset=utf-8");
    });
    m_server->Get("/readyz", [this](const httplib::Request&, httplib::Response& res) {
        const bool ready = m_health.Ready();
        res.status = ready ? 200 : 503;
        res.set_content(ready ? "ready\n" : m_health.Draining() ? "draining\n" : "the database does not answer\n",
                        "text/plain; charset=utf-8");
    });
    m_server->Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(m_metrics.Render(static_cast<std::int64_t>(std::time(nullptr)), m_health.Ready(),
                                         m_health.Draining()),
                        "text/plain; version=0.0.4; charset=utf-8");
    });
}

AdminListener::~AdminListener()
{
    Stop();
}

int AdminListener::Bind(const std::string& host, int port)
{
    // Port 0 lets the system choose a free port, and the chosen one is returned.
    if (port == 0)
        return m_server->bind_to_any_port(host);
    return m_server->bind_to_port(host, port) ? port : -1;
}

bool AdminListener::Start()
{
    if (!m_server->is_valid() || m_thread.joinable())
        return false;
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    return true;
}

void AdminListener::Stop()
{
    if (!m_thread.joinable())
        return;
    m_server->stop();
    m_thread.join();
}
