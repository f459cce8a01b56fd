// Starting a program as the signed-in desktop user from an elevated one.
//
// An elevated process cannot simply drop its rights for a child. The shell
// that draws the desktop (Explorer) runs with the user's own rights; asked
// through its automation interfaces to start a program, it starts it as
// itself. The road: the shell windows' desktop entry, its top-level browser,
// the active view's background object, the shell's automation object, and
// its ShellExecute. A shell without that automation (another desktop shell,
// Wine's) lends its token instead: the program is created with a copy of
// the token of the process that owns the desktop window.

#include "platform/process.h"

#include <windows.h>
#include <exdisp.h>
#include <oleauto.h>
#include <servprov.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>

#include "win_error.h"

namespace platform {

namespace {

// Releases a COM interface however the function leaves.
template <typename Interface>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr()
    {
        if (m_pointer)
            m_pointer->Release();
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    Interface** Out() { return &m_pointer; }
    void** OutVoid() { return reinterpret_cast<void**>(&m_pointer); }
    Interface* operator->() const { return m_pointer; }
    Interface* Get() const { return m_pointer; }

private:
    Interface* m_pointer = nullptr;
};

std::string Failure(const char* step, HRESULT result)
{
    char code[16];
    wsprintfA(code, "0x%08lx", static_cast<unsigned long>(result));
    return std::string(step) + " failed (" + code + ")";
}

// The desktop shell's automation object.
bool FindDesktopShell(ComPtr<IShellDispatch2>& shell, std::string& error)
{
    ComPtr<IShellWindows> windows;
    HRESULT result = CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                      windows.OutVoid());
    if (FAILED(result)) {
        error = Failure("no desktop shell: ShellWindows", result);
        return false;
    }
    VARIANT location;
    VariantInit(&location);
    long window = 0;
    ComPtr<IDispatch> desktop;
    result = windows->FindWindowSW(&location, &location, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH, desktop.Out());
    if (result != S_OK || !desktop.Get()) {
        error = Failure("no desktop shell: FindWindowSW", result == S_OK ? E_FAIL : result);
        return false;
    }
    ComPtr<IServiceProvider> services;
    ComPtr<IShellBrowser> browser;
    ComPtr<IShellView> view;
    ComPtr<IDispatch> background;
    ComPtr<IShellFolderViewDual> folderView;
    ComPtr<IDispatch> application;
    const struct {
        const char* step;
        HRESULT result;
    } steps[] = {
        {"IServiceProvider", desktop->QueryInterface(IID_IServiceProvider, services.OutVoid())},
        {"top-level browser",
         services.Get() ? services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.OutVoid()) : E_FAIL},
        {"active view", browser.Get() ? browser->QueryActiveShellView(view.Out()) : E_FAIL},
        {"view background",
         view.Get() ? view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.OutVoid()) : E_FAIL},
        {"IShellFolderViewDual",
         background.Get() ? background->QueryInterface(IID_IShellFolderViewDual, folderView.OutVoid()) : E_FAIL},
        {"shell application", folderView.Get() ? folderView->get_Application(application.Out()) : E_FAIL},
        {"IShellDispatch2",
         application.Get() ? application->QueryInterface(IID_IShellDispatch2, shell.OutVoid()) : E_FAIL},
    };
    for (const auto& step : steps) {
        if (FAILED(step.result)) {
            error = Failure(step.step, step.result);
            return false;
        }
    }
    return true;
}

// The other road: the token of the process that owns the desktop's shell
// window, duplicated for a new process (needs the rights an elevated
// program has). Used when the shell offers no automation object.
bool StartWithShellToken(const std::wstring& program, std::string& error)
{
    DWORD shellProcessId = 0;
    const HWND shellWindow = GetShellWindow();
    if (!shellWindow || !GetWindowThreadProcessId(shellWindow, &shellProcessId) || shellProcessId == 0) {
        error = "no desktop shell window";
        return false;
    }
    const HANDLE shellProcess = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, shellProcessId);
    HANDLE shellToken = nullptr;
    HANDLE token = nullptr;
    const bool ok = shellProcess && OpenProcessToken(shellProcess, TOKEN_DUPLICATE, &shellToken) &&
                    DuplicateTokenEx(shellToken, TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE |
                                     TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID, nullptr,
                                     SecurityImpersonation, TokenPrimary, &token);
    DWORD failure = ok ? ERROR_SUCCESS : GetLastError();
    bool started = false;
    if (ok) {
        std::wstring commandLine = L"\"" + program + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        started = CreateProcessWithTokenW(token, 0, program.c_str(), &commandLine[0], 0, nullptr, nullptr, &startup,
                                          &info) != FALSE;
        if (started) {
            CloseHandle(info.hThread);
            CloseHandle(info.hProcess);
        } else {
            failure = GetLastError();
        }
    }
    if (!started)
        error = "the desktop shell's rights: " + win::ErrorText(failure);
    for (const HANDLE handle : {token, shellToken, shellProcess}) {
        if (handle)
            CloseHandle(handle);
    }
    return started;
}

} // namespace

bool StartAsDesktopUser(const std::wstring& program, std::string& error)
{
    // The shell starts programs on its own time and reports a missing one in
    // a box of its own: a missing program is found out here.
    const DWORD attributes = GetFileAttributesW(program.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = "no such program";
        return false;
    }
    // The GUI thread of a toolkit program has COM set up already (S_FALSE,
    // or RPC_E_CHANGED_MODE for another apartment, which works as well).
    const HRESULT initialised = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    bool started = false;
    {
        ComPtr<IShellDispatch2> shell;
        if (FindDesktopShell(shell, error)) {
            BSTR file = SysAllocString(program.c_str());
            VARIANT arguments, directory, operation, show;
            VariantInit(&arguments);
            VariantInit(&directory);
            VariantInit(&operation);
            VariantInit(&show);
            show.vt = VT_I4;
            show.lVal = SW_SHOWNORMAL;
            const HRESULT result = shell->ShellExecute(file, arguments, directory, operation, show);
            SysFreeString(file);
            started = SUCCEEDED(result);
            if (!started)
                error = Failure("ShellExecute", result);
        }
    }
    if (SUCCEEDED(initialised))
        CoUninitialize();
    if (!started) {
        std::string second;
        started = StartWithShellToken(program, second);
        if (!started)
            error += "; " + second;
    }
    return started;
}

} // namespace platform
