/*
 * Runs haproxy as a child process in front of a test's servers. A test can take numbers from
 * FreePort() and write them into the sections it passes to Start(), which succeeds once the listed
 * ports accept connections. m_pid ties Start() to Stop(), so a running balancer has to be stopped
 * before another Start() replaces the id.
 */
#include "tests/servicefixture/testbalancer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

bool Accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

} // namespace

int TestBalancer::FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    // The port in the address is still 0, so bind lets the system choose one and getsockname reads
    // it back. Closing the socket afterwards frees the number for haproxy; -1 means that either
    // call failed.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

std::string TestBalancer::Defaults()
{
    // In tcp mode haproxy passes bytes on without reading them as HTTP, unless a section says
    // otherwise.
    return "global\n  maxconn 4096\ndefaults\n  mode tcp\n  timeout connect 5s\n  timeout client 30s\n"
           "  timeout server 30s\n";
}

bool TestBalancer::Start(const std::string& sections, const std::vector<int>& ports)
{
    const std::string config = m_folder + "/haproxy.cfg";
    const std::string log = m_folder + "/haproxy.log";
    // The temporary stream closes at the end of the statement, so the file is written out before
    // haproxy reads it.
    std::ofstream(config) << Defaults() << sections;
    // -db keeps haproxy in the foreground, so m_pid is the process that Stop() has to signal.
    std::vector<std::string> args{"haproxy", "-db", "-f", config};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int spawned = posix_spawnp(&m_pid, "haproxy", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        m_pid = -1;
        m_error = std::string("cannot start haproxy: ") + std::strerror(spawned);
        return false;
    }
    // One deadline covers all the ports together; with an empty list nothing is waited for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int port : ports) {
        while (!Accepts(port)) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid || std::chrono::steady_clock::now() > deadline) {
                m_pid = -1;
                m_error = "haproxy did not listen on " + std::to_string(port) + ": " + ReadLog();
                Stop();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return true;
}

void TestBalancer::Stop()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    // Waiting here reaps the child and holds the caller until haproxy has gone.
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
}

std::string TestBalancer::ReadLog() const
{
    std::ifstream file(m_folder + "/haproxy.log", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}
