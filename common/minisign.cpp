/*
 * Reads, checks and writes minisign keys and signature files with OpenSSL's Ed25519 and
 * BLAKE2b-512. A check has two steps: CheckMinisignSignature parses the file, finds the key by its
 * id and verifies the signature over the trusted comment, then VerifyMinisignDigest verifies the
 * other signature against the content's digest. The first step alone says nothing about the
 * content; the MinisignCheck it fills carries the key and signature to the second.
 * VerifyMinisignBytes runs both for bytes in memory, and SignMinisign makes files that pass them.
 * The parsers give a reason whenever they return false.
 */
#include "common/minisign.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include <openssl/evp.h>

namespace {

constexpr const char* kUntrustedPrefix = "untrusted comment: ";
constexpr const char* kTrustedPrefix = "trusted comment: ";
// Algorithm tags of minisign: keys and legacy signatures say "Ed", prehashed
// signatures "ED".
constexpr unsigned char kKeyAlgorithm[2] = {'E', 'd'};
constexpr unsigned char kPrehashedAlgorithm[2] = {'E', 'D'};
constexpr unsigned char kLegacyAlgorithm[2] = {'E', 'd'};
// A secret key file's decoded line: algorithm, key derivation, checksum
// algorithm, salt, two limits, then the key id, the secret key (private bytes and
// public key) and a checksum.
constexpr std::size_t kSecretKeyBytes = 2 + 2 + 2 + 32 + 8 + 8 + 8 + 64 + 32;
// The fields before the key id take 2 + 2 + 2 + 32 + 8 + 8 = 54 bytes. The id then fills 54 to 61,
// the private bytes 62 to 93 and the public key 94 to 125.
constexpr std::size_t kSecretKeyIdAt = 54;

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// A line end at the end of the text adds no empty last line, but blank lines in between are kept,
// so an index still matches the line of the file. One carriage return before the line feed is
// dropped.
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

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Exactly `expected` bytes from canonical base64, nothing else.
bool DecodeBase64(const std::string& text, unsigned char* out, std::size_t expected)
{
    // Four characters for each started group of three bytes: 74 bytes take 100 characters, 42 take
    // 56.
    const std::size_t wanted = (expected + 2) / 3 * 4;
    if (text.size() != wanted)
        return false;
    std::vector<unsigned char> decoded(wanted / 4 * 3 + 1);
    const int length = EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    // EVP_DecodeBlock counts padded positions as zero bytes, so its length is a multiple of three:
    // for a 74-byte value it returns 75, and the one '=' brings that back to 74. The length test
    // above means there are at least two characters to look at.
    const std::size_t padding = static_cast<std::size_t>(std::count(text.end() - 2, text.end(), '='));
    if (length < 0 || static_cast<std::size_t>(length) - padding != expected)
        return false;
    std::copy(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(expected), out);
    return true;
}

std::string EncodeBase64(const unsigned char* bytes, std::size_t length)
{
    // One byte more than the text, for the terminating zero EVP_EncodeBlock writes; the resize
    // below cuts it off.
    std::string text((length + 2) / 3 * 4 + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), bytes, static_cast<int>(length));
    text.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return text;
}

PKey PrivateKey(const MinisignSecretKey& key)
{
    return PKey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.privateBytes.data(), key.privateBytes.size()),
                &EVP_PKEY_free);
}

} // namespace

