// Starting and waiting for programs on Windows.

#include "platform/process.h"

#include <windows.h>
#include <shellapi.h>

#include "win_error.h"

namespace platform {

Process::~Process()
{
    if (m_handle)
        CloseHandle(m_handle);
}

bool Process::Start(const std::wstring& program, const std::vector<std::wstring>& arguments,
                    const std::wstring& workingDirectory)
{
    if (m_started) {
        m_lastError = "a program was already started";
        return false;
    }
    std::wstring commandLine;
    if (!BuildWindowsCommandLine(program, arguments, commandLine)) {
        m_lastError = "the program path is empty or holds a quote";
        return false;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // The application name is given so the system never guesses the program
    // from the first blank-separated words of the command line.
    if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                        nullptr, workingDirectory.empty() ? nullptr : workingDirectory.c_str(), &startup, &info)) {
        m_lastError = win::ErrorText(GetLastError());
        return false;
    }
    CloseHandle(info.hThread);
    m_handle = info.hProcess;
    m_id = info.dwProcessId;
    m_started = true;
    return true;
}

WaitResult Process::Wait(std::uint32_t timeoutMs)
{
    if (!m_started) {
        m_lastError = "no program was started";
        return WaitResult::Failed;
    }
    if (m_exited)
        return WaitResult::Exited;
    const DWORD waited = WaitForSingleObject(m_handle, timeoutMs == kWaitForever ? INFINITE : timeoutMs);
    if (waited == WAIT_TIMEOUT)
        return WaitResult::TimedOut;
    if (waited != WAIT_OBJECT_0) {
        m_lastError = win::ErrorText(GetLastError());
        return WaitResult::Failed;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(m_handle, &code)) {
        m_lastError = win::ErrorText(GetLastError());
        return WaitResult::Failed;
    }
    m_exitCode = code;
    m_exited = true;
    return WaitResult::Exited;
}

bool Process::IsRunning()
{
    return m_started && !m_exited && Wait(0) == WaitResult::TimedOut;
}

bool Process::Kill()
{
    if (!m_started || m_exited) {
        m_lastError = "no running program";
        return false;
    }
    if (!TerminateProcess(m_handle, 1)) {
        // It may have ended on its own in the meantime.
        const DWORD error = GetLastError();
        if (Wait(0) == WaitResult::Exited)
            return true;
        m_lastError = win::ErrorText(error);
        return false;
    }
    return true;
}

bool StartElevatable(const std::wstring& program, const std::vector<std::wstring>& arguments,
                     const std::wstring& workingDirectory, std::string& error)
{
    std::wstring commandLine;
    if (!BuildWindowsCommandLine(program, arguments, commandLine)) {
        error = "the program path is empty or holds a quote";
        return false;
    }
    // The shell takes the program and its parameters apart: the parameters
    // are the command line after the quoted program name and its blank.
    const std::wstring file = commandLine.substr(0, program.size() + 2);
    const std::wstring parameters = commandLine.size() > file.size() ? commandLine.substr(file.size() + 1) : L"";
    SHELLEXECUTEINFOW request{};
    request.cbSize = sizeof request;
    // NOASYNC: the caller may end right after (the launcher does), which
    // must not cut the shell's work short.
    request.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    request.lpFile = file.c_str();
    request.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    request.lpDirectory = workingDirectory.empty() ? nullptr : workingDirectory.c_str();
    request.nShow = SW_SHOWDEFAULT;
    if (!ShellExecuteExW(&request)) {
        error = win::ErrorText(GetLastError());
        return false;
    }
    return true;
}

bool MakeRunnable(const std::wstring&, std::string&)
{
    return true;
}

long MillisecondsSinceProcessStart()
{
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return -1;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME& time) {
        return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    if (ticks(now) < ticks(created))
        return 0; // the clock was set back
    // FILETIME counts 100-nanosecond steps.
    return static_cast<long>((ticks(now) - ticks(created)) / 10000);
}

} // namespace platform
