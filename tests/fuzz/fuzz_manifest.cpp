// A release's manifest as the updater reads it: every path it accepts stays
// below the installation, and what it accepts formats back to the same text.
#include <string>

#include "common/manifest.h"
#include "tests/fuzz/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Manifest manifest;
    std::string reason;
    if (!ParseManifest(text, manifest, reason))
        return 0;
    for (const ManifestFile& file : manifest.files) {
        if (!IsSafeInstallPath(file.path) || IsPlayerOwnedPath(file.path))
            __builtin_trap();
    }
    if (FormatManifest(manifest) != text)
        __builtin_trap(); // one text for one manifest: nothing is read that is not written back
    return 0;
}