// Reads pairs of a comment line and a key line. Blank lines may stand between pairs but not inside
// one, where the blank line would be decoded as the key and fail. On any failure keys is left
// empty, so no partial list gets out.
bool ParsePublicKeys(const std::string& text, std::vector<MinisignPublicKey>& keys, std::string& reason)
{
    keys.clear();
    const std::vector<std::string> lines = SplitLines(text);
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (lines[index].empty())
            continue;
        if (!StartsWith(lines[index], kUntrustedPrefix) || index + 1 >= lines.size()) {
            reason = "key file line " + std::to_string(index + 1) + " is not an untrusted comment with its key";
            keys.clear();
            return false;
        }
        // Algorithm (2 bytes), key id (8) and public key (32).
        unsigned char raw[42];
        if (!DecodeBase64(lines[index + 1], raw, sizeof raw) || !std::equal(raw, raw + 2, kKeyAlgorithm)) {
            reason = "key file line " + std::to_string(index + 2) + " is not a minisign public key";
            keys.clear();
            return false;
        }
        MinisignPublicKey key;
        std::copy(raw + 2, raw + 10, key.keyId.begin());
        std::copy(raw + 10, raw + 42, key.key.begin());
        keys.push_back(key);
        // Steps over the key line; the loop's own increment then reaches the next pair.
        ++index;
    }
    if (keys.empty()) {
        reason = "the key file holds no key";
        return false;
    }
    return true;
}

std::string FormatPublicKey(const MinisignPublicKey& key)
{
    unsigned char raw[42];
    std::copy(kKeyAlgorithm, kKeyAlgorithm + 2, raw);
    std::copy(key.keyId.begin(), key.keyId.end(), raw + 2);
    std::copy(key.key.begin(), key.key.end(), raw + 10);
    return kUntrustedPrefix + std::string("minisign public key ") + KeyIdText(key.keyId) + "\n" +
           EncodeBase64(raw, sizeof raw) + "\n";
}

std::string KeyIdText(const MinisignKeyId& id)
{
    std::uint64_t value = 0;
    // The id is stored with its lowest byte first, so the number is built from byte 7 down. An id
    // of 01 02 followed by six zero bytes gives 0x201 and prints as "201", without leading zeros.
    for (int index = 7; index >= 0; --index)
        value = value << 8 | id[static_cast<std::size_t>(index)];
    char text[17];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
    return text;
}

bool VerifyEd25519(const std::array<unsigned char, 32>& publicKey, const unsigned char* signature,
                   const void* message, std::size_t length)
{
    PKey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()),
              &EVP_PKEY_free);
    MdContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 hashes the message itself, so no digest is named here and the whole message goes to
    // one EVP_DigestVerify call. That call can also return a negative value for an error, hence
    // the comparison with 1.
    if (!pkey || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), signature, 64, static_cast<const unsigned char*>(message), length) == 1;
}

namespace {

bool SignWith(EVP_PKEY* pkey, const void* message, std::size_t length, Ed25519Signature& signature)
{
    MdContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Goes in as the room in signature and comes back as the bytes written, which must fill it
    // exactly. A null pkey gives false, so callers may pass on a key that failed to load.
    std::size_t size = signature.size();
    return pkey && context && EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, pkey) == 1 &&
           EVP_DigestSign(context.get(), signature.data(), &size, static_cast<const unsigned char*>(message),
                          length) == 1 &&
           size == signature.size();
}

} // namespace

bool SignEd25519(const MinisignSecretKey& key, const void* message, std::size_t length, Ed25519Signature& signature)
{
    const PKey pkey = PrivateKey(key);
    return SignWith(pkey.get(), message, length, signature);
}

bool Ed25519SigningKey::Load(const MinisignSecretKey& key)
{
    PKey pkey = PrivateKey(key);
    if (!pkey)
        return false;
    // A shared_ptr to void cannot know how to free the key, so it takes the deleter along; copies
    // of the pointer share one key. When PrivateKey fails, the key loaded before stays in place.
    m_key = std::shared_ptr<void>(pkey.release(), [](void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); });
    return true;
}

bool Ed25519SigningKey::Sign(const void* message, std::size_t length, Ed25519Signature& signature) const
{
    return SignWith(static_cast<EVP_PKEY*>(m_key.get()), message, length, signature);
}

bool Blake2b512(const void* bytes, std::size_t length, Blake2bDigest& digest)
{
    unsigned int size = 0;
    return EVP_Digest(bytes, length, digest.data(), &size, EVP_blake2b512(), nullptr) == 1 && size == digest.size();
}

