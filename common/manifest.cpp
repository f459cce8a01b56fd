/*
 * Turns manifest text into a Manifest and back, and decides which paths a manifest may name.
 * ParseManifest passes the first two records after the header to ParseHeadRecord and the rest to
 * ParseFileLine, filling a local Manifest that reaches the caller only when the whole text has
 * passed; the first failure ends the parse with its reason. FormatManifest writes the same form
 * but checks nothing, so its input must already be sorted and valid to be read back.
 */
#include "common/manifest.h"

#include <algorithm>
#include <charconv>

#include "common/hex.h"

namespace {

constexpr const char* kHeader = "veltra-manifest 1";

// Takes an unsigned char because a plain char may be signed: a UTF-8 byte such as 0xC3 would then
// be negative, fall below 0x20 and be refused.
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

bool ParseSize(const std::string& text, std::uint64_t& size)
{
    // Twenty digits are the length of the largest 64-bit value. A leading zero is refused, so a
    // size has one spelling: "0" passes, "007" does not.
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0'))
        return false;
    // from_chars stops at the first character that is no digit, so "12a" gives 12 without an error
    // and only the end pointer shows the rest. A 20-digit number beyond 64 bits comes back as an
    // error.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), size);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool ParseFileRecord(const std::string& rest, ManifestFile& file, std::string& reason)
{
    const std::size_t first = rest.find(' ');
    // Only the first two spaces divide the record, so a path may hold spaces itself.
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

// The head's records come in one order, so that one manifest has one text.
bool ParseHeadRecord(const std::string& line, const char* key, std::string& value, std::string& reason)
{
    const std::string prefix = std::string(key) + " ";
    if (line.rfind(prefix, 0) != 0 || line.size() == prefix.size() || line.size() > prefix.size() + 64) {
        reason = std::string("the manifest's record \"") + key + "\" is missing, empty or too long";
        return false;
    }
    value = line.substr(prefix.size());
    return true;
}

bool ParseFileLine(const std::string& line, Manifest& manifest, std::string& reason)
{
    if (line.rfind("file ", 0) != 0) {
        reason = "a line is not a file record";
        return false;
    }
    if (manifest.files.size() >= kMaxManifestFiles) {
        reason = "more files than a manifest may hold";
        return false;
    }
    ManifestFile file;
    if (!ParseFileRecord(line.substr(5), file, reason))
        return false;
    // Strictly less catches a repeated path as well as a wrong order. Whole paths are compared by
    // unsigned byte, so "data-x" comes before "data/a" ('-' is 0x2d, '/' is 0x2f).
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
    // In "a//b" the components are "a" (start 0, slash 1) and "" (start 2, slash 2), which is
    // refused. A trailing slash leaves start at the path's end, where substr gives an empty
    // component too.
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
    // A plain file named "save" at the top does not count; the name has to be a folder's.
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
    // The line end is part of the comparison, so "veltra-manifest 10" fails. Once this passes,
    // text is not empty and back() below is defined.
    if (text.compare(0, std::string(kHeader).size() + 1, std::string(kHeader) + "\n") != 0) {
        reason = "not a manifest of a known form";
        return false;
    }
    if (text.back() != '\n') {
        reason = "the manifest's last line is cut";
        return false;
    }
    std::size_t start = std::string(kHeader).size() + 1;
    for (int line = 0; start < text.size(); ++line) {
        const std::size_t end = text.find('\n', start);
        const std::string record = text.substr(start, end - start);
        const bool ok = line == 0   ? ParseHeadRecord(record, "version", parsed.version, reason)
                             : line == 1 ? ParseHeadRecord(record, "game", parsed.gameMd5, reason)
                                         : ParseFileLine(record, parsed, reason);
        if (!ok)
            return false;
        start = end + 1;
    }
    // Text that ends after the header or the version line leaves the loop without an error; the
    // missing record shows here as an empty string. A manifest without files passes.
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
    // The length test keeps the copy within the array: 32 bytes take 64 digits. On failure digest
    // is left as it was.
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
