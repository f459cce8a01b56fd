#include "launcher/gamelink/noticeservicename.h"

#include <cstring>
#include <string>

#include "common/logging.h"
#include "platform/system.h"

namespace {
const char* const kNoticeServiceNameUnit = "noticeservicename";
const char* const kFunction = "NoticeServiceNameThread::Entry";
const char kAnswer[] = "ReceiveServiceName";
const char kGoAhead[] = "StartService";
constexpr std::size_t kReadSize = 256;
}

std::unique_ptr<platform::PipeServer> CreateServiceNamePipe(std::string& error)
{
    auto pipe = std::make_unique<platform::PipeServer>();
    if (!pipe->Create(L"Veltra")) {
        // Copied while the pipe object still exists, as the return destroys it.
        error = pipe->LastError();
        return nullptr;
    }
    return pipe;
}

NoticeServiceNameThread::NoticeServiceNameThread(std::shared_ptr<WorkerChannel> channel, const wxString& serviceName,
                                                 std::unique_ptr<platform::PipeServer> pipe,
                                                 unsigned long gameProcessId, NoticeServiceNameTiming timing)
    : wxThread(wxTHREAD_JOINABLE), m_channel(std::move(channel)), m_serviceName(serviceName.Clone()), m_timing(timing),
      m_pipe(std::move(pipe))
{
    m_pipe->AcceptOnlyProcess(gameProcessId);
}

void NoticeServiceNameThread::RequestStop()
{
    // Set before Cancel, so a worker that wakes finds the flag already true.
    m_stopRequested = true;
    m_pipe->Cancel();
}

void NoticeServiceNameThread::Report(int code, const wxString& name)
{
    if (m_stopRequested)
        return; // the window is going away and waits for us instead
    wxThreadEvent event(wxEVT_THREAD, kServiceNameEventId);
    event.SetInt(code);
    event.SetString(name);
    m_channel->Send(event);
}

wxThread::ExitCode NoticeServiceNameThread::Entry()
{
    VELTRA_LOG_STATUS(kNoticeServiceNameUnit, kFunction, wxS("■IPCサービス名の通知処理開始"));
    // The pipe was made before the game started.
    VELTRA_LOG_STATUS(kNoticeServiceNameUnit, kFunction, wxS(" 名前付きパイプの作成に成功"));

    const platform::PipeWait connected = m_pipe->WaitForClient(m_timing.connectWait);
    if (connected == platform::PipeWait::Cancelled)
        return 0;
    // Also after a success: a client that was refused on the way.
    if (!m_pipe->LastError().empty())
        VELTRA_LOG_STATUS(kNoticeServiceNameUnit, kFunction, "%s", wxString::FromUTF8(m_pipe->LastError()));
    if (connected == platform::PipeWait::TimedOut) {
        VELTRA_LOG_STATUS(kNoticeServiceNameUnit, kFunction, wxS(" 名前付きパイプへの接続が有りませんでした"));
        Report(kNoticeNoAnswer);
        return 0;
    }
    VELTRA_LOG_STATUS(kNoticeServiceNameUnit, kFunction, wxS(" 名前付きパイプの接続に成功"));

    std::string name;
    platform::WideToCp932(m_serviceName.ToStdWstring(), name);
    m_pipe->Write(name.data(), name.size()); // a lost write shows as a missing answer

    // One byte longer than Read may fill, and zeroed, so strcmp finds an end: the 18-byte answer
    // leaves answer[18] at 0.
    char answer[kReadSize + 1] = {};
    std::size_t got = 0;
    const platform::PipeWait read = m_pipe->Read(answer, kReadSize, got, m_timing.answerWait);
    if (read == platform::PipeWait::Cancelled)
        return 0;
    if (read == platform::PipeWait::TimedOut) {
        VELTRA_LOG_STATUS(kNoticeServiceNameUnit, kFunction, wxS(" 名前付きパイプへの書き込みが有りませんでした"));
        Report(kNoticeNoAnswer);
        return 0;
    }
    // A failed read leaves the buffer zero-filled and fails the comparison.
    if (std::strcmp(answer, kAnswer) != 0) {
        VELTRA_LOG_STATUS(kNoticeServiceNameUnit, kFunction, wxS(" サービス名通知の返事がおかしい"));
        Report(kNoticeWrongAnswer);
        return 0;
    }
    VELTRA_LOG_STATUS(kNoticeServiceNameUnit, kFunction, wxS(" IPCサービス名の通知に成功"));
    // Posted before the loop, because the window registers the service in response and then sets
    // serviceStarted.
    Report(kNoticeNameReceived, m_serviceName);

    while (!serviceStarted) {
        // Cancel cannot cut the sleep short and the loop has no time limit, so the flag is tested
        // each round; a stop takes about one startPoll to be noticed.
        if (m_stopRequested)
            return 0;
        wxMilliSleep(static_cast<unsigned long>(m_timing.startPoll.count()));
        wxThread::Yield();
    }
    VELTRA_LOG_STATUS(kNoticeServiceNameUnit, kFunction, wxS(" IPCサービス名の開始に成功"));
    // Sends the 12 characters without a terminating null.
    m_pipe->Write(kGoAhead, std::strlen(kGoAhead));
    VELTRA_LOG_STATUS(kNoticeServiceNameUnit, kFunction, wxS(" IPCサービス接続の許可"));
    return 0;
}

void NoticeServiceNameThread::OnExit()
{
    // wxThread calls this on the worker after Entry returns, so the early returns need no Close of
    // their own.
    m_pipe->Close();
}
