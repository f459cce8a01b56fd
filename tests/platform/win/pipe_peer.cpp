// The client end of the service-name exchange, run as a separate process:
//
//     pipe_peer <pipe name> <answer>
//
// Connects, reads the service name, writes <answer> and then waits for
// "StartService". Exit code: 0 when "StartService" came, 2 when the pipe
// could not be opened, 3 when no service name came, 4 when the server closed
// instead of starting the service.

#include <cstring>
#include <string>

#include <windows.h>

#include "platform/pipe.h"

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3)
        return 1;
    using namespace std::chrono_literals;
    platform::PipeClient client;
    if (client.Connect(argv[1], 10s) != platform::PipeWait::Done)
        return 2;
    char buffer[256] = {};
    std::size_t got = 0;
    if (client.Read(buffer, sizeof buffer, got, 10s) != platform::PipeWait::Done || got == 0)
        return 3;
    const std::wstring answer = argv[2];
    const std::string bytes(answer.begin(), answer.end()); // ASCII answers only
    client.Write(bytes.data(), bytes.size());
    std::string received;
    while (received.size() < 12) {
        if (client.Read(buffer, sizeof buffer, got, 10s) != platform::PipeWait::Done)
            return 4;
        received.append(buffer, got);
    }
    return received == "StartService" ? 0 : 4;
}
