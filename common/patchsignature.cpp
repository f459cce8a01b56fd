/*
 * Parses minisign key and signature text and checks it with OpenSSL. CheckPatchSignature turns the
 * signature file into a CheckedSignature, PatchDigester reduces the patch bytes to a digest, and
 * VerifyPatchDigest tests one against the other; VerifyPatchStream runs all three over one stream.
 * The parsers and checks return false with a readable reason, while PatchDigester keeps its own
 * failure flag and reports it through its return values.
 */
#include "common/patchsignature.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <openssl/evp.h>

const char* const kUpdateKeysFileName = "update-keys.pub";

namespace {

// The blank at the end belongs to both prefixes: what follows it in the trusted line is exactly
// the text the global signature covers.
constexpr const char* kUntrustedPrefix = "untrusted comment: ";
constexpr const char* kTrustedPrefix = "trusted comment: ";
constexpr const char* kCommentTag = "veltra-patch";
// Algorithm tags of minisign: keys and legacy signatures say "Ed", prehashed
// signatures "ED".
constexpr unsigned char kKeyAlgorithm[2] = {'E', 'd'};
constexpr unsigned char kPrehashedAlgorithm[2] = {'E', 'D'};
constexpr unsigned char kLegacyAlgorithm[2] = {'E', 'd'};

// A final line break adds no empty line: "a\n\nb\n" gives "a", "" and "b". Dropping the '\r' lets
// files with Windows line ends parse, and keeps it out of the signed comment.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// A text shorter than the prefix compares unequal, so it needs no length test of its own.
bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Exactly `expected` bytes from canonical base64, nothing else.
bool DecodeBase64(const std::string& text, unsigned char* out, std::size_t expected)
{
    // Four characters carry three bytes, rounded up: 42 bytes need 56 characters, 64 need 88 and
    // 74 need 100. `expected` must be at least 1, since the padding count below looks at the last
    // two characters.
    const std::size_t wanted = (expected + 2) / 3 * 4;
    if (text.size() != wanted)
        return false;
    std::vector<unsigned char> decoded(wanted / 4 * 3 + 1);
    const int length = EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    // EVP_DecodeBlock counts padding as decoded zero bytes. For 74 expected bytes it returns 75
    // and the text ends in one '=', so 75 - 1 matches; a text with other padding is refused.
    const std::size_t padding = static_cast<std::size_t>(std::count(text.end() - 2, text.end(), '='));
    if (length < 0 || static_cast<std::size_t>(length) - padding != expected)
        return false;
    std::copy(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(expected), out);
    return true;
}

// Bytes 01 02 03 04 05 06 07 08 come out as "0807060504030201".
std::string KeyIdText(const std::array<unsigned char, 8>& id)
{
    // minisign shows the id as a little-endian 64-bit number.
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (int index = 7; index >= 0; --index) {
        text += digits[id[static_cast<std::size_t>(index)] >> 4];
        text += digits[id[static_cast<std::size_t>(index)] & 15];
    }
    return text;
}

// `signature` must point to 64 bytes. The digest argument of EVP_DigestVerifyInit stays null
// because Ed25519 does its own hashing, which is also why the message goes in whole through the
// one-shot call. An OpenSSL failure counts as a signature that does not verify.
bool VerifyEd25519(const MinisignPublicKey& key, const unsigned char* signature, const unsigned char* message,
                   std::size_t length)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!pkey || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), signature, 64, message, length) == 1;
}

bool ParseSize(const std::string& text, std::int64_t& size)
{
    // Eighteen digits always fit a signed 64-bit integer, so std::stoll cannot throw here.
    // Refusing signs keeps a parsed size from being -1, which stands for no size given.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    size = std::stoll(text);
    return true;
}

// Only lower case passes, because CheckPatchSignature later compares the MD5 as plain text.
bool IsLowerMd5(const std::string& text)
{
    return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

} // namespace

bool ParsePublicKeys(const std::string& text, std::vector<MinisignPublicKey>& keys, std::string& reason)
{
    keys.clear();
    const std::vector<std::string> lines = SplitLines(text);
    for (std::size_t index = 0; index < lines.size(); ++index) {
        // Blank lines are skipped only where a comment line is due; one between a comment and its
        // key is taken as the key and refused.
        if (lines[index].empty())
            continue;
        if (!StartsWith(lines[index], kUntrustedPrefix) || index + 1 >= lines.size()) {
            reason = "key file line " + std::to_string(index + 1) + " is not an untrusted comment with its key";
            keys.clear();
            return false;
        }
        // Layout: 2 bytes of algorithm tag, 8 of key id, 32 of key.
        unsigned char raw[42];
        if (!DecodeBase64(lines[index + 1], raw, sizeof raw) || !std::equal(raw, raw + 2, kKeyAlgorithm)) {
            reason = "key file line " + std::to_string(index + 2) + " is not a minisign public key";
            // One bad entry empties the whole list, so a caller never gets the keys read before
            // it.
            keys.clear();
            return false;
        }
        MinisignPublicKey key;
        std::copy(raw + 2, raw + 10, key.keyId.begin());
        std::copy(raw + 10, raw + 42, key.key.begin());
        keys.push_back(key);
        // Steps over the key line; the loop's own increment then moves past the pair.
        ++index;
    }
    if (keys.empty()) {
        reason = "the key file holds no key";
        return false;
    }
    return true;
}