namespace {

struct ParsedSignature {
    unsigned char raw[74]; // algorithm, key id, signature over the digest
    // Signs the last 64 bytes of raw followed by the comment.
    unsigned char global[64];
    std::string comment;
};

bool ParseSignatureFile(const std::string& signatureText, ParsedSignature& parsed, std::string& reason)
{
    if (signatureText.size() > kMaxSignatureFileBytes) {
        reason = "the signature file is larger than " + std::to_string(kMaxSignatureFileBytes) + " bytes";
        return false;
    }
    const std::vector<std::string> lines = SplitLines(signatureText);
    if (lines.size() < 4 || !StartsWith(lines[0], kUntrustedPrefix) ||
        !DecodeBase64(lines[1], parsed.raw, sizeof parsed.raw) || !StartsWith(lines[2], kTrustedPrefix) ||
        !DecodeBase64(lines[3], parsed.global, sizeof parsed.global) ||
        !std::all_of(lines.begin() + 4, lines.end(), [](const std::string& line) { return line.empty(); })) {
        reason = "not a minisign signature file";
        return false;
    }
    // A legacy signature covers the file itself and not its digest, so the digest check later
    // could not verify it.
    if (std::equal(parsed.raw, parsed.raw + 2, kLegacyAlgorithm)) {
        reason = "legacy signature (whole-file \"Ed\" form); only prehashed signatures are accepted";
        return false;
    }
    if (!std::equal(parsed.raw, parsed.raw + 2, kPrehashedAlgorithm)) {
        reason = "unknown signature algorithm";
        return false;
    }
    parsed.comment = lines[2].substr(std::strlen(kTrustedPrefix));
    return true;
}

} // namespace

// Verifies nothing: the id and comment are merely what the file claims until
// CheckMinisignSignature has accepted it.
bool ReadMinisignSignature(const std::string& signatureText, MinisignKeyId& keyId, std::string& trustedComment,
                           std::string& reason)
{
    ParsedSignature parsed;
    if (!ParseSignatureFile(signatureText, parsed, reason))
        return false;
    std::copy(parsed.raw + 2, parsed.raw + 10, keyId.begin());
    trustedComment = parsed.comment;
    return true;
}

bool CheckMinisignSignature(const std::string& signatureText, const std::vector<MinisignPublicKey>& keys,
                            MinisignCheck& checked, std::string& reason)
{
    ParsedSignature parsed;
    if (!ParseSignatureFile(signatureText, parsed, reason))
        return false;
    const unsigned char* raw = parsed.raw;
    const auto key = std::find_if(keys.begin(), keys.end(), [raw](const MinisignPublicKey& candidate) {
        return std::equal(candidate.keyId.begin(), candidate.keyId.end(), raw + 2);
    });
    if (key == keys.end()) {
        MinisignKeyId keyId{};
        std::copy(raw + 2, raw + 10, keyId.begin());
        reason = "signed by key " + KeyIdText(keyId) + ", which is not trusted";
        return false;
    }
    // The signed message is the content's signature followed by the comment without its prefix.
    // This ties the two together: a comment taken from another signature file fails here.
    std::string message(reinterpret_cast<const char*>(raw + 10), 64);
    message += parsed.comment;
    if (!VerifyEd25519(key->key, parsed.global, message.data(), message.size())) {
        reason = "the trusted comment's signature does not verify";
        return false;
    }
    // checked is written only from here on, so a failed call leaves it as it was.
    checked.key = *key;
    std::copy(raw + 10, raw + 74, checked.signature.begin());
    checked.trustedComment = parsed.comment;
    return true;
}

// Expects checked from a successful CheckMinisignSignature and the BLAKE2b-512 digest of the
// entire content: the signature is over those 64 bytes, not over the content.
bool VerifyMinisignDigest(const MinisignCheck& checked, const Blake2bDigest& digest, std::string& reason)
{
    if (!VerifyEd25519(checked.key.key, checked.signature.data(), digest.data(), digest.size())) {
        reason = "the signature over the signed bytes does not verify";
        return false;
    }
    return true;
}

