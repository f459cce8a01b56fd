#pragma once
// Checks an installation's files against a release's manifest: each file is
// read once and its SHA-256 digest compared, on as many threads as the
// processor has cores, the largest files first so that no thread is left
// with one large file at the end. Nothing is written. Also makes the
// manifest of a folder, for the maker's release and for support.
//
// Free of the GUI toolkit: the updater, the service's release tool and
// veltractl use it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/manifest.h"

// The path of a manifest file below folder (its path's "/" made the system's
// separator).
std::filesystem::path InstallPathOf(const std::filesystem::path& folder, const std::string& path);

// The SHA-256 digest of a regular file (a link counts as no file); false when
// it cannot be read to its end. bytesRead, when given, grows as it is read.
bool DigestInstalledFile(const std::filesystem::path& file, FileDigest& digest, std::uint64_t& size,
                         std::atomic<std::uint64_t>* bytesRead = nullptr);

struct VerifyOptions {
    unsigned threads = 0;                             // 0: one a core
    std::atomic<std::uint64_t>* bytesRead = nullptr;  // progress, when given
    const std::atomic<bool>* stop = nullptr;          // ends the check early when set
};

struct VerifyReport {
    std::vector<ManifestFile> missing;  // no regular file at the path
    std::vector<ManifestFile> damaged;  // another size or digest, or unreadable
    std::uint64_t filesChecked = 0;
    std::uint64_t bytesChecked = 0;
    bool stopped = false;               // the stop flag ended it: the lists are partial

    bool Intact() const { return !stopped && missing.empty() && damaged.empty(); }
    // What a repair has to bring: the size of every missing or damaged file.
    std::uint64_t BytesToRepair() const;
};

// Both lists in the manifest's path order.
VerifyReport VerifyInstallation(const std::filesystem::path& folder, const Manifest& manifest,
                                const VerifyOptions& options = {});

// The manifest of every regular file below folder that is not the player's
// (IsPlayerOwnedPath), for version and the game's digest. False with the
// reason for a link, a name that is not a safe path, or a file that cannot be
// read: a release is made of plain files only.
bool BuildManifest(const std::filesystem::path& folder, const std::string& version, const std::string& gameMd5,
                   Manifest& manifest, std::string& reason);
