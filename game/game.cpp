// Stand-in for "game.exe": takes the launcher's command line, fetches the DDE
// service name over the pipe "Veltra", connects to the service on topic
// "IPC_CONNECTION" and pokes achievements and dungeon results, each the
// Base64 text of one MessagePack object. Options (see gameoptions.h) make it
// misbehave on purpose for tests.
//
// Exit codes besides --exit-code: 2 bad command line, 3 pipe exchange
// failed, 4 DDE conversation failed, 5 a poke was not acknowledged.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <msgpack.hpp>
#include <wx/base64.h>

#include "game/gameoptions.h"
#include "platform/dde.h"
#include "platform/pipe.h"
#include "platform/runtimedir.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace dde = platform::dde;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Global because Say is also called from GameCallback, which is handed no options. It stays false
// until main has parsed the arguments.
bool g_verbose = false;
// Set by GameCallback and tested in TalkToService, where it ends both loops and skips the closing
// Disconnect. It is never reset, so a process can hold only one conversation.
bool g_serverLeft = false;

// Goes to stderr, so that stdout carries nothing but the JSON line of --stats.
void Say(const std::string& text)
{
    if (g_verbose)
        std::fprintf(stderr, "game: %s\n", text.c_str());
}

// Acts on the disconnect alone; every transaction type, that one included, is answered with 0.
dde::DataHandle GameCallback(std::uint32_t type, std::uint32_t, dde::ConversationHandle, dde::StringHandle,
                             dde::StringHandle, dde::DataHandle, std::uintptr_t, std::uintptr_t)
{
    if (type == dde::XTYP_DISCONNECT) {
        g_serverLeft = true;
        Say("the launcher ended the conversation");
    }
    return 0;
}

// Null counts as empty text, since getenv returns null for an unset variable. There is no quoting,
// so a word cannot contain a blank: "--pokes=3  --stats" gives two words.
std::vector<std::string> SplitBlanks(const char* text)
{
    std::vector<std::string> words;
    std::istringstream in(text ? text : "");
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// Steps 1 to 4 of the pipe exchange; the service name, or "" on failure.
std::string FetchServiceName(const GameOptions& options)
{
    platform::PipeClient pipe;
    if (pipe.Connect(L"Veltra", milliseconds(options.pipeWaitMs)) != platform::PipeWait::Done) {
        Say("no pipe: " + pipe.LastError());
        return {};
    }
    // One byte more than Read may fill, and zeroed, so the name is terminated even when all 256
    // bytes arrive.
    char name[257] = {};
    std::size_t got = 0;
    if (pipe.Read(name, 256, got, milliseconds(options.pipeWaitMs)) != platform::PipeWait::Done) {
        Say("no service name: " + pipe.LastError());
        return {};
    }
    Say(std::string("service name ") + name);
    if (!options.answerPipe) {
        // Holds the pipe open without a word until the launcher gives up.
        char ignored[64];
        // The outcome does not matter: the empty name returned next makes main report code 3 in
        // any case.
        pipe.Read(ignored, sizeof ignored, got, milliseconds(options.startWaitMs));
        return {};
    }
    // The additional byte is the terminating zero that std::string keeps behind its last
    // character, so a two-character answer goes out as three bytes.
    pipe.Write(options.answer.data(), options.answer.size() + (options.answerWithZero ? 1 : 0));
    char start[64] = {};
    // The comparison uses the received length, so exactly these 12 bytes are accepted; a
    // terminating zero sent along would make it fail.
    if (pipe.Read(start, sizeof start - 1, got, milliseconds(options.startWaitMs)) != platform::PipeWait::Done ||
        std::string(start, got) != "StartService") {
        Say("no StartService: " + pipe.LastError());
        return {};
    }
    return std::string(name, std::strlen(name));
}

// Every item other than "Achievement" gets the dungeon form, including a name made up with --item.
// The values follow from the index, so a run can be repeated: index 8 gives dungeon 1, floor 9,
// cleared true and score 12.
std::string EncodeRecord(const std::string& item, int index, bool trailing)
{
    msgpack::sbuffer packed;
    msgpack::packer<msgpack::sbuffer> packer(packed);
    if (item == "Achievement") {
        // The header announces the number of pairs; exactly that many keys and values must follow,
        // so a new field needs a higher count here.
        packer.pack_map(3);
        packer.pack(std::string("id"));
        packer.pack(index);
        packer.pack(std::string("name"));
        packer.pack(std::string("\xE5\x8B\x87\xE8\x80\x85\xE3\x81\xAE\xE8\xA8\xBC")); // 勇者の証
        packer.pack(std::string("time"));
        packer.pack(static_cast<std::int64_t>(std::time(nullptr)));
    } else {
        packer.pack_map(4);
        packer.pack(std::string("dungeon"));
        packer.pack(index % 7);
        packer.pack(std::string("floor"));
        packer.pack(index % 50 + 1);
        packer.pack(std::string("cleared"));
        packer.pack(index % 3 != 0);
        packer.pack(std::string("score"));
        packer.pack(index * 1.5);
    }
    // A second object behind the map: the Base64 stays valid, but the payload is no longer exactly
    // one object.
    if (trailing)
        packer.pack_nil();
    return std::string(wxBase64Encode(packed.data(), packed.size()).ToStdString());
}

// Uses a socket of its own beside the DDE conversation. A failure here is not reported and leaves
// the exit code alone; on Windows the function does nothing.
void SendGarbageToSocket(const std::string& service)
{
#ifndef _WIN32
    std::string path, error;
    if (!platform::GetEndpointPath(platform::DdeEndpointName(std::wstring(service.begin(), service.end())), path, error))
        return;
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const char junk[] = "\xFF\xFF\xFF\x7FGET / HTTP/1.0\r\n\r\n";
        [[maybe_unused]] auto ignored = write(fd, junk, sizeof junk);
        Say("sent garbage to the service socket");
    }
    close(fd);
#endif
}