bool ParsePatchComment(const std::string& comment, PatchBinding& binding, std::string& reason)
{
    binding = PatchBinding();
    std::vector<std::string> words;
    std::size_t start = 0;
    for (;;) {
        const std::size_t blank = comment.find(' ', start);
        // Each single blank separates, so a doubled blank yields an empty word and the comment
        // fails the shape test below. A version therefore cannot contain a blank.
        words.push_back(comment.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos)
            break;
        start = blank + 1;
    }
    const auto value = [&words](std::size_t index, const char* name, std::string& out) {
        const std::string prefix = std::string(name) + "=";
        if (index >= words.size() || !StartsWith(words[index], prefix.c_str()))
            return false;
        out = words[index].substr(prefix.size());
        return true;
    };
    std::string size;
    // The fields must come in this order, and a fourth word must be the size. On failure `binding`
    // may already hold some values, so it counts only when the result is true.
    const bool shaped = (words.size() == 3 || words.size() == 4) && words[0] == kCommentTag &&
                        value(1, "version", binding.version) && value(2, "from", binding.fromMd5) &&
                        (words.size() == 3 || value(3, "size", size));
    if (!shaped || binding.version.empty() || !IsLowerMd5(binding.fromMd5) ||
        (words.size() == 4 && !ParseSize(size, binding.size))) {
        reason = "the trusted comment is not \"veltra-patch version=V from=MD5[ size=N]\": " + comment;
        return false;
    }
    return true;
}

// Writes the form ParsePatchComment reads, without checking the values. A size of 0 is written; a
// negative one leaves the field out.
std::string FormatPatchComment(const PatchBinding& binding)
{
    std::string comment = std::string(kCommentTag) + " version=" + binding.version + " from=" + binding.fromMd5;
    if (binding.size >= 0)
        comment += " size=" + std::to_string(binding.size);
    return comment;
}

bool CheckPatchSignature(const std::string& signatureText, const std::vector<MinisignPublicKey>& keys,
                         const std::string& expectedVersion, const std::string& expectedFromMd5,
                         CheckedSignature& checked, std::string& reason)
{
    if (signatureText.size() > kMaxSignatureFileBytes) {
        reason = "the signature file is larger than " + std::to_string(kMaxSignatureFileBytes) + " bytes";
        return false;
    }
    const std::vector<std::string> lines = SplitLines(signatureText);
    // Layout: 2 bytes of algorithm tag, 8 of key id, then the 64-byte signature of the patch's
    // digest.
    unsigned char raw[74];
    unsigned char global[64];
    if (lines.size() < 4 || !StartsWith(lines[0], kUntrustedPrefix) || !DecodeBase64(lines[1], raw, sizeof raw) ||
        !StartsWith(lines[2], kTrustedPrefix) || !DecodeBase64(lines[3], global, sizeof global) ||
        !std::all_of(lines.begin() + 4, lines.end(), [](const std::string& line) { return line.empty(); })) {
        reason = "not a minisign signature file";
        return false;
    }
    if (std::equal(raw, raw + 2, kLegacyAlgorithm)) {
        reason = "legacy signature (whole-file \"Ed\" form); only prehashed signatures are accepted";
        return false;
    }
    if (!std::equal(raw, raw + 2, kPrehashedAlgorithm)) {
        reason = "unknown signature algorithm";
        return false;
    }
    // The first key with the id is the only one tried, even if another in the list shares it.
    const auto key = std::find_if(keys.begin(), keys.end(), [&raw](const MinisignPublicKey& candidate) {
        return std::equal(candidate.keyId.begin(), candidate.keyId.end(), raw + 2);
    });
    std::array<unsigned char, 8> keyId{};
    std::copy(raw + 2, raw + 10, keyId.begin());
    if (key == keys.end()) {
        reason = "signed by key " + KeyIdText(keyId) + ", which is not trusted";
        return false;
    }
    const std::string comment = lines[2].substr(std::strlen(kTrustedPrefix));
    // The global signature covers the 64 signature bytes followed by the comment text, which ties
    // this comment to this patch signature: neither can be swapped for one from another file.
    std::string message(reinterpret_cast<const char*>(raw + 10), 64);
    message += comment;
    if (!VerifyEd25519(*key, global, reinterpret_cast<const unsigned char*>(message.data()), message.size())) {
        reason = "the trusted comment's signature does not verify";
        return false;
    }
    PatchBinding binding;
    // The comment is interpreted only after its signature has verified. Version and MD5 must then
    // equal the expected texts exactly, so expectedFromMd5 has to be in lower case.
    if (!ParsePatchComment(comment, binding, reason))
        return false;
    if (binding.version != expectedVersion) {
        reason = "signed for version " + binding.version + ", announced " + expectedVersion;
        return false;
    }
    if (binding.fromMd5 != expectedFromMd5) {
        reason = "signed for the game " + binding.fromMd5 + ", installed " + expectedFromMd5;
        return false;
    }
    // `checked` is written only here, after the last test, so a refusal leaves the caller's object
    // as it was.
    checked.key = *key;
    std::copy(raw + 10, raw + 74, checked.signature.begin());
    checked.binding = binding;
    return true;
}

