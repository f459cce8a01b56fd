// Each document benchmark has a twin that does the same work with plain
// msgpack-c, so the figures give the cost of our layer as a ratio.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <msgpack.hpp>
#include <wx/init.h>

#include "common/crypt.h"
#include "common/servicedocument.h"

namespace {

constexpr std::size_t kBigField = 1 << 20;
constexpr int kEntries = 1000;

using Entries = std::map<std::string, std::string>;

// The bytes wrap modulo 256: the first three are 7, 138 and 13. As 131 is odd, each run of 256
// bytes holds every byte value once, zero included, so the field only survives code that goes by
// length and not by a terminator.
Entries BigFieldEntries()
{
    std::string body(kBigField, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 131 + 7);
    return {{"body", body}};
}

Entries ManyEntries()
{
    Entries entries;
    for (int i = 0; i < kEntries; ++i) {
        char key[16];
        // Keys run from key0000 to key0999. The padding makes the map's text order the numeric
        // order, and seven characters with the terminator fit the 16 bytes.
        std::snprintf(key, sizeof key, "key%04d", i);
        entries[key] = std::string(16, static_cast<char>('a' + i % 26));
    }
    return entries;
}

// Counts keys and values without the msgpack headers, so both twins are credited with the same
// bytes: 1000 * (7 + 16) = 23000 for the many entries, 4 + 1048576 for the big field.
std::size_t TotalBytes(const Entries& entries)
{
    std::size_t total = 0;
    for (const auto& [key, value] : entries)
        total += key.size() + value.size();
    return total;
}

RequestDocument RequestOf(const Entries& entries)
{
    RequestDocument request;
    for (const auto& [key, value] : entries)
        request.AddBytes(key, value.data(), value.size());
    return request;
}

// Plain msgpack-c, packing the same headers as RequestDocument.
msgpack::sbuffer PackPlain(const Entries& entries)
{
    msgpack::sbuffer buffer(8192);
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    packer.pack_map(static_cast<std::uint32_t>(entries.size()));
    for (const auto& [key, value] : entries) {
        // The header and the body are separate calls, and the body call writes no length, so both
        // must be given the same size. This older raw format has no one-byte length: up to 31
        // bytes fit the short header, up to 65535 take a 16-bit length, and the 1 MiB value takes
        // a 32-bit one.
        packer.pack_v4raw(static_cast<std::uint32_t>(key.size()));
        packer.pack_v4raw_body(key.data(), static_cast<std::uint32_t>(key.size()));
        packer.pack_v4raw(static_cast<std::uint32_t>(value.size()));
        packer.pack_v4raw_body(value.data(), static_cast<std::uint32_t>(value.size()));
    }
    return buffer;
}

const Entries& Data(int which)
{
    // Both sets are built on the first call, whichever is asked for. The benchmarks call this
    // ahead of their loops, so the building is not timed, and the references stay valid until the
    // program ends.
    static const Entries big = BigFieldEntries();
    static const Entries many = ManyEntries();
    return which == 0 ? big : many;
}

void Label(benchmark::State& state, const Entries& entries)
{
    // The entry count tells the two data sets apart: only the big one has a single entry. This
    // runs after the loop, when iterations() is the number of rounds done.
    state.SetLabel(entries.size() == 1 ? "one 1 MiB field" : "1000 entries");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TotalBytes(entries)));
}

void BM_Pack_Ours(benchmark::State& state)
{
    const Entries& entries = Data(static_cast<int>(state.range(0)));
    // The request is filled once, outside the timing; the loop measures Pack alone.
    const RequestDocument request = RequestOf(entries);
    for (auto _ : state)
        benchmark::DoNotOptimize(request.Pack());
    Label(state, entries);
}

void BM_Pack_Msgpack(benchmark::State& state)
{
    const Entries& entries = Data(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(PackPlain(entries));
    Label(state, entries);
}

// Parse and read every field out, as the value store does.
void BM_Parse_Ours(benchmark::State& state)
{
    const Entries& entries = Data(static_cast<int>(state.range(0)));
    const std::vector<std::uint8_t> bytes = RequestOf(entries).Pack();
    for (auto _ : state) {
        // A new document and a new map each round keep earlier results out of the figure, and
        // their destruction is timed too, as it is in the msgpack twin.
        ReplyDocument reply;
        Entries read;
        if (!reply.Parse(bytes.data(), bytes.size()) || !reply.GetStringMap(read))
            state.SkipWithError("document not read");
        benchmark::DoNotOptimize(read);
    }
    Label(state, entries);
}

void BM_Parse_Msgpack(benchmark::State& state)
{
    const Entries& entries = Data(static_cast<int>(state.range(0)));
    const msgpack::sbuffer packed = PackPlain(entries);
    for (auto _ : state) {
        // unpack moves the offset past what it has read, so it must start at 0 each round; left at
        // the end of the buffer, the next call would throw for lack of bytes.
        std::size_t offset = 0;
        msgpack::object_handle handle = msgpack::unpack(packed.data(), packed.size(), offset);
        Entries read;
        // The handle owns the memory its object points into, so it has to live until convert has
        // copied the strings into the map. Bad input throws here, which is why there is no error
        // branch.
        handle.get().convert(read);
        benchmark::DoNotOptimize(read);
    }
    Label(state, entries);
}

// Argument 0 selects the big field and 1 the many entries. Each twin needs the same arguments for
// its rows to be compared.
BENCHMARK(BM_Pack_Ours)->Arg(0)->Arg(1);
BENCHMARK(BM_Pack_Msgpack)->Arg(0)->Arg(1);
BENCHMARK(BM_Parse_Ours)->Arg(0)->Arg(1);
BENCHMARK(BM_Parse_Msgpack)->Arg(0)->Arg(1);

// Argument: plaintext bytes. At 0 the figure is the key derivation alone
// (2048 MD5 rounds), which every call pays.
void BM_Encrypt(benchmark::State& state)
{
    wxMemoryBuffer plain;
    // The temporary string lives until the end of this statement, which is long enough because
    // AppendData copies the bytes.
    plain.AppendData(std::string(static_cast<std::size_t>(state.range(0)), 'p').data(),
                     static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        wxMemoryBuffer cipher;
        if (!CryptPBKDF1(plain, cipher, "bench pass phrase"))
            state.SkipWithError("encryption failed");
        benchmark::DoNotOptimize(cipher.GetData());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Decrypt(benchmark::State& state)
{
    wxMemoryBuffer plain, cipher;
    plain.AppendData(std::string(static_cast<std::size_t>(state.range(0)), 'p').data(),
                     static_cast<std::size_t>(state.range(0)));
    // The ciphertext is made once, outside the timing, and with the pass phrase that the loop
    // decrypts with.
    CryptPBKDF1(plain, cipher, "bench pass phrase");
    for (auto _ : state) {
        wxMemoryBuffer output;
        if (!DecryptPBKDF1(cipher, output, "bench pass phrase"))
            state.SkipWithError("decryption failed");
        benchmark::DoNotOptimize(output.GetData());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_Encrypt)->Arg(0)->Arg(64 << 10);
BENCHMARK(BM_Decrypt)->Arg(0)->Arg(64 << 10);

} // namespace

int main(int argc, char** argv)
{
    wxInitializer toolkit(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize has taken its own options out of argv by now, so whatever is left is unknown and
    // stops the program before a benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