// Takes the vector by value because it sorts it. The rank is rounded to the nearest element: with
// four values, 0.5 gives 0.5 * 3 + 0.5 = 2, the third smallest, and 0.99 gives 3.47, cut to 3, the
// largest. No values give 0, as with --pokes=0.
double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Step 3: the DDE conversation. Returns the process's exit code.
int TalkToService(const GameOptions& options, const std::string& service)
{
    if (options.garbageSocket)
        SendGarbageToSocket(service);

    dde::Instance instance = 0;
    if (dde::Initialize(instance, &GameCallback, dde::APPCLASS_STANDARD) != dde::DMLERR_NO_ERROR)
        return 4;
    // Widens byte by byte, which is right only for ASCII names.
    const std::wstring wideService(service.begin(), service.end());
    const dde::StringHandle serviceHandle = dde::CreateStringHandle(instance, wideService, dde::CP_WINUNICODE);
    const dde::StringHandle topic = dde::CreateStringHandle(instance, L"IPC_CONNECTION", dde::CP_WINUNICODE);
    const dde::ConversationHandle conversation = dde::Connect(instance, serviceHandle, topic);
    if (!conversation) {
        Say("cannot connect: " + dde::GetLastErrorDetail(instance));
        dde::Uninitialize(instance);
        return 4;
    }
    Say("connected");

    std::vector<double> latencies;
    int failures = 0;
    const auto started = Clock::now();
    for (int i = 0; i < options.pokes && !g_serverLeft; ++i) {
        // Due times are counted from the start, not from the previous poke, so a slow poke does
        // not delay the whole schedule: at rate 4, poke 8 is due after 2 seconds. A poke that is
        // already late goes out at once.
        if (options.rate > 0)
            std::this_thread::sleep_until(started + std::chrono::duration_cast<Clock::duration>(
                                                        std::chrono::duration<double>(i / options.rate)));
        const std::string item = !options.item.empty() ? options.item : (i % 2 ? "DungeonResult" : "Achievement");
        // The garbage text has padding before its last character, which is not valid Base64.
        std::string text = options.garbagePoke ? std::string("QUJD=x") : EncodeRecord(item, i, options.trailingPoke);
        std::vector<std::uint8_t> data;
        std::uint32_t format = dde::CF_TEXT;
        // Base64 is pure ASCII, so a zero after each byte makes it little-endian UTF-16. Three
        // characters become eight bytes, terminator included.
        if (options.unicode) {
            format = dde::CF_UNICODETEXT;
            for (char c : text) {
                data.push_back(static_cast<std::uint8_t>(c));
                data.push_back(0);
            }
            data.push_back(0);
            data.push_back(0);
        } else {
            data.assign(text.begin(), text.end());
            data.push_back(0);
        }
        const dde::StringHandle itemHandle = dde::CreateStringHandle(instance, std::wstring(item.begin(), item.end()),
                                                                     dde::CP_WINUNICODE);
        const auto before = Clock::now();
        std::uint32_t result = 0;
        // Waits up to 5000 ms for the acknowledgement. A refused poke is only counted, and the
        // loop goes on.
        const bool acked = dde::ClientTransaction(data.data(), static_cast<std::uint32_t>(data.size()), conversation,
                                                  itemHandle, format, dde::XTYP_POKE, 5000, &result) != 0;
        // Failed pokes are measured too, so timeouts show up in the percentiles.
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
        dde::FreeStringHandle(instance, itemHandle);
        failures += !acked;
        // Lets a waiting disconnect reach GameCallback before the loop condition is tested again.
        dde::PumpPending(instance);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    if (options.stats)
        std::printf("{\"pokes\":%zu,\"failed\":%d,\"seconds\":%.6f,\"p50_us\":%.1f,\"p99_us\":%.1f}\n",
                    latencies.size(), failures, elapsed, Percentile(latencies, 0.5), Percentile(latencies, 0.99));
    // Without the flush, a reader of a redirected stdout would get the line only at exit, after
    // the stay and linger times.
    std::fflush(stdout);

    const auto connectedUntil = Clock::now() + milliseconds(options.stayConnectedMs);
    // Keeps pumping while idle, so that a disconnect by the launcher ends the wait early.
    while (Clock::now() < connectedUntil && !g_serverLeft) {
        std::this_thread::sleep_for(milliseconds(10));
        dde::PumpPending(instance);
    }
    if (!g_serverLeft)
        dde::Disconnect(conversation);
    Say("disconnected");
    dde::Uninitialize(instance);
    return failures ? 5 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The words from the environment come first, so a value on the command line replaces the same
    // option given there.
    std::vector<std::string> arguments = SplitBlanks(std::getenv("VELTRA_GAME_ARGS"));
    arguments.insert(arguments.end(), argv + 1, argv + argc);
    GameOptions options;
    std::string error;
    // Parsing succeeds without /startgame and then leaves the error empty, hence the separate test
    // and message.
    if (!ParseGameOptions(arguments, options, error) || !options.startGame) {
        std::fprintf(stderr, "game: %s\nusage: game.exe /startgame <number> [options]\n",
                     error.empty() ? "missing /startgame" : error.c_str());
        return 2;
    }
    g_verbose = options.verbose;
    Say("started with number " + std::to_string(options.startNumber));

    int code = 0;
    // A service given by option bypasses the pipe exchange altogether. With --no-dde the run
    // counts as successful once the name is known.
    if (!options.service.empty()) {
        code = options.openDde ? TalkToService(options, options.service) : 0;
    } else if (options.openPipe) {
        const std::string service = FetchServiceName(options);
        if (service.empty())
            code = 3;
        else if (options.openDde)
            code = TalkToService(options, service);
    }
    // Applies after failures as well, so the process outlives its conversation either way.
    std::this_thread::sleep_for(milliseconds(options.lingerMs));
    return options.exitCode ? options.exitCode : code;
}
