// A DDE poke from the game: text (code page 932 or UTF-16) holding Base64 of
// one MessagePack object, decoded and added to the game status pool as the
// launcher's IPC service does. The first input byte picks the clipboard
// format, the rest is the poke's data.
#include <wx/buffer.h>

#include "gamedata/gamestatus.h"
#include "launcher/gamelink/ipc_server.h"
#include "platform/dde.h"
#include "tests/fuzz/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint32_t formats[] = {platform::dde::CF_TEXT, platform::dde::CF_UNICODETEXT, 0};
    const std::uint32_t format = formats[data[0] % 3];
    wxMemoryBuffer decoded;
    if (!DecodeGamePayload(data + 1, size - 1, format, decoded))
        return 0;
    GameStatusPool pool;
    if (pool.addItem(wxS("Achivement"), decoded)) {
        // What the launcher does with the pool at exit.
        msgpack::sbuffer file;
        pool.pack(file);
    }
    return 0;
}
