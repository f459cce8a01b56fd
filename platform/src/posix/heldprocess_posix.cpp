// Starting a program from a held file on POSIX systems: from its descriptor,
// never by its name, so the bytes that were checked are the bytes that run.

#include "platform/heldfile.h"
#include "platform/process.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "utf8.h"

extern char** environ;

namespace platform {

namespace {

// In the child between fork and exec: only calls that are safe there.
[[noreturn]] void ReportAndEnd(int report, int error)
{
    ssize_t ignored = write(report, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

} // namespace

bool Process::Start(const HeldFile& program, const std::vector<std::wstring>& arguments,
                    const std::wstring& workingDirectory)
{
    if (m_started) {
        m_lastError = "a program was already started";
        return false;
    }
    if (!program.IsSealed() || program.m_fd < 0) {
        m_lastError = "the file is not sealed";
        return false;
    }
    // Everything the child needs is made before the fork.
    std::vector<std::string> words{posix::WideToUtf8(program.Path())};
    for (const std::wstring& argument : arguments)
        words.push_back(posix::WideToUtf8(argument));
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string folder = posix::WideToUtf8(workingDirectory);
    const int fd = program.m_fd;

    // The child writes errno here when it cannot start the program; a
    // successful exec closes it unwritten.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        m_lastError = posix::SystemErrorText(errno);
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        // The descriptor stays open in the program: the interpreter of a
        // "#!" script reads the script through it (/dev/fd/N).
        if (fcntl(fd, F_SETFD, 0) != 0)
            ReportAndEnd(report[1], errno);
        if (!folder.empty() && chdir(folder.c_str()) != 0)
            ReportAndEnd(report[1], errno);
        fexecve(fd, argv.data(), environ);
        ReportAndEnd(report[1], errno);
    }
    const int forkError = errno;
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        m_lastError = posix::SystemErrorText(forkError);
        return false;
    }
    int childError = 0;
    ssize_t got = 0;
    do
        got = read(report[0], &childError, sizeof childError);
    while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof childError)) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_lastError = posix::SystemErrorText(childError);
        return false;
    }
    m_id = static_cast<std::uint32_t>(pid);
    m_started = true;
    return true;
}

} // namespace platform
