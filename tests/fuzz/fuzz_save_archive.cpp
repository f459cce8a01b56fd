// The save archive (ZIP) from a downloaded save package, extracted into a
// save folder as the launcher restores it. Entries must never land outside
// the folder, and a damaged archive must leave the folder as it was.
#include <filesystem>
#include <string>

#include <wx/mstream.h>

#include "gamedata/savearchive.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {

bool Escaped(const std::string& scratch)
{
    // Anything in the scratch folder besides the save folder (and the
    // registry and runtime folders of the set-up) came from outside it.
    for (const auto& entry : std::filesystem::directory_iterator(scratch)) {
        const std::string name = entry.path().filename().string();
        if (name != "save" && name != "hkcu" && name != "hklm" && name != "run" && name != "data" &&
            name != "state")
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& scratch = veltra_fuzz::Scratch();
    const std::string folder = scratch + "/save";
    veltra_fuzz::RemoveTree(folder);
    const std::uint8_t marker[] = {'k', 'e', 'p', 't'};
    veltra_fuzz::WriteFile(folder + "/old/slot.dat", marker, sizeof marker);

    wxMemoryInputStream stream(data, size);
    const bool extracted = ExtractArchive(stream, wxString::FromUTF8(folder));
    if (!extracted && !std::filesystem::exists(folder + "/old/slot.dat"))
        __builtin_trap(); // a refused archive replaced the player's save data
    if (Escaped(scratch))
        __builtin_trap(); // an entry was written outside the save folder
    veltra_fuzz::RemoveTree(folder);
    return 0;
}
