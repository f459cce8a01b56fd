#pragma once
// Starting a program and waiting for it to end; starting one that may ask
// for administrator rights.
//
// Windows: CreateProcessW with the program path as the application name and
// a command line quoted so the program's C runtime hands back exactly the
// given arguments. Elsewhere: posix_spawn. Neither searches PATH.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class HeldFile;

// Wait() without a time limit.
constexpr std::uint32_t kWaitForever = 0xFFFFFFFFu;

enum class WaitResult { Exited, TimedOut, Failed };

class Process {
public:
    Process() = default;
    // Lets go of the program without ending it.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Starts program (a path) with the arguments that follow its own name, in
    // workingDirectory (empty: the caller's). False when it cannot start, or
    // when this object already holds a program.
    bool Start(const std::wstring& program, const std::vector<std::wstring>& arguments,
               const std::wstring& workingDirectory = std::wstring());
    // Starts the program held sealed in program (platform/heldfile.h), from
    // the file held rather than by its name. POSIX: fork, then fexecve of the
    // held descriptor, which stays open in the program (a "#!" script's
    // interpreter reads the script through it). Windows: the handle's file
    // must still have one name; the program is then started by its path,
    // which the held handles keep from being renamed or replaced.
    bool Start(const HeldFile& program, const std::vector<std::wstring>& arguments,
               const std::wstring& workingDirectory = std::wstring());

    // Waits at most timeoutMs milliseconds (or kWaitForever) for the program
    // to end. After Exited, ExitCode() holds its exit code.
    WaitResult Wait(std::uint32_t timeoutMs);
    bool IsRunning();
    // Ends the program at once; Wait() then reports it exited.
    bool Kill();

    // Windows: the process exit code. Elsewhere: the exit status, or 128 plus
    // the number of the signal that ended it.
    std::uint32_t ExitCode() const { return m_exitCode; }
    std::uint32_t Id() const { return m_id; }
    const std::string& LastError() const { return m_lastError; }

private:
    bool m_started = false;
    bool m_exited = false;
    std::uint32_t m_id = 0;
    std::uint32_t m_exitCode = 0;
#ifdef _WIN32
    void* m_handle = nullptr;
#endif
    std::string m_lastError;
};

// Starts a program and lets go of it at once, for a program whose manifest
// may ask for administrator rights (the updater). Windows: through the shell
// (ShellExecuteExW, default verb, default show state, no error dialogs of the
// shell's own), the only way such a request takes effect: CreateProcessW
// refuses these programs. Elsewhere as Process::Start; raising the rights is
// then the installation's business. Empty workingDirectory: the caller's.
// False with the reason in error when the program could not be started.
bool StartElevatable(const std::wstring& program, const std::vector<std::wstring>& arguments,
                     const std::wstring& workingDirectory, std::string& error);

// Starts a program with the rights of the signed-in desktop user and lets go
// of it, for a program that runs with raised rights (the updater starting
// the launcher again). Windows: the desktop's shell, which runs as that user,
// is asked to start it (IShellWindows -> the desktop's view ->
// IShellDispatch2::ShellExecute), as installers start the installed program
// when they end; without a desktop shell nothing starts. POSIX: as the user
// who asked for this program's rights (platform/posix/desktopuser.h), with
// that user's groups and a reduced environment; as Process::Start when
// nobody else asked. False with the reason in error.
bool StartAsDesktopUser(const std::wstring& program, std::string& error);

// Lets a downloaded file run as a program. POSIX systems: gives its owner
// read, write and execute permission (a download is saved as a plain file);
// Windows needs nothing. False with the reason in error.
bool MakeRunnable(const std::wstring& path, std::string& error);

// The command line Windows programs parse back into program + arguments by
// the C runtime's rules: the program name quoted, each argument as it is
// when it holds no blank or quote, otherwise quoted with backslashes that
// precede a quote doubled. False when the program path holds a quote (which
// no quoting can carry in the program name).
bool BuildWindowsCommandLine(const std::wstring& program, const std::vector<std::wstring>& arguments,
                             std::wstring& commandLine);

// How long this process has been running, in milliseconds since the
// operating system started it (for the start-up measurement); -1 where
// unknown. Windows: from the process's creation time (100 ns units). Linux:
// from /proc (10 ms steps). Other systems: -1.
long MillisecondsSinceProcessStart();

} // namespace platform
