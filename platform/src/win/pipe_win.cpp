// Named pipes on Windows: "\\.\pipe\<name>", one instance, byte mode, all
// I/O overlapped so every wait also watches the sticky cancel event.

#include "platform/pipe.h"

#include <windows.h>
#include <sddl.h>

#include "win_error.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kBufferSize = 256;
constexpr DWORD kWriteTimeoutMs = 5000;
constexpr DWORD kConnectRetryMs = 20;

std::wstring PipePath(const std::wstring& name)
{
    return L"\\\\.\\pipe\\" + name;
}

DWORD ClampedMs(std::chrono::milliseconds timeout)
{
    if (timeout.count() <= 0)
        return 0;
    // INFINITE is 0xFFFFFFFF; anything that long is treated as just short of it.
    return timeout.count() >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(timeout.count());
}

// One end of a pipe: the handle, the event its overlapped operations signal
// and the manual-reset cancel event, which once set stays set.
struct PipeEnd {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE ioEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE cancelEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::string error;

    PipeEnd() = default;
    PipeEnd(const PipeEnd&) = delete;
    PipeEnd& operator=(const PipeEnd&) = delete;
    ~PipeEnd()
    {
        ClosePipe();
        if (ioEvent)
            CloseHandle(ioEvent);
        if (cancelEvent)
            CloseHandle(cancelEvent);
    }

    bool IsOpen() const { return pipe != INVALID_HANDLE_VALUE; }
    bool IsCancelled() const { return WaitForSingleObject(cancelEvent, 0) == WAIT_OBJECT_0; }

    void ClosePipe()
    {
        if (IsOpen())
            CloseHandle(pipe);
        pipe = INVALID_HANDLE_VALUE;
    }

    void Fail(const char* what, DWORD code) { error = std::string(what) + ": " + win::ErrorText(code); }

    // Finishes an overlapped operation that ReadFile, WriteFile or
    // ConnectNamedPipe left pending. On time-out or cancel the operation is
    // cancelled and awaited, so the OVERLAPPED is free again when this returns.
    PipeWait Complete(OVERLAPPED& overlapped, DWORD timeoutMs, DWORD& transferred, const char* what)
    {
        const HANDLE events[2] = {ioEvent, cancelEvent};
        const DWORD waited = WaitForMultipleObjects(2, events, FALSE, timeoutMs);
        if (waited != WAIT_OBJECT_0) {
            CancelIoEx(pipe, &overlapped);
        }
        if (GetOverlappedResult(pipe, &overlapped, &transferred, TRUE))
            return PipeWait::Done; // finished before the cancel took hold
        const DWORD code = GetLastError();
        if (waited == WAIT_OBJECT_0 + 1)
            return PipeWait::Cancelled;
        if (waited == WAIT_TIMEOUT)
            return PipeWait::TimedOut;
        Fail(what, code);
        return PipeWait::Failed;
    }

    PipeWait Read(void* buffer, std::size_t max, std::size_t& got, std::chrono::milliseconds timeout)
    {
        got = 0;
        if (!IsOpen()) {
            error = "the pipe is not connected";
            return PipeWait::Failed;
        }
        if (IsCancelled())
            return PipeWait::Cancelled;
        OVERLAPPED overlapped{};
        overlapped.hEvent = ioEvent;
        ResetEvent(ioEvent);
        const DWORD size = max > MAXDWORD ? MAXDWORD : static_cast<DWORD>(max);
        DWORD transferred = 0;
        PipeWait result = PipeWait::Done;
        if (!ReadFile(pipe, buffer, size, nullptr, &overlapped)) {
            const DWORD code = GetLastError();
            if (code != ERROR_IO_PENDING) {
                Fail("ReadFile", code);
                return PipeWait::Failed;
            }
        }
        result = Complete(overlapped, ClampedMs(timeout), transferred, "ReadFile");
        if (result != PipeWait::Done)
            return result;
        if (transferred == 0 && max > 0) {
            error = "the other end closed the pipe";
            return PipeWait::Failed;
        }
        got = transferred;
        return PipeWait::Done;
    }

