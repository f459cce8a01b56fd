// The cost of one password check at the service's iteration count: the CPU
// time every sign-in spends before it can answer.
#include <benchmark/benchmark.h>

#include "service/passwords.h"

namespace {

void BM_VerifyPassword(benchmark::State& state)
{
    PasswordHash stored;
    if (!HashPassword("correct horse", static_cast<int>(state.range(0)), stored)) {
        state.SkipWithError("hashing failed");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(VerifyPassword("correct horse", stored));
}
BENCHMARK(BM_VerifyPassword)->Arg(kPasswordIterations)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
