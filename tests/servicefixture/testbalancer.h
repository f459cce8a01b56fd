#pragma once
// The real HAProxy in front of service instances, for tests: the test writes
// the frontends and backends, the fixture adds the shared defaults, runs the
// program in the foreground as a child process and waits until every
// frontend port accepts connections. The destructor stops it.
//
//   TestBalancer balancer(folder);
//   const int port = TestBalancer::FreePort();
//   ASSERT_TRUE(balancer.Start("frontend f\n  bind 127.0.0.1:" + ... , {port})) << balancer.LastError();

#include <string>
#include <vector>

#include <sys/types.h>

class TestBalancer {
public:
    explicit TestBalancer(std::string folder) : m_folder(std::move(folder)) {}
    ~TestBalancer() { Stop(); }
    TestBalancer(const TestBalancer&) = delete;
    TestBalancer& operator=(const TestBalancer&) = delete;

    // A loopback port nothing listens on at the moment of the call.
    static int FreePort();
    // The defaults every configuration shares (TCP mode, time-outs).
    static std::string Defaults();

    // sections: frontends and backends; ports: the frontends' ports.
    bool Start(const std::string& sections, const std::vector<int>& ports);
    void Stop();
    const std::string& LastError() const { return m_error; }
    // What the balancer wrote (its own log lines go to standard error).
    std::string ReadLog() const;

private:
    std::string m_folder;
    std::string m_error;
    pid_t m_pid = -1;
};