    bool Write(const void* data, std::size_t size)
    {
        if (!IsOpen()) {
            error = "the pipe is not connected";
            return false;
        }
        const auto* bytes = static_cast<const char*>(data);
        while (size > 0) {
            if (IsCancelled()) {
                error = "the pipe was cancelled";
                return false;
            }
            OVERLAPPED overlapped{};
            overlapped.hEvent = ioEvent;
            ResetEvent(ioEvent);
            const DWORD chunk = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
            if (!WriteFile(pipe, bytes, chunk, nullptr, &overlapped) && GetLastError() != ERROR_IO_PENDING) {
                Fail("WriteFile", GetLastError());
                return false;
            }
            // A reader that stopped reading must not hold the writer forever.
            DWORD transferred = 0;
            const PipeWait result = Complete(overlapped, kWriteTimeoutMs, transferred, "WriteFile");
            if (result != PipeWait::Done) {
                if (result != PipeWait::Failed)
                    error = result == PipeWait::TimedOut ? "the other end does not read" : "the pipe was cancelled";
                return false;
            }
            bytes += transferred;
            size -= transferred;
        }
        return true;
    }
};

// The security of the pipe: full access for the current user and SYSTEM,
// nobody else ("D:P": the list is protected, nothing is inherited into it).
class OwnerOnlySecurity {
public:
    OwnerOnlySecurity()
    {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            m_error = "OpenProcessToken: " + win::ErrorText(GetLastError());
            return;
        }
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::string buffer(size, '\0');
        wchar_t* sid = nullptr;
        if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size) ||
            !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
            m_error = "user SID: " + win::ErrorText(GetLastError());
            CloseHandle(token);
            return;
        }
        CloseHandle(token);
        const std::wstring sddl = std::wstring(L"D:P(A;;GA;;;SY)(A;;GA;;;") + sid + L")";
        LocalFree(sid);
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &m_descriptor,
                                                                  nullptr)) {
            m_error = "security descriptor: " + win::ErrorText(GetLastError());
            m_descriptor = nullptr;
            return;
        }
        m_attributes.nLength = sizeof m_attributes;
        m_attributes.lpSecurityDescriptor = m_descriptor;
        m_attributes.bInheritHandle = FALSE;
    }
    ~OwnerOnlySecurity()
    {
        if (m_descriptor)
            LocalFree(m_descriptor);
    }
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

    SECURITY_ATTRIBUTES* Attributes() { return m_descriptor ? &m_attributes : nullptr; }
    const std::string& Error() const { return m_error; }

private:
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
    SECURITY_ATTRIBUTES m_attributes{};
    std::string m_error;
};

} // namespace

// ---- server ----

struct PipeServer::Impl : PipeEnd {
    bool connected = false;
    bool onlyOneProcess = false;
    ULONG acceptedProcess = 0;

    // One ConnectNamedPipe, finished or not by the deadline.
    PipeWait ConnectOnce(Clock::time_point deadline);
    // The connected client's process is the accepted one; otherwise the
    // client is cut off and the instance listens again.
    bool KeepClient();
};

PipeServer::PipeServer() : m_impl(std::make_unique<Impl>()) {}

PipeServer::~PipeServer() = default;

bool PipeServer::Create(const std::wstring& name)
{
    Impl& d = *m_impl;
    if (d.IsOpen()) {
        d.error = "the pipe is already created";
        return false;
    }
    if (!d.ioEvent || !d.cancelEvent) {
        d.error = "CreateEventW failed";
        return false;
    }
    OwnerOnlySecurity security;
    if (!security.Attributes()) {
        d.error = security.Error();
        return false;
    }
    // FILE_FLAG_FIRST_PIPE_INSTANCE: if any process already owns this name,
    // fail rather than become a second instance next to a possible impostor.
    // Clients from other machines are refused outright, other users by the
    // security descriptor.
    d.pipe = CreateNamedPipeW(PipePath(name).c_str(),
                              PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                              kBufferSize, kBufferSize, 0, security.Attributes());
    if (!d.IsOpen()) {
        d.Fail("CreateNamedPipeW", GetLastError());
        return false;
    }
    d.connected = false;
    return true;
}

void PipeServer::AcceptOnlyProcess(unsigned long processId)
{
    m_impl->onlyOneProcess = true;
    m_impl->acceptedProcess = static_cast<ULONG>(processId);
}

