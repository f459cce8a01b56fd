#pragma once
// A release's manifest: every file of an installation of one version, by its
// path below the installation folder, its size and its SHA-256 digest. The
// updater verifies and repairs an installation against it; veltractl prints
// what differs. What the player owns or the programs write ("config.ini",
// save data, the game status pool, logs, the updater's own "updates"
// folder) is never part of it.
//
// Text form, UTF-8, one record a line ending in LF, files in path order:
//
//   veltra-manifest 1
//   version <version>
//   game <MD5 of that version's game.exe>
//   file <size> <SHA-256, 64 lowercase hex digits> <path, "/" between folders>
//
// SHA-256 rather than BLAKE2b-512: with the processors' SHA instructions
// OpenSSL digests it about 1.4 times as fast, and a verify reads every byte of
// the installation.
//
// Free of the GUI toolkit: the service and veltractl read and write it too.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Bounds of what a manifest may hold; a larger one is refused whole.
constexpr std::size_t kMaxManifestBytes = 32u << 20;
constexpr std::size_t kMaxManifestFiles = 200000;
constexpr std::size_t kMaxManifestPathBytes = 1024;

using FileDigest = std::array<unsigned char, 32>;

struct ManifestFile {
    std::string path; // relative, "/" between folders, checked by IsSafeInstallPath
    std::uint64_t size = 0;
    FileDigest digest{};
};

struct Manifest {
    std::string version;
    std::string gameMd5; // lowercase hex
    std::vector<ManifestFile> files; // sorted by path, no path twice
};

// A path that stays below the installation folder whatever the platform:
// not empty, relative (no leading "/", no drive), no "." or ".." or empty
// component, no backslash, colon or control character, within the length
// bound. Names are compared byte for byte.
bool IsSafeInstallPath(const std::string& path);

// What the player owns or the programs write, left out of every manifest and
// never touched by a repair: "config.ini" and "gamestatus.bin" anywhere,
// anything below a folder "save" or "updates" at the top, files ending in
// ".log".
bool IsPlayerOwnedPath(const std::string& path);

// The manifest's text; false with the reason for anything else (unknown
// record, a bad path or digest, a path twice, out of order, over a bound).
bool ParseManifest(const std::string& text, Manifest& manifest, std::string& reason);
std::string FormatManifest(const Manifest& manifest);

std::string DigestHex(const FileDigest& digest);
bool DigestFromHex(const std::string& hex, FileDigest& digest);

// The total size of the manifest's files.
std::uint64_t ManifestBytes(const Manifest& manifest);
