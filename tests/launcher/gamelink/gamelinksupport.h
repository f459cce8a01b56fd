#pragma once
// Fixtures of the game link tests: a private runtime and state folder per
// test, the stand-in game as a real child process, a DDE client on its own
// thread, and a log catcher.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/buffer.h>
#include <wx/log.h>

#include "platform/dde.h"
#include "tests/support/testhome.h"
#include "tests/support/waitfor.h"

// The bytes in the toolkit's buffer, as the game's requests carry them.
inline wxMemoryBuffer Buffer(const std::string& bytes)
{
    wxMemoryBuffer buffer;
    buffer.AppendData(bytes.data(), bytes.size());
    return buffer;
}

// The test home of the game link tests: the runtime folder, the data folders
// and the registry roots in a fresh temporary folder, no scripted game.
class TempHome : public test_support::TestHome {
public:
    TempHome();
    ~TempHome();
    // The home folder (UTF-8).
    std::string Path() const { return Utf8(); }
    std::string RuntimeFolder() const { return Utf8("run/veltra"); }
};

// "game.exe" from the build, started with posix_spawn or CreateProcessW, its
// standard output in a temporary file.
class GameProcess {
public:
    GameProcess(std::vector<std::string> options, std::map<std::string, std::string> environment = {});
    ~GameProcess();
    bool Started() const { return m_pid > 0; }
    // The operating system's process id (0 when it did not start).
    unsigned long Pid() const { return m_processId; }
    // Still running (not yet reaped).
    bool Running();
    // The exit code, or -1 when it did not end in time (it is then killed).
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // What it printed on standard output.
    std::string Output() const;
    // Waits while pumping the toolkit's events (the launcher side runs on
    // this thread); -1 on time-out.
    int WaitPumping(std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    int m_pid = -1;
    unsigned long m_processId = 0;
    int m_status = -1;
    std::string m_outputPath;
};

// A DDE client instance owned by a thread of its own, so the server under
// test can answer on the test's thread while the client blocks.
class DdeClientThread {
public:
    using Callback = platform::dde::Callback;
    explicit DdeClientThread(Callback callback);
    ~DdeClientThread();

    platform::dde::Instance Instance() const { return m_instance; }
    // Runs `task` on the client thread and waits for it, pumping the
    // toolkit's events meanwhile.
    template <typename T>
    T Run(std::function<T()> task);

    // Conveniences over Run.
    platform::dde::ConversationHandle Connect(const std::wstring& service, const std::wstring& topic);
    bool Poke(platform::dde::ConversationHandle conversation, const std::wstring& item, const std::string& data,
              std::uint32_t format = platform::dde::CF_TEXT, std::uint32_t* result = nullptr);
    bool Transact(platform::dde::ConversationHandle conversation, const std::wstring& item,
                  const std::string& data, std::uint32_t format, std::uint32_t type,
                  std::string* reply = nullptr, std::uint32_t* result = nullptr);
    bool Disconnect(platform::dde::ConversationHandle conversation);
    // Runs the client's pending callbacks.
    void Pump();

private:
    void Post(std::function<void()> task);
    void Loop(Callback callback, std::promise<platform::dde::Instance> ready);

    platform::dde::Instance m_instance = 0;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::function<void()>> m_tasks;
    bool m_stop = false;
    std::atomic<bool> m_ended{false};
    std::thread m_thread;
};

// One short wait that lets the transport's traffic arrive: on Windows it also
// dispatches the thread's window messages, which carry DDEML's traffic.
void WaitForThreadMessages();

template <typename T>
T DdeClientThread::Run(std::function<T()> task)
{
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> future = promise->get_future();
    Post([promise, task] { promise->set_value(task()); });
    WaitFor([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                   std::chrono::seconds(30));
    return future.get();
}

// Whether the library can end a conversation from the server's side. Windows'
// DDEML can; Wine's cannot (its DdeDisconnect ends only client conversations).
bool ServerSideDisconnectWorks();

// Collects the messages logged while it lives.
class LogCatcher : public wxLog {
public:
    LogCatcher();
    ~LogCatcher() override;
    std::vector<wxString> Messages() const { return m_messages; }
    bool Contains(const wxString& text) const;

protected:
    void DoLogTextAtLevel(wxLogLevel level, const wxString& message) override;
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override;

private:
    wxLog* m_previous;
    std::vector<wxString> m_messages;
};
