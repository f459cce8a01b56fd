/*
 * Digests files with SHA-256 to compare an installation with a manifest or to make a manifest from
 * a folder. VerifyInstallation shares the files among threads, which run CheckOne, and sorts the
 * findings into a report afterwards; BuildManifest walks the folder one entry at a time and stops
 * at the first thing it cannot include. Both read content through DigestInstalledFile, which takes
 * regular files only. What the threads change in common is the byte counter and result slots kept
 * apart by file index.
 */
#include "common/installverify.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include <openssl/evp.h>

#include "common/sharedwork.h"

namespace fs = std::filesystem;

namespace {

// Large enough that a read costs little beside the digest of what it brought;
// small enough that every thread's buffer stays in the cache.
constexpr std::size_t kReadBytes = 256 * 1024;

struct Sha256ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// hardware_concurrency may return 0, hence the floor of one. Eight threads for three files become
// three; no files still give one.
unsigned ThreadsFor(const VerifyOptions& options, std::size_t files)
{
    unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(files, 1)));
}

enum class Finding { Intact, Missing, Damaged };

Finding CheckOne(const fs::path& folder, const ManifestFile& file, std::atomic<std::uint64_t>* bytesRead)
{
    const fs::path path = InstallPathOf(folder, file.path);
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    // A folder or link at the path is Damaged, an empty place Missing. Links are not followed, so
    // one to an intact copy does not pass either.
    if (error || !fs::is_regular_file(status))
        return fs::exists(status) ? Finding::Damaged : Finding::Missing;
    // The size is compared first since a wrong one settles the matter without reading the file.
    if (fs::file_size(path, error) != file.size || error)
        return Finding::Damaged;
    FileDigest digest;
    std::uint64_t size = 0;
    // Here size is what was really read, so a file that grew or shrank after the first size check
    // is caught.
    if (!DigestInstalledFile(path, digest, size, bytesRead) || size != file.size || digest != file.digest)
        return Finding::Damaged;
    return Finding::Intact;
}

// The files' indexes, largest first.
std::vector<std::size_t> LargestFirst(const Manifest& manifest)
{
    std::vector<std::size_t> order(manifest.files.size());
    for (std::size_t index = 0; index < order.size(); ++index)
        order[index] = index;
    // Large files started early keep the end from waiting on one big file alone.
    std::stable_sort(order.begin(), order.end(), [&manifest](std::size_t left, std::size_t right) {
        return manifest.files[left].size > manifest.files[right].size;
    });
    return order;
}

std::string RelativeManifestPath(const fs::path& folder, const fs::path& file)
{
    return file.lexically_relative(folder).generic_u8string();
}

bool AddManifestFile(const fs::path& folder, const fs::directory_entry& entry, Manifest& manifest,
                     std::string& reason)
{
    const std::string path = RelativeManifestPath(folder, entry.path());
    if (IsPlayerOwnedPath(path))
        return true;
    if (!IsSafeInstallPath(path)) {
        reason = "a name a release cannot hold: " + path;
        return false;
    }
    ManifestFile file;
    file.path = path;
    if (!DigestInstalledFile(entry.path(), file.digest, file.size)) {
        reason = "cannot read " + path;
        return false;
    }
    manifest.files.push_back(std::move(file));
    return true;
}

} // namespace

fs::path InstallPathOf(const fs::path& folder, const std::string& path)
{
    return folder / fs::u8path(path);
}

bool DigestInstalledFile(const fs::path& file, FileDigest& digest, std::uint64_t& size,
                         std::atomic<std::uint64_t>* bytesRead)
{
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(file, error)) || error)
        return false;
    std::ifstream stream(file, std::ios::binary);
    std::unique_ptr<EVP_MD_CTX, Sha256ContextDeleter> context(EVP_MD_CTX_new());
    if (!stream || !context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return false;
    std::unique_ptr<char[]> buffer(new char[kReadBytes]);
    size = 0;
    // A 600 KiB file comes in reads of 256, 256 and 88 KiB; the short read ends the loop but its
    // bytes still count.
    while (stream) {
        stream.read(buffer.get(), kReadBytes);
        const std::streamsize got = stream.gcount();
        if (got > 0 && EVP_DigestUpdate(context.get(), buffer.get(), static_cast<std::size_t>(got)) != 1)
            return false;
        size += static_cast<std::uint64_t>(got);
        if (bytesRead)
            bytesRead->fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
    }
    unsigned int length = 0;
    // Reaching the end sets the eof and fail bits but not bad, which marks a real read error.
    return !stream.bad() && EVP_DigestFinal_ex(context.get(), digest.data(), &length) == 1 &&
           length == digest.size();
}

std::uint64_t VerifyReport::BytesToRepair() const
{
    std::uint64_t total = 0;
    for (const ManifestFile& file : missing)
        total += file.size;
    for (const ManifestFile& file : damaged)
        total += file.size;
    return total;
}

VerifyReport VerifyInstallation(const fs::path& folder, const Manifest& manifest, const VerifyOptions& options)
{
    const std::vector<std::size_t> order = LargestFirst(manifest);
    std::vector<Finding> findings(order.size(), Finding::Intact);
    // A vector of bool packs its elements into shared words, so threads setting neighbouring ones
    // would race; chars are separate.
    std::vector<char> checked(order.size(), 0);
    ShareIndexes(order.size(), ThreadsFor(options, order.size()), [&]() {
        return [&](std::size_t at) {
            // Looked at between files, so a stop waits for the file in hand; those not begun keep
            // checked at 0 and make the report say stopped.
            if (options.stop && options.stop->load())
                return false;
            const std::size_t index = order[at];
            // Stored under the manifest index, not the place in order, so the report lists files
            // in manifest order.
            findings[index] = CheckOne(folder, manifest.files[index], options.bytesRead);
            checked[index] = 1;
            return true;
        };
    });

    VerifyReport report;
    for (std::size_t index = 0; index < findings.size(); ++index) {
        const ManifestFile& file = manifest.files[index];
        if (!checked[index]) {
            report.stopped = true;
            continue;
        }
        ++report.filesChecked;
        if (findings[index] == Finding::Missing)
            report.missing.push_back(file);
        else if (findings[index] == Finding::Damaged)
            report.damaged.push_back(file);
        else
            report.bytesChecked += file.size;
    }
    return report;
}

bool BuildManifest(const fs::path& folder, const std::string& version, const std::string& gameMd5,
                   Manifest& manifest, std::string& reason)
{
    Manifest built;
    built.version = version;
    built.gameMd5 = gameMd5;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::file_status status = it->symlink_status(error);
        if (error)
            break;
        if (fs::is_symlink(status)) {
            reason = "a link, which a release cannot hold: " + RelativeManifestPath(folder, it->path());
            return false;
        }
        // The added "/-" asks about a made-up entry inside the folder, so that a folder whose
        // contents are the player's is skipped whole.
        if (fs::is_directory(status) && IsPlayerOwnedPath(RelativeManifestPath(folder, it->path()) + "/-"))
            it.disable_recursion_pending(); // the player's save data or the updater's downloads
        else if (fs::is_regular_file(status) && !AddManifestFile(folder, *it, built, reason))
            return false;
    }
    if (error) {
        reason = "cannot list " + folder.u8string() + ": " + error.message();
        return false;
    }
    // Directory order varies between systems; sorting makes the same files give the same list.
    std::sort(built.files.begin(), built.files.end(),
              [](const ManifestFile& left, const ManifestFile& right) { return left.path < right.path; });
    // Assigned only now, so a failure leaves the caller's manifest as it was.
    manifest = std::move(built);
    return true;
}
