// The game link test fixtures' POSIX part: the stand-in game through
// posix_spawn, and the test home (tests/support/testhome.h) that the platform
// layer's folders, the file-backed registry and the runtime folder all point
// into.

#include "tests/launcher/gamelink/gamelinksupport.h"

#include <cstdio>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

TempHome::TempHome() : TestHome("veltra-gamelink") {}

TempHome::~TempHome() = default;

GameProcess::GameProcess(std::vector<std::string> options, std::map<std::string, std::string> environment)
{
    const std::string program = std::string(VELTRA_BIN_DIR) + "/game.exe";
    std::vector<std::string> arguments{program, "/startgame", "12345"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::vector<char*> argv;
    // argv points into the strings of `arguments`, so that vector must not change before the
    // spawn.
    for (auto& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> variables;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // An inherited "NAME=value" is left out when `environment` sets NAME, so the child never
        // sees two entries for it.
        if (!environment.count(entry.substr(0, entry.find('='))))
            variables.push_back(entry);
    }
    for (auto& [name, value] : environment)
        variables.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);

    char pattern[] = "/tmp/veltra-game-out-XXXXXX";
    // mkstemp writes the final name into `pattern`, so the path is taken only afterwards.
    const int out = mkstemp(pattern);
    m_outputPath = pattern;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        m_pid = pid;
        m_processId = static_cast<unsigned long>(pid);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out);
}

GameProcess::~GameProcess()
{
    if (m_pid > 0 && m_status < 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    unlink(m_outputPath.c_str());
}

bool GameProcess::Running()
{
    if (m_pid <= 0 || m_status >= 0)
        return false;
    int raw = 0;
    if (waitpid(m_pid, &raw, WNOHANG) != m_pid)
        return true;
    // A normal exit keeps its code; death by signal 9 becomes 128 + 9 = 137.
    m_status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return false;
}

int GameProcess::Wait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_pid > 0 && m_status < 0) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_status = -1;
            // Clearing m_pid keeps the destructor from signalling a process id that is already
            // reaped and may be in use again.
            m_pid = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return m_status;
}

void WaitForThreadMessages()
{
    // The POSIX transport wakes its owner through the toolkit's events.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

bool ServerSideDisconnectWorks()
{
    return true;
}
