/*
 * Builds a release from an old and a new game folder. RunMakeRelease() checks the options and
 * hands them to MakeRelease(), which digests both game executables, builds a manifest of each
 * folder, and then writes the new manifest, the data patch and the file store in that order. The
 * signing commands are printed last, so they appear only when all three were written. A step that
 * reports failure ends the run with exit code 1, and a malformed command line gives 2. What
 * earlier steps wrote stays in the output folder.
 */
#include "service/makerelease.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <zstd.h>

#include "common/datapatch.h"
#include "common/folders.h"
#include "common/installation.h"
#include "common/installverify.h"
#include "common/sharedwork.h"
#include "service/commandline.h"

namespace fs = std::filesystem;

namespace {

struct ReleaseFolders {
    fs::path from, to, out;
};

int Refuse(const std::string& text)
{
    std::fprintf(stderr, "veltra-service make-release: %s\n", text.c_str());
    return 1;
}

bool GameDigest(const fs::path& folder, std::string& md5)
{
    wxString game, digest;
    if (!FindGameExecutable(wxString::FromUTF8(folder.u8string()), game) || !GetFileMD5String(game, digest))
        return false;
    md5 = digest.ToStdString();
    return true;
}

// One file of the store: the file as one zstd frame (zstd keeps what does not
// compress in raw blocks, a few bytes a block over the file itself).
bool StoreFile(const fs::path& file, const fs::path& stored, int level, std::uint64_t& storedBytes)
{
    platform::MappedFile data;
    std::string error;
    if (!data.Open(file, error))
        return false;
    // ZSTD_compressBound() is the worst case for this input size, so the frame has room even when
    // the data does not compress; only the bytes really made are written.
    std::string frame(ZSTD_compressBound(data.Size()), '\0');
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level);
    // Finds repeats that lie far apart, beyond the reach of the ordinary match search.
    ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1);
    const std::size_t made = ZSTD_compress2(context, frame.data(), frame.size(), data.Data(), data.Size());
    ZSTD_freeCCtx(context);
    if (ZSTD_isError(made))
        return false;
    // The final name appears only through the rename, once the whole frame is written.
    // WriteStore() takes an existing name as finished work, so a run cut short must not leave half
    // a frame under it.
    const fs::path partial = stored.string() + ".part";
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(frame.data(), static_cast<std::streamsize>(made));
    // Closing flushes the stream, so a full disk may show in its state only now; the test before
    // the rename has to come after it.
    out.close();
    std::error_code renameError;
    if (out)
        fs::rename(partial, stored, renameError);
    storedBytes += made;
    return out && !renameError;
}

// Files are named by digest, so a second run into the same folder adds only content it does not
// hold yet, and the printed counts cover just those new files.
bool WriteStore(const ReleaseFolders& folders, const Manifest& manifest, int level, unsigned jobs,
                std::string& reason)
{
    fs::create_directories(folders.out / "files");
    std::atomic<std::uint64_t> storedBytes{0}, files{0};
    std::atomic<bool> failed{false};
    ShareIndexes(manifest.files.size(), jobs, [&]() {
        return [&](std::size_t index) {
            const ManifestFile& file = manifest.files[index];
            const fs::path stored = folders.out / "files" / (DigestHex(file.digest) + ".zst");
            if (fs::exists(stored))
                return true; // the same content under another path, or from an earlier release
            // StoreFile() adds to a plain integer, so each call gets its own and the sum goes to
            // the atomic that the workers share.
            std::uint64_t bytes = 0;
            if (!StoreFile(InstallPathOf(folders.to, file.path), stored, level, bytes))
                failed = true;
            storedBytes += bytes;
            ++files;
            return !failed;
        };
    });
    if (failed) {
        reason = "cannot write the file store in " + (folders.out / "files").u8string();
        return false;
    }
    std::printf("file store: %llu new files, %llu bytes in %s\n", static_cast<unsigned long long>(files.load()),
                static_cast<unsigned long long>(storedBytes.load()), (folders.out / "files").u8string().c_str());
    return true;
}

