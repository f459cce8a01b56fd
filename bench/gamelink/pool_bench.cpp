// savePool / loadPool of a large pool against plain msgpack-c packing and
// unpacking of the same items.

#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <msgpack.hpp>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>

#include "gamedata/gamestatus.h"

namespace {

// One poked record, alternating the two kinds the game sends.
std::string Record(int index)
{
    msgpack::sbuffer packed;
    msgpack::packer<msgpack::sbuffer> packer(packed);
    if (index % 2 == 0) {
        // The count must equal the number of key and value pairs packed after it, here three and
        // in the other branch four; a reader would otherwise run past the record or stop short of
        // its end.
        packer.pack_map(3);
        packer.pack(std::string("id"));
        packer.pack(index);
        packer.pack(std::string("name"));
        packer.pack(std::string("\xE5\x8B\x87\xE8\x80\x85\xE3\x81\xAE\xE8\xA8\xBC"));
        packer.pack(std::string("time"));
        packer.pack(std::int64_t(1700000000) + index);
    } else {
        packer.pack_map(4);
        packer.pack(std::string("dungeon"));
        // The remainders vary the values but keep them repeatable: index 9 gives dungeon 2, floor
        // 10, cleared false and score 13.5. Together the fields cover an integer, a boolean and a
        // floating-point number.
        packer.pack(index % 7);
        packer.pack(std::string("floor"));
        packer.pack(index % 50 + 1);
        packer.pack(std::string("cleared"));
        packer.pack(index % 3 != 0);
        packer.pack(std::string("score"));
        packer.pack(index * 1.5);
    }
    // The length is passed because packed data may hold zero bytes: the id of record 0 is packed
    // as a single zero.
    return std::string(packed.data(), packed.size());
}

const char* Category(int index)
{
    // The parity test must match the one in Record, or a record would be filed under the other
    // kind's category.
    return index % 2 == 0 ? "Achivement" : "DungeonResult";
}

void Fill(GameStatusPool& pool, int count)
{
    for (int i = 0; i < count; ++i) {
        const std::string bytes = Record(i);
        wxMemoryBuffer buffer;
        buffer.AppendData(bytes.data(), bytes.size());
        pool.addItem(wxString::FromUTF8(Category(i)), buffer);
    }
}

wxString PoolFile()
{
    // The lambda runs once, so saving, loading and the size query all use one path in this
    // process. mkdtemp writes the directory's final name into the pattern, which therefore has to
    // be a writable array.
    static const wxString path = [] {
        char pattern[] = "/tmp/veltra-poolbench-XXXXXX";
        return wxString::FromUTF8(mkdtemp(pattern)) + "/gamestatus.bin";
    }();
    return path;
}

void BM_SavePool(benchmark::State& state)
{
    GameStatusPool pool;
    Fill(pool, static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(pool.savePoolFile(PoolFile()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // Read after the loop, so it is the size of the file as the last save left it.
    state.counters["bytes"] = static_cast<double>(wxFileName::GetSize(PoolFile()).GetValue());
}

void BM_LoadPool(benchmark::State& state)
{
    {
        // The inner scope frees the source pool before the timing starts, so the loads do not run
        // beside a second full pool.
        GameStatusPool pool;
        Fill(pool, static_cast<int>(state.range(0)));
        pool.savePoolFile(PoolFile());
    }
    for (auto _ : state) {
        GameStatusPool pool;
        benchmark::DoNotOptimize(pool.loadPoolFile(PoolFile()));
        // The pool starts empty each round, so the count must match exactly; a load that lost
        // items would look fast. Destroying the filled pool at the end of the round is part of the
        // time.
        if (pool.GetCount() != static_cast<std::size_t>(state.range(0)))
            state.SkipWithError("items missing after load");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The pool's own packing without cipher and file, for the like-for-like
// comparison with msgpack-c.
void BM_PoolPackOnly(benchmark::State& state)
{
    GameStatusPool pool;
    Fill(pool, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A new buffer each round makes its growth part of the cost, just as in
        // BM_PlainMsgpackPack.
        msgpack::sbuffer out;
        pool.pack(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PoolDecodeOnly(benchmark::State& state)
{
    GameStatusPool source;
    Fill(source, static_cast<int>(state.range(0)));
    msgpack::sbuffer packed;
    source.pack(packed);
    wxMemoryBuffer buffer;
    // The packed bytes are copied once, ahead of the loop, into the buffer type that addItems
    // takes, so only the decoding and the filling of a new pool are timed.
    buffer.AppendData(packed.data(), packed.size());
    for (auto _ : state) {
        GameStatusPool pool;
        benchmark::DoNotOptimize(pool.addItems(buffer));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Plain msgpack-c: the same [category, value] items packed from objects and
// unpacked into one zone.
void BM_PlainMsgpackPack(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    // The zone holds the memory that the unpacked objects point into. Declared before the items,
    // it is destroyed after them.
    msgpack::zone zone;
    std::vector<std::pair<std::string, msgpack::object>> items;
    for (int i = 0; i < count; ++i) {
        const std::string bytes = Record(i);
        // Called without a reference function, unpack copies the strings into the zone, so the
        // objects stay valid when this round's bytes are gone.
        items.emplace_back(Category(i), msgpack::unpack(zone, bytes.data(), bytes.size()));
    }
    for (auto _ : state) {
        msgpack::sbuffer out;
        msgpack::packer<msgpack::sbuffer> packer(out);
        // The outer array announces the number of items, and each item is then an array of two:
        // the category and its value.
        packer.pack_array(static_cast<std::uint32_t>(items.size()));
        for (const auto& item : items) {
            packer.pack_array(2);
            packer.pack(item.first);
            packer.pack(item.second);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PlainMsgpackUnpack(benchmark::State& state)
{
    GameStatusPool source;
    Fill(source, static_cast<int>(state.range(0)));
    msgpack::sbuffer packed;
    // The input comes from the pool's own pack, so this benchmark reads the same bytes as
    // BM_PoolDecodeOnly. It stops at msgpack objects and fills no pool.
    source.pack(packed);
    for (auto _ : state) {
        msgpack::object_handle handle = msgpack::unpack(packed.data(), packed.size());
        benchmark::DoNotOptimize(handle.get().via.array.size);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// An even number, so the two kinds of record are present in equal shares, 50000 each. All
// benchmarks take the same count, which lets their times be compared directly.
constexpr int kItems = 100000;
BENCHMARK(BM_SavePool)->Arg(kItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPool)->Arg(kItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PoolPackOnly)->Arg(kItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PoolDecodeOnly)->Arg(kItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainMsgpackPack)->Arg(kItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainMsgpackUnpack)->Arg(kItems)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The toolkit must outlive the benchmarks, which use its strings, buffers and file functions;
    // it is released when main returns.
    wxInitializer toolkit(argc, argv);
    wxLog::EnableLogging(false); // one status line per save would flood the output
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
