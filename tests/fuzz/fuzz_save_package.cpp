// A save package as the service hands it back on download: one document with
// the eight save numbers ("reg_key") and the ZIP archive ("data"), restored
// into the registry and the save folder.
#include <filesystem>
#include <string>

#include "gamedata/savedata.h"
#include "tests/fuzz/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string folder = veltra_fuzz::Scratch() + "/save";
    veltra_fuzz::RemoveTree(folder);
    veltra_fuzz::RemoveTree(veltra_fuzz::Scratch() + "/hkcu");
    const SavePackage package(data, data + size);
    RestoreSaveData(wxString::FromUTF8(folder), package);
    veltra_fuzz::RemoveTree(folder);
    return 0;
}
