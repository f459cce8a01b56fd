#pragma once
// A named, single-instance, byte-stream pipe between two local processes,
// the way Windows names them ("\\.\pipe\<name>"). POSIX: a Unix-domain
// socket <name> in the runtime folder (platform/runtimedir.h), guarded by a
// lock file so that only one live server holds a name; a socket left behind
// by a dead server is taken over.
//
// Contract both backends keep:
// - One server per name at a time: Create fails while another server object
//   (in this or another process) holds the name.
// - The server accepts exactly one client; after that the name takes no
//   further clients. A client running as another user is refused (POSIX;
//   on Windows the pipe's security admits only this user and SYSTEM). With
//   AcceptOnlyProcess, a client whose process is another one is refused as
//   well (SO_PEERCRED, GetNamedPipeClientProcessId) and the wait goes on.
// - Waits end on the first of: done, time-out, Cancel() from any thread, or
//   an error. Cancel is sticky: later waits return Cancelled at once, so a
//   worker blocked on the pipe can always be woken and joined.
// - Read returns what has arrived (up to `max` bytes) in one call, like a
//   single ReadFile on a byte-mode pipe; the peer closing is Failed.
// - Failures leave the operating system's text in LastError().

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace platform {

enum class PipeWait { Done, TimedOut, Cancelled, Failed };

class PipeServer {
public:
    PipeServer();
    ~PipeServer();
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    bool Create(const std::wstring& name);
    // Before WaitForClient: the one process whose client is taken; 0 takes
    // none (every client is refused until the wait ends).
    void AcceptOnlyProcess(unsigned long processId);
    PipeWait WaitForClient(std::chrono::milliseconds timeout);
    PipeWait Read(void* buffer, std::size_t max, std::size_t& got, std::chrono::milliseconds timeout);
    bool Write(const void* data, std::size_t size);
    void Cancel();
    void Close();
    const std::string& LastError() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

class PipeClient {
public:
    PipeClient();
    ~PipeClient();
    PipeClient(const PipeClient&) = delete;
    PipeClient& operator=(const PipeClient&) = delete;

    // Keeps trying until a server of that name accepts or the time passes.
    PipeWait Connect(const std::wstring& name, std::chrono::milliseconds timeout);
    PipeWait Read(void* buffer, std::size_t max, std::size_t& got, std::chrono::milliseconds timeout);
    bool Write(const void* data, std::size_t size);
    void Cancel();
    void Close();
    const std::string& LastError() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace platform
