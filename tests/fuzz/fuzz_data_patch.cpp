// A data patch as the updater reads it before it builds any file: the head
// parsed, and each whole file it names built from its payload into the
// scratch folder. No input may make a file outside the scratch folder's own
// build folder, and a built file must be the one the head names.
#include <filesystem>
#include <fstream>
#include <string>

#include "common/datapatch.h"
#include "common/installverify.h"
#include "tests/fuzz/fuzzsupport.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    DataPatch patch;
    std::string reason;
    if (!ParseDataPatch(data, size, patch, reason))
        return 0;
    const fs::path input = veltra_fuzz::Scratch() + "/patch";
    const fs::path built = veltra_fuzz::Scratch() + "/built";
    veltra_fuzz::WriteFile(input.string(), data, size);
    platform::MappedFile file;
    if (!file.Open(input, reason))
        return 0;
    for (const DataPatchEntry& entry : patch.entries) {
        if (entry.kind != DataPatchEntry::Kind::Whole || entry.newSize > (1u << 20))
            continue;
        const fs::path out = InstallPathOf(built, entry.path);
        if (out.lexically_normal().string().rfind(built.string() + "/", 0) != 0)
            __builtin_trap(); // a path the parser let through leaves the folder
        if (BuildNewFile(file, patch, entry, fs::path(), out, reason) == BuildOutcome::Built) {
            FileDigest digest;
            std::uint64_t length = 0;
            if (!DigestInstalledFile(out, digest, length) || digest != entry.newDigest || length != entry.newSize)
                __builtin_trap(); // built, but not what the head names
        }
    }
    veltra_fuzz::RemoveTree(built.string());
    return 0;
}