// Defined here so that the header needs no OpenSSL types.
struct PatchDigester::Context {
    EVP_MD_CTX* md = nullptr;
};

PatchDigester::PatchDigester() : m_context(new Context)
{
    m_context->md = EVP_MD_CTX_new();
    // A failed allocation or start is remembered rather than thrown; Update and Finish test the
    // flag before they touch the context.
    m_failed = !m_context->md || EVP_DigestInit_ex(m_context->md, EVP_blake2b512(), nullptr) != 1;
}

PatchDigester::~PatchDigester()
{
    EVP_MD_CTX_free(m_context->md);
    delete m_context;
}

// A failure is sticky: later calls add nothing and Finish fails too, so a caller may ignore this
// result and look only at Finish.
bool PatchDigester::Update(const void* bytes, std::size_t length)
{
    if (!m_failed && EVP_DigestUpdate(m_context->md, bytes, length) != 1)
        m_failed = true;
    return !m_failed;
}

// Call it once, after the last Update. The digest is valid only when this returns true, which also
// requires that all 64 bytes were written.
bool PatchDigester::Finish(PatchDigest& digest)
{
    unsigned int length = 0;
    if (m_failed || EVP_DigestFinal_ex(m_context->md, digest.data(), &length) != 1 || length != digest.size())
        m_failed = true;
    return !m_failed;
}

// `checked` must come from a successful CheckPatchSignature. Its size is compared only when the
// comment gave one, and before the signature, so a short download is reported by its byte counts.
bool VerifyPatchDigest(const CheckedSignature& checked, const PatchDigest& digest, std::int64_t size,
                       std::string& reason)
{
    if (checked.binding.size >= 0 && checked.binding.size != size) {
        reason = "signed for " + std::to_string(checked.binding.size) + " bytes, received " + std::to_string(size);
        return false;
    }
    // The signed message is the 64-byte digest itself, not the patch.
    if (!VerifyEd25519(checked.key, checked.signature.data(), digest.data(), digest.size())) {
        reason = "the patch's signature does not verify";
        return false;
    }
    return true;
}

bool VerifyPatchStream(std::istream& patch, const std::string& signatureText,
                       const std::vector<MinisignPublicKey>& keys, const std::string& expectedVersion,
                       const std::string& expectedFromMd5, std::string& reason)
{
    CheckedSignature checked;
    if (!CheckPatchSignature(signatureText, keys, expectedVersion, expectedFromMd5, checked, reason))
        return false;
    PatchDigester digester;
    std::int64_t size = 0;
    std::vector<char> buffer(1 << 16);
    // The last read usually comes up short and sets the stream's fail state, which ends the loop
    // after its bytes are counted: 150000 bytes arrive as 65536, 65536 and 18928.
    while (patch) {
        patch.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = patch.gcount();
        digester.Update(buffer.data(), static_cast<std::size_t>(got));
        size += got;
    }
    PatchDigest digest{};
    // Only bad() signals a read error, because reaching the end sets failbit as well. Finish also
    // reports any Update that failed in the loop.
    if (patch.bad() || !digester.Finish(digest)) {
        reason = "cannot read the patch";
        return false;
    }
    return VerifyPatchDigest(checked, digest, size, reason);
}

std::string SignatureAddressFor(const std::string& patchAddress)
{
    // Cuts at whichever of '?' and '#' comes first: "patch.bin?v=2" becomes
    // "patch.bin.minisig?v=2".
    const std::size_t end = patchAddress.find_first_of("?#");
    if (end == std::string::npos)
        return patchAddress + ".minisig";
    return patchAddress.substr(0, end) + ".minisig" + patchAddress.substr(end);
}
