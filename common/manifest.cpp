#include "common/manifest.h"

#include <algorithm>
#include <charconv>

#include "common/hex.h"

namespace {

constexpr const char* kHeader = "veltra-manifest 1";

bool IsBadPathCharacter(unsigned char c)
{
    return c < 0x20 || c == 0x7f || c == '\\' || c == ':';
}

bool IsSafeComponent(const std::string& component)
{
    return !component.empty() && component != "." && component != "..";
}

std::string FirstComponent(const std::string& path)
{
    return path.substr(0, path.find('/'));
}

std::string LastComponent(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Splits "key rest" at the first blank.
bool SplitRecord(const std::string& line, std::string& key, std::string& rest)
{
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos)
        return false;
    key = line.substr(0, blank);
    rest = line.substr(blank + 1);
    return true;
}

bool ParseSize(const std::string& text, std::uint64_t& size)
{
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0'))
        return false;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), size);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool ParseFileRecord(const std::string& rest, ManifestFile& file, std::string& reason)
{
    const std::size_t first = rest.find(' ');
    const std::size_t second = first == std::string::npos ? first : rest.find(' ', first + 1);
    if (second == std::string::npos) {
        reason = "a file record lacks its size, digest or path";
        return false;
    }
    if (!ParseSize(rest.substr(0, first), file.size)) {
        reason = "a file record's size is not a number";
        return false;
    }
    if (!DigestFromHex(rest.substr(first + 1, second - first - 1), file.digest)) {
        reason = "a file record's digest is not 64 lowercase hex digits";
        return false;
    }
    file.path = rest.substr(second + 1);
    if (!IsSafeInstallPath(file.path) || IsPlayerOwnedPath(file.path)) {
        reason = "a file record names a path outside what a release may hold: " + file.path.substr(0, 80);
        return false;
    }
    return true;
}

bool ParseHeaderValue(const std::string& key, const std::string& rest, Manifest& manifest, std::string& reason)
{
    std::string* field = key == "version" ? &manifest.version : key == "game" ? &manifest.gameMd5 : nullptr;
    if (!field) {
        reason = "unknown record \"" + key.substr(0, 40) + "\"";
        return false;
    }
    if (!field->empty() || rest.empty() || rest.size() > 64) {
        reason = "the record \"" + key + "\" is empty, too long or given twice";
        return false;
    }
    *field = rest;
    return true;
}

bool ParseLine(const std::string& line, Manifest& manifest, std::string& reason)
{
    std::string key, rest;
    if (!SplitRecord(line, key, rest)) {
        reason = "a line is not a record";
        return false;
    }
    if (key != "file")
        return ParseHeaderValue(key, rest, manifest, reason);
    if (manifest.files.size() >= kMaxManifestFiles) {
        reason = "more files than a manifest may hold";
        return false;
    }
    ManifestFile file;
    if (!ParseFileRecord(rest, file, reason))
        return false;
    if (!manifest.files.empty() && !(manifest.files.back().path < file.path)) {
        reason = "file records out of order or twice: " + file.path.substr(0, 80);
        return false;
    }
    manifest.files.push_back(std::move(file));
    return true;
}

} // namespace

bool IsSafeInstallPath(const std::string& path)
{
    if (path.empty() || path.size() > kMaxManifestPathBytes || path.front() == '/')
        return false;
    for (const char c : path) {
        if (IsBadPathCharacter(static_cast<unsigned char>(c)))
            return false;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        if (!IsSafeComponent(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start)))
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

bool IsPlayerOwnedPath(const std::string& path)
{
    const std::string name = LastComponent(path);
    if (name == "config.ini" || name == "gamestatus.bin" || EndsWith(name, ".log"))
        return true;
    const bool inFolder = path.find('/') != std::string::npos;
    const std::string top = FirstComponent(path);
    return inFolder && (top == "save" || top == "updates");
}

bool ParseManifest(const std::string& text, Manifest& manifest, std::string& reason)
{
    Manifest parsed;
    if (text.size() > kMaxManifestBytes) {
        reason = "the manifest is larger than a manifest may be";
        return false;
    }
    if (text.compare(0, std::string(kHeader).size() + 1, std::string(kHeader) + "\n") != 0) {
        reason = "not a manifest of a known form";
        return false;
    }
    if (text.back() != '\n') {
        reason = "the manifest's last line is cut";
        return false;
    }
    std::size_t start = std::string(kHeader).size() + 1;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (!ParseLine(text.substr(start, end - start), parsed, reason))
            return false;
        start = end + 1;
    }
    if (parsed.version.empty() || parsed.gameMd5.empty()) {
        reason = "the manifest names no version or no game digest";
        return false;
    }
    manifest = std::move(parsed);
    return true;
}

std::string FormatManifest(const Manifest& manifest)
{
    std::string text = std::string(kHeader) + "\n";
    text += "version " + manifest.version + "\n";
    text += "game " + manifest.gameMd5 + "\n";
    for (const ManifestFile& file : manifest.files)
        text += "file " + std::to_string(file.size) + " " + DigestHex(file.digest) + " " + file.path + "\n";
    return text;
}

std::string DigestHex(const FileDigest& digest)
{
    return HexFromBytes(digest.data(), digest.size());
}

bool DigestFromHex(const std::string& hex, FileDigest& digest)
{
    std::string bytes;
    if (hex.size() != digest.size() * 2 || !BytesFromHex(hex, bytes, HexLetters::LowerOnly))
        return false;
    std::copy(bytes.begin(), bytes.end(), digest.begin());
    return true;
}

std::uint64_t ManifestBytes(const Manifest& manifest)
{
    std::uint64_t total = 0;
    for (const ManifestFile& file : manifest.files)
        total += file.size;
    return total;
}
