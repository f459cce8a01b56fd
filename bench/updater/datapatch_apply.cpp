// Builds every new file of a data patch into a folder, as the updater's
// install step does before it puts them in place: for the delta benchmark
// (bench/updater/delta.sh), which times it beside the zstd program.
//
//   updater_datapatch_apply DATAPATCH OLD_FOLDER OUT_FOLDER [deltas]   (deltas: the deltas alone)

#include <cstdio>
#include <filesystem>
#include <string>

#include "common/datapatch.h"
#include "common/installverify.h"

int main(int argc, char** argv)
{
    const bool deltasOnly = argc == 5 && std::string(argv[4]) == "deltas";
    if (argc != 4 && !deltasOnly) {
        std::fprintf(stderr, "usage: %s DATAPATCH OLD_FOLDER OUT_FOLDER [deltas]\n", argv[0]);
        return 2;
    }
    platform::MappedFile file;
    DataPatch patch;
    std::string reason;
    if (!file.Open(argv[1], reason) || !ParseDataPatch(file.Data(), file.Size(), patch, reason)) {
        std::fprintf(stderr, "%s\n", reason.c_str());
        return 1;
    }
    for (const DataPatchEntry& entry : patch.entries) {
        if (entry.kind == DataPatchEntry::Kind::Remove || (deltasOnly && entry.kind != DataPatchEntry::Kind::Delta))
            continue;
        const BuildOutcome outcome = BuildNewFile(file, patch, entry, InstallPathOf(argv[2], entry.SourcePath()),
                                                  InstallPathOf(argv[3], entry.path), reason);
        if (outcome != BuildOutcome::Built) {
            std::fprintf(stderr, "%s: %s\n", entry.path.c_str(), reason.c_str());
            return 1;
        }
    }
    return 0;
}
