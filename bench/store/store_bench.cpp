// The value store's cost per call: every read decrypts the whole store (2048
// key derivation rounds), every write reads, re-encrypts and replaces the
// file with fsync and rename. Also the streamed file digest.
//
//   store_bench [--benchmark_filter=...]
// Works in a temporary folder; never touches the user's store.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <wx/init.h>

#include "common/folders.h"
#include "common/valuestore.h"

namespace {

// A store like a signed-in player's: credentials, user, time of sign-in.
void FillTypicalStore()
{
    SetRegistryValue("UserName", wxString::FromUTF8("\xe5\xb1\xb1\xe7\x94\xb0\xe5\xa4\xaa\xe9\x83\x8e"));
    SetRegistryValue("Email", "player@example.com");
    SetRegistryValue("Password", wxString('A', 64));
    SetRegistryValue("LastSignInUser", wxString::FromUTF8("\xe5\xb1\xb1\xe7\x94\xb0\xe5\xa4\xaa\xe9\x83\x8e"));
    SetRegistryValue("LastSignIn", "1700000000");
}

void BM_StoreGet(benchmark::State& state)
{
    FillTypicalStore();
    wxString text;
    for (auto _ : state) {
        if (!GetRegistryValue("LastSignInUser", text))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_StoreGet);

void BM_StoreSet(benchmark::State& state)
{
    FillTypicalStore();
    long long n = 0;
    for (auto _ : state) {
        if (!SetRegistryValue("LastSignIn", wxString::Format("%lld", n++)))
            state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_StoreSet);

// What the launcher does with "SkipUpdate" at start-up: read it, remove it.
void BM_StoreSetGetRoundTrip(benchmark::State& state)
{
    FillTypicalStore();
    wxString text;
    for (auto _ : state) {
        SetRegistryValue("SkipUpdate", "SkipUpdate");
        if (!GetRegistryValue("SkipUpdate", text))
            state.SkipWithError("read failed");
        SetRegistryValue("SkipUpdate", "");
    }
}
BENCHMARK(BM_StoreSetGetRoundTrip);

void BM_FileMD5(benchmark::State& state)
{
    const std::filesystem::path file = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "patch.bin";
    {
        std::ofstream out(file, std::ios::binary);
        std::string chunk(1 << 20, '\x5a');
        for (int i = 0; i < state.range(0); ++i)
            out << chunk;
    }
    wxString digest;
    for (auto _ : state) {
        if (!GetFileMD5String(file.string(), digest))
            state.SkipWithError("digest failed");
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * (1 << 20));
}
BENCHMARK(BM_FileMD5)->Arg(64)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    wxInitializer toolkit;
    char pattern[] = "/tmp/veltra-store-bench-XXXXXX";
    if (!toolkit.IsOk() || !mkdtemp(pattern))
        return 1;
    const std::filesystem::path home = pattern;
    setenv("VELTRA_REGISTRY_HKCU", (home / "registry-user").c_str(), 1);
    setenv("VELTRA_REGISTRY_HKLM", (home / "registry-machine").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    setenv("VELTRA_COMPUTER_NAME", "BENCHBOX", 1);
    std::filesystem::create_directories(home / "data");

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(home);
    return 0;
}
