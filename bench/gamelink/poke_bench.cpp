// Pokes a second the launcher's IPC service absorbs from the stand-in game,
// and the game's acknowledgement latency (p50, p99). The service runs as in
// the launcher: woken through the toolkit's event queue on this thread, each
// poke decoded and added to the game status pool.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "gamedata/gamestatus.h"
#include "launcher/gamelink/ipc_server.h"

extern char** environ;

namespace {

// Formats every record like the launcher does, then drops it: printing them
// would measure the terminal.
class DiscardLog : public wxLog {
protected:
    void DoLogTextAtLevel(wxLogLevel, const wxString&) override {}
};

double Field(const std::string& json, const std::string& name)
{
    const auto at = json.find("\"" + name + "\":");
    return at == std::string::npos ? -1 : std::atof(json.c_str() + at + name.size() + 3);
}

void BM_PokesFromTheGame(benchmark::State& state)
{
    const int pokes = static_cast<int>(state.range(0));
    const std::wstring service = L"benchpoke0001";
    MyServer* server = MyServer::GetInstance();
    server->SetAchievementReceiver(
        [](const wxMemoryBuffer& bytes) { GameStatusPool::GetInstance().addItem(kAchievementCategory, bytes); });
    server->SetDungeonResultReceiver(
        [](const wxMemoryBuffer& bytes) { GameStatusPool::GetInstance().addItem(kDungeonResultCategory, bytes); });
    if (!server->Create(service, L"IPC_CONNECTION")) {
        state.SkipWithError("cannot register the service");
        return;
    }
    const std::size_t before = GameStatusPool::GetInstance().GetCount();
    std::string json;
    for (auto _ : state) {
        const std::string program = std::string(VELTRA_BIN_DIR) + "/game.exe";
        const std::string count = "--pokes=" + std::to_string(pokes);
        const std::string serviceOption = "--service=benchpoke0001";
        const char* argv[] = {program.c_str(), "/startgame", "1", serviceOption.c_str(), count.c_str(),
                              "--stats", nullptr};
        int out[2];
        if (pipe(out) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        pid_t pid = -1;
        posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        // Serve until the game has gone.
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0)
            wxAppConsole::GetInstance()->ProcessPendingEvents();
        char chunk[512];
        for (ssize_t got; (got = read(out[0], chunk, sizeof chunk)) > 0;)
            json.append(chunk, static_cast<std::size_t>(got));
        close(out[0]);
    }
    const double seconds = Field(json, "seconds");
    state.counters["pokes_per_s"] = seconds > 0 ? Field(json, "pokes") / seconds : 0;
    state.counters["ack_p50_us"] = Field(json, "p50_us");
    state.counters["ack_p99_us"] = Field(json, "p99_us");
    state.counters["failed"] = Field(json, "failed");
    state.counters["pooled"] = static_cast<double>(GameStatusPool::GetInstance().GetCount() - before);
    MyServer::DestroyInstance();
}

BENCHMARK(BM_PokesFromTheGame)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    char pattern[] = "/tmp/veltra-pokebench-XXXXXX";
    setenv("XDG_RUNTIME_DIR", mkdtemp(pattern), 1);
    wxInitializer toolkit(argc, argv);
    delete wxLog::SetActiveTarget(new DiscardLog);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
