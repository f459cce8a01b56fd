#include "tests/launcher/gamelink/gamelinksupport.h"

// The parts of the fixtures that are the same on every platform; starting the
// stand-in game, the temporary home and the wait for the thread's messages
// live in gamelinksupport_posix.cpp and gamelinksupport_win.cpp.

#include <wx/app.h>
#include <wx/file.h>

int GameProcess::WaitPumping(std::chrono::milliseconds timeout)
{
    const bool ended = WaitFor([&] { return m_pid <= 0 || !Running(); }, timeout);
    return ended ? m_status : Wait(std::chrono::milliseconds(0));
}

std::string GameProcess::Output() const
{
    wxFile file(wxString::FromUTF8(m_outputPath));
    if (!file.IsOpened())
        return {};
    std::string text(static_cast<std::size_t>(file.Length()), '\0');
    const ssize_t read = file.Read(text.data(), text.size());
    text.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    return text;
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
    // Ending the instance ends its conversations, and DDEML waits for the
    // server's answer to each: the server under test answers from this
    // thread, so it keeps answering until the client thread is done.
    WaitFor([this] { return m_ended.load(); }, std::chrono::seconds(30));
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
    // Windows' DDEML posts to this thread's message queue, which no condition
    // variable sees: the loop also looks at it every few milliseconds.
    for (;;) {
        std::vector<std::function<void()>> tasks;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait_for(lock, std::chrono::milliseconds(2), [this] { return m_stop || !m_tasks.empty(); });
            if (m_stop)
                break;
            tasks.swap(m_tasks);
        }
        for (auto& task : tasks)
            task();
        platform::dde::PumpPending(instance);
    }
    platform::dde::Uninitialize(instance);
    m_ended = true;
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
    const bool answered = Run<bool>([=] {
        namespace dde = platform::dde;
        const auto i = item.empty() ? 0 : dde::CreateStringHandle(instance, item, dde::CP_WINUNICODE);
        // Only a poke and an execute carry data; DDEML refuses a request or an
        // advise start or stop given a data pointer, even an empty one.
        const bool carriesData = type == dde::XTYP_POKE || type == dde::XTYP_EXECUTE;
        const auto answer = dde::ClientTransaction(carriesData ? data.data() : nullptr,
                                                   static_cast<std::uint32_t>(carriesData ? data.size() : 0),
                                                   conversation, i, format, type, 5000, result);
        if (answer && type == dde::XTYP_REQUEST && reply) {
            reply->resize(dde::GetData(answer, nullptr, 0, 0));
            dde::GetData(answer, reply->data(), static_cast<std::uint32_t>(reply->size()), 0);
            dde::FreeDataHandle(answer);
        }
        if (i)
            dde::FreeStringHandle(instance, i);
        return answer != 0;
    });
    // Wine's DDEML follows a request's data with an acknowledgement, which
    // the client's wait does not take. The server posted both before this
    // thread learnt of the answer: the client takes that acknowledgement now,
    // or its next request would take it for its own (negative) answer.
    if (type == platform::dde::XTYP_REQUEST)
        Pump();
    return answered;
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
