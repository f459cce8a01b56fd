// The game status pool file's plain content (what "gamestatus.bin" decrypts
// to): an array of [category, value] pairs. A pool that loads must save, and
// what it saves must load again to the same content.
#include <string>

#include <msgpack.hpp>
#include <wx/buffer.h>

#include "gamedata/gamestatus.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {
std::string Packed(const GameStatusPool& pool)
{
    msgpack::sbuffer out;
    pool.pack(out);
    return std::string(out.data(), out.size());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    wxMemoryBuffer bytes;
    bytes.AppendData(data, size);
    GameStatusPool pool;
    if (!pool.addItems(bytes))
        return 0;
    const std::string saved = Packed(pool);

    wxMemoryBuffer reloadedBytes;
    reloadedBytes.AppendData(saved.data(), saved.size());
    GameStatusPool reloaded;
    if (!reloaded.addItems(reloadedBytes) || reloaded.GetCount() != pool.GetCount() || Packed(reloaded) != saved)
        __builtin_trap(); // the pool would not survive its own file
    return 0;
}
