// Starting and waiting for programs on POSIX systems.

#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "utf8.h"

// Runs a program as a child process and tracks it through its id and two flags, started and
// exited. Start() works once for each object; Wait() collects the child and stores its exit code,
// after which later calls answer from the flags without asking the system. IsRunning() is a Wait()
// of zero length and can therefore collect the child too, while Kill() only sends the signal and
// leaves the collecting to Wait(). The free functions start programs that are not followed
// further, set a file's mode, and work out this process's own age.
extern char** environ;

namespace platform {

namespace {

// A child ended by a signal gets 128 plus the signal number, as shells report it: SIGKILL (9)
// gives 137. A normal exit keeps only its low 8 bits, so exit(256) reads as 0.
std::uint32_t ExitCodeOf(int status)
{
    if (WIFEXITED(status))
        return static_cast<std::uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    return 0;
}

// Cleans up the spawn attributes however Start() leaves.
class SpawnActions {
public:
    SpawnActions() { m_ok = posix_spawn_file_actions_init(&m_actions) == 0; }
    ~SpawnActions()
    {
        if (m_ok)
            posix_spawn_file_actions_destroy(&m_actions);
    }
    // A copy would destroy the same actions twice.
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    bool Ok() const { return m_ok; }
    posix_spawn_file_actions_t* Get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
    bool m_ok = false;
};

} // namespace

// Destroying the object neither stops nor waits for the child; StartElevatable() relies on this.
Process::~Process() = default;

bool Process::Start(const std::wstring& program, const std::vector<std::wstring>& arguments,
                    const std::wstring& workingDirectory)
{
    // The flag is not cleared when the child ends, so another program needs another Process.
    if (m_started) {
        m_lastError = "a program was already started";
        return false;
    }
    if (program.empty()) {
        m_lastError = "the program path is empty";
        return false;
    }
    const std::string path = posix::WideToUtf8(program);
    std::vector<std::string> words{path};
    for (const std::wstring& argument : arguments)
        words.push_back(posix::WideToUtf8(argument));
    // Pointers are taken only once words is complete, because a growing vector moves its strings
    // and would leave them dangling.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    // The null pointer marks the end of the list for posix_spawn.
    argv.push_back(nullptr);

    SpawnActions actions;
    if (!actions.Ok()) {
        m_lastError = posix::SystemErrorText(ENOMEM);
        return false;
    }
    // The folder changes in the child alone, before the program is executed, so a relative program
    // path is resolved from the new folder.
    if (!workingDirectory.empty()) {
        const int error =
            posix_spawn_file_actions_addchdir_np(actions.Get(), posix::WideToUtf8(workingDirectory).c_str());
        if (error != 0) {
            m_lastError = posix::SystemErrorText(error);
            return false;
        }
    }
    // glibc reports a failed chdir or exec in the child as the result here.
    pid_t pid = 0;
    // The path is used as given, without a search through PATH, and the child gets this process's
    // environment. The error is the return value, not errno.
    const int error = posix_spawn(&pid, path.c_str(), actions.Get(), nullptr, argv.data(), environ);
    if (error != 0) {
        m_lastError = posix::SystemErrorText(error);
        return false;
    }
    m_id = static_cast<std::uint32_t>(pid);
    m_started = true;
    return true;
}

WaitResult Process::Wait(std::uint32_t timeoutMs)
{
    if (!m_started) {
        m_lastError = "no program was started";
        return WaitResult::Failed;
    }
    // A collected child cannot be waited for again; waitpid() would fail with ECHILD.
    if (m_exited)
        return WaitResult::Exited;
    // Polled, because a child's end can only be awaited without a time limit
    // (or through SIGCHLD, which belongs to the whole program). The interval
    // grows so short-lived programs are noticed quickly.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto interval = std::chrono::milliseconds(1);
    for (;;) {
        int status = 0;
        // With kWaitForever the call itself blocks until the child ends, so the deadline and the
        // sleep below serve only timed waits.
        const pid_t got = waitpid(static_cast<pid_t>(m_id), &status, timeoutMs == kWaitForever ? 0 : WNOHANG);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            m_lastError = posix::SystemErrorText(errno);
            return WaitResult::Failed;
        }
        if (got > 0) {
            m_exitCode = ExitCodeOf(status);
            m_exited = true;
            return WaitResult::Exited;
        }
        const auto now = std::chrono::steady_clock::now();
        // Tested after waitpid(), so a timeout of 0 still checks the child once.
        if (now >= deadline)
            return WaitResult::TimedOut;
        // The extra millisecond makes up for rounding down: with 2.5 ms left the sleep is at most
        // 3 ms, which ends past the deadline and leaves one last check.
        std::this_thread::sleep_for(std::min(interval, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           deadline - now + std::chrono::milliseconds(1))));
        // The pauses run 1, 2, 4, 8, 16, 32 and then 50 ms.
        interval = std::min(interval * 2, std::chrono::milliseconds(50));
    }
}

bool Process::IsRunning()
{
    // A failed Wait() counts as not running. If the child has ended, this call stores its exit
    // code.
    return m_started && !m_exited && Wait(0) == WaitResult::TimedOut;
}

bool Process::Kill()
{
    // A child that has ended but was not collected still passes this test, and signalling it does
    // no harm.
    if (!m_started || m_exited) {
        m_lastError = "no running program";
        return false;
    }
    // The child is not reaped before Wait(), so its id cannot be reused yet.
    if (kill(static_cast<pid_t>(m_id), SIGKILL) != 0) {
        m_lastError = posix::SystemErrorText(errno);
        return false;
    }
    return true;
}

bool StartElevatable(const std::wstring& program, const std::vector<std::wstring>& arguments,
                     const std::wstring& workingDirectory, std::string& error)
{
    // Nobody waits for it: it is reaped when this program ends.
    Process started;
    if (!started.Start(program, arguments, workingDirectory)) {
        error = started.LastError();
        return false;
    }
    return true;
}

bool MakeRunnable(const std::wstring& path, std::string& error)
{
    // Replaces the whole mode instead of adding a bit: 0644 becomes 0700, so group and others lose
    // their access.
    if (chmod(posix::WideToUtf8(path).c_str(), S_IRWXU) != 0) {
        error = posix::SystemErrorText(errno);
        return false;
    }
    return true;
}

long MillisecondsSinceProcessStart()
{
#ifdef __linux__
    std::ifstream statFile("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses and may hold spaces.
    const auto close = stat.rfind(')');
    // The last ")" is sought because the command name may contain one itself. Skipping it and the
    // space after it puts field 3 first, hence the index below starts at 3.
    if (close == std::string::npos || close + 2 > stat.size())
        return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // Field 22 is the start time in clock ticks after boot.
    for (int index = 3; index <= 22 && fields >> field; ++index) {
        if (index == 22) {
            // For example, 250000 ticks at 100 a second is 2500 s after boot; if the clock now
            // reads 2501.5 s, the result is 1500.
            const double startSeconds = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
            timespec now{};
            // This clock also counts time spent suspended, as the start time does, so the two can
            // be subtracted.
            clock_gettime(CLOCK_BOOTTIME, &now);
            const double nowSeconds = static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
            return static_cast<long>((nowSeconds - startSeconds) * 1000.0);
        }
    }
#endif
    return -1;
}

} // namespace platform
