// Starting and waiting for programs on Windows.

#include "platform/process.h"

#include <windows.h>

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
        m_lastError = L"a program was already started";
        return false;
    }
    std::wstring commandLine;
    if (!BuildWindowsCommandLine(program, arguments, commandLine)) {
        m_lastError = L"the program path is empty or holds a quote";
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
        m_lastError = L"no program was started";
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
        m_lastError = L"no running program";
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

} // namespace platform
