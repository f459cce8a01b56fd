// The bytes the game writes into the service-name pipe, as the launcher's
// pipe worker reads them: the real worker thread and the real pipe, with this
// process playing the game. Only the exact answer "ReceiveServiceName" (with
// or without a zero byte after it) may let the worker go on.
#include <chrono>
#include <cstring>
#include <string>

#include <wx/event.h>
#include <wx/utils.h>

#include "launcher/gamelink/noticeservicename.h"
#include "platform/pipe.h"
#include "tests/fuzz/fuzzsupport.h"

using namespace std::chrono_literals;

namespace {

class ReportCatcher : public wxEvtHandler {
public:
    ReportCatcher()
    {
        Bind(wxEVT_THREAD, [this](wxThreadEvent& event) { code = event.GetInt(); }, kServiceNameEventId);
    }
    int code = -1;
};

bool IsTheAnswer(const std::uint8_t* data, std::size_t size)
{
    static const char kAnswer[] = "ReceiveServiceName";
    const std::size_t length = sizeof kAnswer - 1;
    return size >= length && std::memcmp(data, kAnswer, length) == 0 && (size == length || data[length] == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ReportCatcher window;
    std::string error;
    auto pipe = CreateServiceNamePipe(error);
    if (!pipe)
        __builtin_trap();
    // The harness plays the game itself: its own process is the one taken.
    const auto channel = WorkerChannel::Open(&window);
    NoticeServiceNameThread worker(channel, wxS("a1b2c3"), std::move(pipe), wxGetProcessId(),
                                   NoticeServiceNameTiming{2000ms, 50ms, 1ms});
    worker.serviceStarted = true;
    if (worker.Run() != wxTHREAD_NO_ERROR)
        __builtin_trap();

    platform::PipeClient game;
    if (game.Connect(L"Veltra", 2000ms) == platform::PipeWait::Done) {
        char name[256];
        std::size_t got = 0;
        game.Read(name, sizeof name, got, 2000ms);
        if (size > 0)
            game.Write(data, size);
        char start[16];
        game.Read(start, sizeof start, got, 200ms);
    }
    worker.RequestStop();
    worker.Wait();
    window.ProcessPendingEvents();
    channel->Revoke();
    // Anything else than the exact answer must be refused; a longer input
    // is cut at the worker's read size and may still end in a refusal.
    if (window.code == kNoticeNameReceived && !IsTheAnswer(data, size))
        __builtin_trap();
    return 0;
}