bool WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// The text after -t is minisign's trusted comment, which the signature covers: it ties the version
// and the game digest to the file. The patch must be complete by now, because its size is read
// from the disk.
void PrintSigningLines(const fs::path& manifestFile, const fs::path& patchFile, const std::string& version,
                       const std::string& newMd5, const std::string& oldMd5)
{
    std::printf("sign them with the maker's patch key:\n"
                "  minisign -S -s update-key.key -m %s -t \"veltra-manifest version=%s game=%s\"\n"
                "  minisign -S -s update-key.key -m %s -t \"veltra-data-patch version=%s from=%s size=%llu\"\n",
                manifestFile.u8string().c_str(), version.c_str(), newMd5.c_str(), patchFile.u8string().c_str(),
                version.c_str(), oldMd5.c_str(), static_cast<unsigned long long>(fs::file_size(patchFile)));
}

int MakeRelease(const ReleaseFolders& folders, const std::string& version, int level, unsigned jobs)
{
    std::string oldMd5, newMd5, reason;
    if (!GameDigest(folders.from, oldMd5) || !GameDigest(folders.to, newMd5))
        return Refuse("both folders need a readable game executable (game/game.exe or game.exe)");
    Manifest oldManifest, newManifest;
    if (!BuildManifest(folders.from, "old", oldMd5, oldManifest, reason) ||
        !BuildManifest(folders.to, version, newMd5, newManifest, reason))
        return Refuse(reason);
    std::error_code error;
    fs::create_directories(folders.out, error);
    const fs::path manifestFile = folders.out / (version + ".manifest");
    // Named by where the patch starts and where it leads: patches to 1.5 from two different old
    // executables get two names and can share the folder.
    const fs::path patchFile = folders.out / (oldMd5 + "-" + version + ".datapatch");
    if (error || !WriteText(manifestFile, FormatManifest(newManifest)))
        return Refuse("cannot write " + manifestFile.u8string());
    DataPatchOptions options;
    options.level = level;
    options.jobs = jobs;
    DataPatchStats stats;
    if (!MakeDataPatch(folders.from, oldManifest, folders.to, newManifest, patchFile, options, stats, reason))
        return Refuse(reason);
    if (!WriteStore(folders, newManifest, level, jobs, reason))
        return Refuse(reason);
    std::printf("manifest: %s (%zu files, %llu bytes)\n", manifestFile.u8string().c_str(), newManifest.files.size(),
                static_cast<unsigned long long>(ManifestBytes(newManifest)));
    std::printf("data patch: %s (%llu deltas, %llu whole files, %llu removals, %llu bytes)\n",
                patchFile.u8string().c_str(), static_cast<unsigned long long>(stats.deltas),
                static_cast<unsigned long long>(stats.wholes), static_cast<unsigned long long>(stats.removes),
                static_cast<unsigned long long>(fs::file_size(patchFile)));
    PrintSigningLines(manifestFile, patchFile, version, newMd5, oldMd5);
    return 0;
}

} // namespace

int RunMakeRelease(const std::vector<std::string>& args)
{
    CommandLine options;
    if (!options.Parse(args, {"from", "to", "version", "out", "level", "jobs"}) ||
        !options.Require({"from", "to", "version", "out"})) {
        std::fprintf(stderr, "veltra-service make-release: %s\n"
                             "usage: veltra-service make-release --from OLD_FOLDER --to NEW_FOLDER --version V "
                             "--out DIR [--level 1-19] [--jobs N]\n",
                     options.Error().c_str());
        return 2;
    }
    // atoi() gives 0 for text that does not start with a number, which the range check below
    // refuses.
    const int level = std::atoi(options.Get("level", "19").c_str());
    if (level < 1 || level > 19)
        return Refuse("--level takes 1 to 19");
    const int jobs = std::atoi(options.Get("jobs", "4").c_str());
    if (jobs < 1 || jobs > 64)
        return Refuse("--jobs takes 1 to 64");
    const std::string version = options.Get("version");
    // The version becomes part of two file names and of the blank-separated fields in the signing
    // comments: a folder separator would move the files, and a blank would split a field.
    if (version.find_first_of("/\\ \t\n") != std::string::npos)
        return Refuse("a version names a file: no blank, no folder separator");
    return MakeRelease({fs::u8path(options.Get("from")), fs::u8path(options.Get("to")), fs::u8path(options.Get("out"))},
                       version, level, static_cast<unsigned>(jobs));
}
