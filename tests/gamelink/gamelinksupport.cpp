#include "tests/gamelink/gamelinksupport.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/filename.h>


extern char** environ;

TempHome::TempHome() : TestHome("veltra-gamelink") {}

TempHome::~TempHome() = default;

GameProcess::GameProcess(std::vector<std::string> options, std::map<std::string, std::string> environment)
{
    const std::string program = std::string(VELTRA_BIN_DIR) + "/game.exe";
    std::vector<std::string> arguments{program, "/startgame", "12345"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> variables;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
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
            m_pid = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return m_status;
}

int GameProcess::WaitPumping(std::chrono::milliseconds timeout)
{
    int status = -1;
    const bool ended = PumpUntil([&] {
        if (m_pid <= 0)
            return true;
        int raw = 0;
        if (waitpid(m_pid, &raw, WNOHANG) == m_pid) {
            status = m_status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return true;
        }
        return false;
    }, timeout);
    return ended ? status : Wait(std::chrono::milliseconds(0));
}

std::string GameProcess::Output() const
{
    std::ifstream in(m_outputPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool PumpUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (wxAppConsole* app = wxAppConsole::GetInstance())
            app->ProcessPendingEvents();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

DdeClientThread::DdeClientThread(Callback callback)
{
    std::promise<platform::dde::Instance> ready;
    auto instance = ready.get_future();
    m_thread = std::thread(&DdeClientThread::Loop, this, callback, std::move(ready));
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

void DdeClientThread::Loop(Callback callback, std::promise<platform::dde::Instance> ready)
{
    platform::dde::Instance instance = 0;
    platform::dde::Initialize(instance, callback, 0);
    platform::dde::SetWakeHook(instance, [this] { Post([] {}); });
    ready.set_value(instance);
    for (;;) {
        std::vector<std::function<void()>> tasks;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_tasks.empty(); });
            if (m_stop)
                break;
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
        const auto i = item.empty() ? 0 : dde::CreateStringHandle(instance, item, dde::CP_WINUNICODE);
        const auto answer = dde::ClientTransaction(data.data(), static_cast<std::uint32_t>(data.size()), conversation,
                                                   i, format, type, 5000, result);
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
    wxLog::FlushActive();
    wxLog::SetActiveTarget(m_previous);
}

bool LogCatcher::Contains(const wxString& text) const
{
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
