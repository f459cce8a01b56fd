// The game link test fixtures (tests/gamelink/gamelinksupport.h) on Windows:
// the stand-in game.exe through CreateProcessW, DDE over the real DDEML, and
// the store in the real registry of the test's Wine prefix (or Windows user).

#include "tests/gamelink/gamelinksupport.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <windows.h>

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/utils.h>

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

// Wraps an argument in quotes so that spaces stay inside it, and escapes inner quotes: a"b becomes
// "a\"b".
std::wstring Quoted(const std::wstring& argument)
{
    std::wstring text = L"\"";
    for (wchar_t c : argument) {
        if (c == L'"')
            text += L'\\';
        text += c;
    }
    return text + L"\"";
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
    std::wstring commandLine = Quoted(program.ToStdWstring()) + L" /startgame 12345";
    for (const std::string& option : options)
        commandLine += L" " + Quoted(wxString::FromUTF8(option).ToStdWstring());

    // The temporary file is created at once, which reserves its name; CREATE_ALWAYS below then
    // opens that same file empty.
    const wxString output = wxFileName::CreateTempFileName(wxFileName::GetTempDir() + "\\veltra-game-out-");
    m_outputPath = output.utf8_string();
    // The handle must be inheritable, and CreateProcessW must be told to pass handles on, or the
    // child could not write to it. The read sharing lets Output read the file while the game still
    // runs.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW(output.wc_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);

    // The child is started without an environment block of its own and so copies this process's
    // variables. They are set just before the start, and setting them to an empty value afterwards
    // removes them here.
    for (const auto& [name, value] : environment)
        _putenv_s(name.c_str(), value.c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own writable buffer.
    // If the start fails, m_pid is not set here.
    if (CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        CloseHandle(process.hThread);
        // Windows handle values fit in 32 bits, so the cast to int loses nothing, and HandleOf
        // widens the number back to the same handle.
        m_pid = static_cast<int>(reinterpret_cast<std::intptr_t>(process.hProcess));
    }
    for (const auto& entry : environment)
        _putenv_s(entry.first.c_str(), "");
    // The child has its own copy of the handle. A failed CreateFileW returns INVALID_HANDLE_VALUE,
    // not null, hence this test.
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
    // A zero timeout only asks for the state. The exit code is read after the process has ended,
    // because for a running one Windows reports 259 as its code.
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
        // A status below 0 means no end has been seen yet, so the process is stopped and waited
        // for before its output file is removed. After a timeout in Wait, m_pid is already -1 and
        // the handle is not closed twice.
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
    // The exit code is kept on the first call that sees the end; later calls answer from m_status
    // without asking Windows.
    m_status = EndedWith(m_pid);
    return m_status < 0;
}

// Blocks without dispatching messages, so a game that needs an answer from this thread has to be
// waited for with WaitPumping. A game still running at the timeout is ended, and -1 is returned
// then and by later calls.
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

int GameProcess::WaitPumping(std::chrono::milliseconds timeout)
{
    const bool ended = PumpUntil([&] { return m_pid <= 0 || !Running(); }, timeout);
    // After a timeout, Wait with 0 ms either picks up an exit that came at the last moment or ends
    // the process and returns -1.
    return ended ? m_status : Wait(std::chrono::milliseconds(0));
}

std::string GameProcess::Output() const
{
    std::ifstream in(wxString::FromUTF8(m_outputPath).fn_str(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// DDEML talks through messages to the thread's hidden windows: the waiting
// thread dispatches them like the launcher's event loop does.
bool PumpUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // timeout of 0.
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (wxAppConsole* app = wxAppConsole::GetInstance())
            app->ProcessPendingEvents();
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // Sleeps until new input arrives, but at most 1 ms, so the condition is tested often
        // without a busy loop.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    }
    return true;
}

DdeClientThread::DdeClientThread(Callback callback)
{
    std::promise<platform::dde::Instance> ready;
    auto instance = ready.get_future();
    m_thread = std::thread(&DdeClientThread::Loop, this, callback, std::move(ready));
    // Blocks until Loop has delivered the instance, so later calls find m_instance set. The
    // instance is made on that thread because DDEML ties it to the thread that initialises it.
    m_instance = instance.get();
}

DdeClientThread::~DdeClientThread()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void DdeClientThread::Post(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_all();
}

// The client's conversation windows live on this thread: between tasks it
// keeps dispatching their messages (the server's acknowledgements and its
// end of the conversation).
void DdeClientThread::Loop(Callback callback, std::promise<platform::dde::Instance> ready)
{
    platform::dde::Instance instance = 0;
    platform::dde::Initialize(instance, callback, 0);
    ready.set_value(instance);
    for (;;) {
        std::vector<std::function<void()>> tasks;
        {
            std::unique_lock lock(m_mutex);
            // The 2 ms limit lets the loop go on to pump DDE messages when no task comes. Once
            // m_stop is set the loop ends at once, and tasks still queued are not run.
            m_wake.wait_for(lock, std::chrono::milliseconds(2), [this] { return m_stop || !m_tasks.empty(); });
            if (m_stop)
                break;
            // The tasks are taken out under the lock and run after it is released, so Post never
            // waits for a running task and a task may itself post another.
            tasks.swap(m_tasks);
        }
        for (auto& task : tasks)
            task();
        platform::dde::PumpPending(instance);
    }
    platform::dde::Uninitialize(instance);
}

platform::dde::ConversationHandle DdeClientThread::Connect(const std::wstring& service, const std::wstring& topic)
{
    const auto instance = m_instance;
    // Conversations belong to the thread that opened them, so connecting, transacting and
    // disconnecting are all handed to the client's thread. The string handles are needed only for
    // the call and are freed right after it.
    return Run<platform::dde::ConversationHandle>([=] {
        namespace dde = platform::dde;
        const auto s = dde::CreateStringHandle(instance, service, dde::CP_WINUNICODE);
        const auto t = dde::CreateStringHandle(instance, topic, dde::CP_WINUNICODE);
        const auto conversation = dde::Connect(instance, s, t);
        dde::FreeStringHandle(instance, s);
        dde::FreeStringHandle(instance, t);
        return conversation;
    });
}

bool DdeClientThread::Transact(platform::dde::ConversationHandle conversation, const std::wstring& item,
                               const std::string& data, std::uint32_t format, std::uint32_t type,
                               std::string* reply, std::uint32_t* result)
{
    const auto instance = m_instance;
    return Run<bool>([=] {
        namespace dde = platform::dde;
        // An empty item is passed as 0, meaning no item name, and then there is no string handle
        // to free.
        const auto i = item.empty() ? 0 : dde::CreateStringHandle(instance, item, dde::CP_WINUNICODE);
        const auto answer = dde::ClientTransaction(data.data(), static_cast<std::uint32_t>(data.size()), conversation,
                                                   i, format, type, 5000, result);
        // Only a request answers with a data handle, which must be measured, copied and freed. For
        // a poke the nonzero answer is just a sign of success and must not be used as a handle.
        if (answer && type == dde::XTYP_REQUEST && reply) {
            reply->resize(dde::GetData(answer, nullptr, 0, 0));
            dde::GetData(answer, reply->data(), static_cast<std::uint32_t>(reply->size()), 0);
            dde::FreeDataHandle(answer);
        }
        if (i)
            dde::FreeStringHandle(instance, i);
        return answer != 0;
    });
}

bool DdeClientThread::Poke(platform::dde::ConversationHandle conversation, const std::wstring& item,
                           const std::string& data, std::uint32_t format, std::uint32_t* result)
{
    return Transact(conversation, item, data, format, platform::dde::XTYP_POKE, nullptr, result);
}

bool DdeClientThread::Disconnect(platform::dde::ConversationHandle conversation)
{
    return Run<bool>([=] { return platform::dde::Disconnect(conversation); });
}

void DdeClientThread::Pump()
{
    const auto instance = m_instance;
    Run<bool>([instance] {
        platform::dde::PumpPending(instance);
        return true;
    });
}

LogCatcher::LogCatcher() : m_previous(wxLog::SetActiveTarget(this))
{
    wxLog::SetLogLevel(wxLOG_Max);
    wxLog::SetVerbose(true);
}

LogCatcher::~LogCatcher()
{
    // Flushed while this is still the active target, so buffered messages end up here and not in
    // the previous log.
    wxLog::FlushActive();
    wxLog::SetActiveTarget(m_previous);
}

bool LogCatcher::Contains(const wxString& text) const
{
    // wxLog holds back messages from other threads until a flush, so they are brought in before
    // the search. The text must equal a whole message; a part of one does not match.
    wxLog::FlushActive();
    for (const wxString& message : m_messages)
        if (message == text)
            return true;
    return false;
}

void LogCatcher::DoLogTextAtLevel(wxLogLevel, const wxString& message)
{
    m_messages.push_back(message);
}

void LogCatcher::DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo&)
{
    m_messages.push_back(message);
}