bool VerifyMinisignBytes(const std::string& signatureText, const std::vector<MinisignPublicKey>& keys,
                         const std::string& bytes, MinisignCheck& checked, std::string& reason)
{
    Blake2bDigest digest{};
    // Runs before the hashing, so a malformed file or an unknown key costs no pass over bytes.
    // checked is filled even when the last step fails; only the return value tells whether the
    // bytes match.
    if (!CheckMinisignSignature(signatureText, keys, checked, reason))
        return false;
    if (!Blake2b512(bytes.data(), bytes.size(), digest)) {
        reason = "cannot compute the BLAKE2b digest";
        return false;
    }
    return VerifyMinisignDigest(checked, digest, reason);
}

bool ParseSecretKey(const std::string& text, MinisignSecretKey& key, std::string& reason)
{
    const std::vector<std::string> lines = SplitLines(text);
    unsigned char raw[kSecretKeyBytes];
    if (lines.size() < 2 || !StartsWith(lines[0], kUntrustedPrefix) || !DecodeBase64(lines[1], raw, sizeof raw) ||
        !std::equal(raw, raw + 2, kKeyAlgorithm)) {
        reason = "not a minisign secret key file";
        return false;
    }
    // With a password the key fields are stored encrypted, and the offsets below would yield
    // unusable bytes.
    if (raw[2] != 0 || raw[3] != 0) {
        reason = "the secret key is protected by a password (make it with \"minisign -G -W\")";
        return false;
    }
    // key is filled before the halves are compared, so after a false return it may hold the
    // damaged values and must not be used.
    std::copy(raw + kSecretKeyIdAt, raw + kSecretKeyIdAt + 8, key.keyId.begin());
    std::copy(raw + kSecretKeyIdAt + 8, raw + kSecretKeyIdAt + 40, key.privateBytes.begin());
    std::copy(raw + kSecretKeyIdAt + 40, raw + kSecretKeyIdAt + 72, key.publicKey.begin());
    // The private bytes must make the public key stored beside it: a damaged file
    // would otherwise sign with a key nobody can check.
    const PKey pkey = PrivateKey(key);
    std::array<unsigned char, 32> derived{};
    std::size_t size = derived.size();
    if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), derived.data(), &size) != 1 || derived != key.publicKey) {
        reason = "the secret key file is damaged (its two halves do not belong together)";
        return false;
    }
    return true;
}

bool SignMinisign(const MinisignSecretKey& key, const std::string& bytes, const std::string& trustedComment,
                  std::string& signatureText)
{
    Blake2bDigest digest{};
    Ed25519Signature signature{};
    Ed25519Signature global{};
    // A line break in the comment would split its line, and the result would no longer have the
    // four lines ParseSignatureFile expects.
    if (trustedComment.find_first_of("\r\n") != std::string::npos || !Blake2b512(bytes.data(), bytes.size(), digest) ||
        !SignEd25519(key, digest.data(), digest.size(), signature))
        return false;
    // Must be put together exactly as in CheckMinisignSignature: 64 signature bytes, then the
    // comment without prefix or line end.
    std::string message(reinterpret_cast<const char*>(signature.data()), signature.size());
    message += trustedComment;
    if (!SignEd25519(key, message.data(), message.size(), global))
        return false;
    unsigned char raw[74];
    std::copy(kPrehashedAlgorithm, kPrehashedAlgorithm + 2, raw);
    std::copy(key.keyId.begin(), key.keyId.end(), raw + 2);
    std::copy(signature.begin(), signature.end(), raw + 10);
    // Neither signature covers the first line's text. signatureText is assigned only here, once
    // both signatures exist.
    signatureText = std::string(kUntrustedPrefix) + "signature from minisign secret key\n" +
                    EncodeBase64(raw, sizeof raw) + "\n" + kTrustedPrefix + trustedComment + "\n" +
                    EncodeBase64(global.data(), global.size()) + "\n";
    return true;
}