PipeWait PipeServer::Impl::ConnectOnce(Clock::time_point deadline)
{
    OVERLAPPED overlapped{};
    overlapped.hEvent = ioEvent;
    ResetEvent(ioEvent);
    if (ConnectNamedPipe(pipe, &overlapped))
        return PipeWait::Done;
    const DWORD code = GetLastError();
    if (code == ERROR_PIPE_CONNECTED)
        return PipeWait::Done; // the client opened the pipe before we started to wait
    if (code != ERROR_IO_PENDING) {
        Fail("ConnectNamedPipe", code);
        return PipeWait::Failed;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    DWORD ignored = 0;
    return Complete(overlapped, ClampedMs(left), ignored, "ConnectNamedPipe");
}

bool PipeServer::Impl::KeepClient()
{
    if (!onlyOneProcess)
        return true;
    ULONG client = 0;
    if (GetNamedPipeClientProcessId(pipe, &client) && acceptedProcess != 0 && client == acceptedProcess)
        return true;
    error = "a client in process " + std::to_string(client) + " is not the one expected, refused";
    DisconnectNamedPipe(pipe);
    return false;
}

PipeWait PipeServer::WaitForClient(std::chrono::milliseconds timeout)
{
    Impl& d = *m_impl;
    if (!d.IsOpen()) {
        d.error = "the pipe is not created";
        return PipeWait::Failed;
    }
    if (d.connected)
        return PipeWait::Done;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (d.IsCancelled())
            return PipeWait::Cancelled;
        const PipeWait result = d.ConnectOnce(deadline);
        if (result != PipeWait::Done)
            return result;
        if (d.KeepClient()) {
            d.connected = true;
            return PipeWait::Done;
        }
        if (Clock::now() >= deadline)
            return PipeWait::TimedOut;
    }
}

PipeWait PipeServer::Read(void* buffer, std::size_t max, std::size_t& got, std::chrono::milliseconds timeout)
{
    if (!m_impl->connected) {
        got = 0;
        m_impl->error = "no client is connected";
        return PipeWait::Failed;
    }
    return m_impl->Read(buffer, max, got, timeout);
}

bool PipeServer::Write(const void* data, std::size_t size)
{
    if (!m_impl->connected) {
        m_impl->error = "no client is connected";
        return false;
    }
    return m_impl->Write(data, size);
}

void PipeServer::Cancel()
{
    SetEvent(m_impl->cancelEvent);
}

void PipeServer::Close()
{
    // No DisconnectNamedPipe: it would throw away what the client has not
    // read yet. Closing the handle lets the client read to the end first.
    m_impl->ClosePipe();
    m_impl->connected = false;
}

const std::string& PipeServer::LastError() const
{
    return m_impl->error;
}

// ---- client ----

struct PipeClient::Impl : PipeEnd {
};

PipeClient::PipeClient() : m_impl(std::make_unique<Impl>()) {}

PipeClient::~PipeClient() = default;

PipeWait PipeClient::Connect(const std::wstring& name, std::chrono::milliseconds timeout)
{
    Impl& d = *m_impl;
    if (d.IsOpen()) {
        d.error = "the pipe is already connected";
        return PipeWait::Failed;
    }
    const std::wstring path = PipePath(name);
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (d.IsCancelled())
            return PipeWait::Cancelled;
        // Identification level only: the server can learn who we are but
        // cannot act as us.
        d.pipe = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (d.IsOpen())
            return PipeWait::Done;
        const DWORD code = GetLastError();
        // Not created yet, or its one instance is taken: try again shortly.
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PIPE_BUSY) {
            d.Fail("CreateFileW", code);
            return PipeWait::Failed;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return PipeWait::TimedOut;
        const DWORD pause = left.count() < kConnectRetryMs ? static_cast<DWORD>(left.count()) : kConnectRetryMs;
        if (WaitForSingleObject(d.cancelEvent, pause) == WAIT_OBJECT_0)
            return PipeWait::Cancelled;
    }
}

PipeWait PipeClient::Read(void* buffer, std::size_t max, std::size_t& got, std::chrono::milliseconds timeout)
{
    return m_impl->Read(buffer, max, got, timeout);
}

bool PipeClient::Write(const void* data, std::size_t size)
{
    return m_impl->Write(data, size);
}

void PipeClient::Cancel()
{
    SetEvent(m_impl->cancelEvent);
}

void PipeClient::Close()
{
    m_impl->ClosePipe();
}

const std::string& PipeClient::LastError() const
{
    return m_impl->error;
}

} // namespace platform
