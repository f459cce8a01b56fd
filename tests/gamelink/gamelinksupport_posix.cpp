// The game link test fixtures' POSIX part: the stand-in game through
// posix_spawn and a temporary home that the platform layer's folders, the
// file-backed registry and the runtime folder all point into.

#include "tests/gamelink/gamelinksupport.h"

#include <cstdio>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/filename.h>

// Gives a test its own set of folders and a child process tied to the life of its fixture.
// TempHome changes the environment in its constructor and puts it back in its destructor; a
// GameProcess made in between copies the changed variables from environ. In GameProcess, m_pid
// above zero means a child was started, and m_status below zero that its exit was not collected.
// Running, Wait and the destructor test that pair before they touch the pid.
extern char** environ;

namespace {
// Saving and restoring both walk this list, so a variable the constructor changes must be in it,
// or the change leaks into later tests.
const char* const kVariables[] = {"XDG_RUNTIME_DIR", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                                  "VELTRA_REGISTRY_HKCU", "VELTRA_REGISTRY_HKLM", "VELTRA_GAME_ARGS"};
}

TempHome::TempHome()
{
    char pattern[] = "/tmp/veltra-gamelink-XXXXXX";
    m_path = mkdtemp(pattern);
    // Only variables that exist get an entry; the destructor can then tell an unset variable from
    // an empty one.
    for (const char* name : kVariables)
        if (const char* value = std::getenv(name))
            m_saved[name] = value;
    mkdir((m_path + "/run").c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", (m_path + "/run").c_str(), 1);
    setenv("XDG_STATE_HOME", (m_path + "/state").c_str(), 1);
    setenv("XDG_DATA_HOME", (m_path + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_path + "/config").c_str(), 1);
    setenv("VELTRA_REGISTRY_HKCU", (m_path + "/hkcu").c_str(), 1);
    setenv("VELTRA_REGISTRY_HKLM", (m_path + "/hklm").c_str(), 1);
    unsetenv("VELTRA_GAME_ARGS");
}

TempHome::~TempHome()
{
    for (const char* name : kVariables) {
        auto saved = m_saved.find(name);
        if (saved != m_saved.end())
            setenv(name, saved->second.c_str(), 1);
        else
            unsetenv(name);
    }
    wxFileName::Rmdir(wxString::FromUTF8(m_path), wxPATH_RMDIR_RECURSIVE);
}

GameProcess::GameProcess(std::vector<std::string> options, std::map<std::string, std::string> environment)
{
    const std::string program = std::string(VELTRA_BIN_DIR) + "/game.exe";
    std::vector<std::string> arguments{program, "/startgame", "12345"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back(a.data());
    // argv points into the strings of arguments, which must not change from here until the spawn;
    // the null ends the list.
    argv.push_back(nullptr);

    std::vector<std::string> variables;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // An inherited entry whose name is overridden is dropped, since a name listed twice could
        // give the child the old value.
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
    const int out = mkstemp(pattern);
    // mkstemp has written the real name over the X's by now.
    m_outputPath = pattern;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0)
        m_pid = pid;
    posix_spawn_file_actions_destroy(&actions);
    close(out);
}

GameProcess::~GameProcess()
{
    // A collected pid may already belong to another process, so it must not be signalled again.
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
    // Exit code 3 stays 3; death by SIGKILL (9) becomes 137, as in a shell.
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
            // The child is reaped, so this keeps the destructor from killing that pid again.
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
