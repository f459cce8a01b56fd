// The game link test fixtures (tests/gamelink/gamelinksupport.h) on Windows:
// the stand-in game.exe through CreateProcessW, DDE over the real DDEML, and
// the store in the real registry of the test's Wine prefix (or Windows user).

#include "tests/launcher/gamelink/gamelinksupport.h"

#include <cstdio>

#include <windows.h>

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include "platform/process.h"
#include "platform/registry.h"

namespace {

const wchar_t kStoreKey[] = L"HKEY_CURRENT_USER\\SOFTWARE\\TARNHOLME\\Veltra\\";

// Each test starts and ends without anything of the user's store.
void ForgetStore()
{
    platform::RegistryKey store(kStoreKey);
    if (store.Exists())
        store.Delete();
}

} // namespace

TempHome::TempHome() : TestHome("veltra-gamelink")
{
    ForgetStore();
}

TempHome::~TempHome()
{
    ForgetStore();
}

// m_pid holds the process handle's value while it runs.
GameProcess::GameProcess(std::vector<std::string> options, std::map<std::string, std::string> environment)
{
    const wxString program = wxString::FromUTF8(VELTRA_BIN_DIR) + "/game.exe";
    std::vector<std::wstring> arguments{L"/startgame", L"12345"};
    for (const std::string& option : options)
        arguments.push_back(wxString::FromUTF8(option).ToStdWstring());
    std::wstring commandLine;
    platform::BuildWindowsCommandLine(program.ToStdWstring(), arguments, commandLine);

    const wxString output = wxFileName::CreateTempFileName(wxFileName::GetTempDir() + "\\veltra-game-out-");
    m_outputPath = output.utf8_string();
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW(output.wc_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);

    for (const auto& [name, value] : environment)
        _putenv_s(name.c_str(), value.c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        CloseHandle(process.hThread);
        m_pid = static_cast<int>(reinterpret_cast<std::intptr_t>(process.hProcess));
        m_processId = process.dwProcessId;
    }
    for (const auto& entry : environment)
        _putenv_s(entry.first.c_str(), "");
    if (out != INVALID_HANDLE_VALUE)
        CloseHandle(out);
}

namespace {

HANDLE HandleOf(int pid)
{
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(pid));
}

// The exit code once the process has ended, else -1.
int EndedWith(int pid)
{
    if (WaitForSingleObject(HandleOf(pid), 0) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    GetExitCodeProcess(HandleOf(pid), &code);
    return static_cast<int>(code);
}

} // namespace

GameProcess::~GameProcess()
{
    if (m_pid > 0) {
        if (m_status < 0) {
            TerminateProcess(HandleOf(m_pid), 1);
            WaitForSingleObject(HandleOf(m_pid), 5000);
        }
        CloseHandle(HandleOf(m_pid));
    }
    wxRemoveFile(wxString::FromUTF8(m_outputPath));
}

bool GameProcess::Running()
{
    if (m_pid <= 0 || m_status >= 0)
        return false;
    m_status = EndedWith(m_pid);
    return m_status < 0;
}

int GameProcess::Wait(std::chrono::milliseconds timeout)
{
    if (m_pid <= 0 || m_status >= 0)
        return m_status;
    if (WaitForSingleObject(HandleOf(m_pid), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
        TerminateProcess(HandleOf(m_pid), 1);
        WaitForSingleObject(HandleOf(m_pid), 5000);
        CloseHandle(HandleOf(m_pid));
        m_pid = -1;
        m_status = -1;
        return -1;
    }
    m_status = EndedWith(m_pid);
    return m_status;
}

// DDEML talks through messages to the thread's hidden windows: a waiting
// thread dispatches them like the launcher's event loop does.
void WaitForThreadMessages()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
}

bool ServerSideDisconnectWorks()
{
    // Wine's ntdll names its version; Windows' has no such export.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return !(ntdll && GetProcAddress(ntdll, "wine_get_version"));
}
