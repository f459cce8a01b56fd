#pragma once
// The instance's health as a balancer and an operator see it, and the admin
// listener that tells it (never on the players' ports): /healthz (the
// process answers), /readyz (the database answered its last ping in time
// and nothing failed since, and the instance is not draining), /metrics.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib { class Server; }
class ServiceMetrics;
class ServiceStore;

class InstanceHealth {
public:
    explicit InstanceHealth(ServiceStore& store, std::chrono::milliseconds pingEvery = std::chrono::seconds(1));
    ~InstanceHealth();
    InstanceHealth(const InstanceHealth&) = delete;
    InstanceHealth& operator=(const InstanceHealth&) = delete;

    // Pings the database on a thread of its own until destroyed.
    void Start();
    // A request the database could not answer: not ready until a ping
    // started after it succeeds. Logs it as an error.
    void StorageFailed(const char* what, const std::string& reason);
    void Drain() { m_draining = true; }
    bool Draining() const { return m_draining; }
    bool Ready() const;

private:
    void Run();

    ServiceStore& m_store;
    const std::chrono::milliseconds m_pingEvery;
    std::atomic_bool m_draining{false};
    std::atomic<std::uint64_t> m_failures{0};
    std::atomic_bool m_failing{false};
    std::atomic<std::int64_t> m_lastGoodPing{0}; // steady clock, milliseconds; 0: none yet
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

class AdminListener {
public:
    AdminListener(InstanceHealth& health, ServiceMetrics& metrics);
    ~AdminListener();
    AdminListener(const AdminListener&) = delete;
    AdminListener& operator=(const AdminListener&) = delete;

    // Binds "host:port"; the port, or -1.
    int Bind(const std::string& host, int port);
    bool Start();
    void Stop();

private:
    InstanceHealth& m_health;
    ServiceMetrics& m_metrics;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
};
