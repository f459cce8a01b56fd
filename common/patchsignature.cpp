/*
 * Ties a minisign signature to one patch through the signed words of its trusted comment.
 * CheckPatchSignature verifies the signature file, parses that comment and compares it with what
 * the caller expects; the resulting CheckedSignature then goes to VerifyPatchDigest with the
 * digest and byte count of the data. PatchDigester computes that digest piece by piece, and
 * VerifyPatchStream runs the whole sequence over a stream.
 */
#include "common/patchsignature.h"

#include <cstring>

#include <openssl/evp.h>

const char* const kUpdateKeysFileName = "update-keys.pub";

namespace {

constexpr const char* kPatchCommentTag = "veltra-patch";

bool HasWordPrefix(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool ParseSize(const std::string& text, std::int64_t& size)
{
    // Digits only, since std::stoll would also take a sign or leading blanks. Eighteen digits
    // reach at most 999999999999999999, which fits std::int64_t, so the conversion cannot throw;
    // nineteen could pass 9223372036854775807.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    size = std::stoll(text);
    return true;
}

bool IsLowerMd5(const std::string& text)
{
    return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

} // namespace

bool ParsePatchComment(const std::string& comment, PatchBinding& binding, std::string& reason)
{
    binding = PatchBinding();
    std::vector<std::string> words;
    std::size_t start = 0;
    for (;;) {
        // Each single blank ends a word, so two in a row give an empty word, which the shape check
        // below refuses.
        const std::size_t blank = comment.find(' ', start);
        words.push_back(comment.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos)
            break;
        start = blank + 1;
    }
    const auto value = [&words](std::size_t index, const char* name, std::string& out) {
        const std::string prefix = std::string(name) + "=";
        if (index >= words.size() || !HasWordPrefix(words[index], prefix.c_str()))
            return false;
        out = words[index].substr(prefix.size());
        return true;
    };
    std::string size;
    const bool shaped = (words.size() == 3 || words.size() == 4) && words[0] == kPatchCommentTag &&
                        value(1, "version", binding.version) && value(2, "from", binding.fromMd5) &&
                        (words.size() == 3 || value(3, "size", size));
    // With three words, binding.size stays -1. On a refusal binding may already hold the version
    // or the MD5, so it counts only after true.
    if (!shaped || binding.version.empty() || !IsLowerMd5(binding.fromMd5) ||
        (words.size() == 4 && !ParseSize(size, binding.size))) {
        reason = "the trusted comment is not \"veltra-patch version=V from=MD5[ size=N]\": " + comment;
        return false;
    }
    return true;
}

// A size of 0 is written, a negative one left out. The version must not be empty or hold a blank:
// ParsePatchComment would refuse the result.
std::string FormatPatchComment(const PatchBinding& binding)
{
    std::string comment = std::string(kPatchCommentTag) + " version=" + binding.version + " from=" + binding.fromMd5;
    if (binding.size >= 0)
        comment += " size=" + std::to_string(binding.size);
    return comment;
}

bool CheckPatchSignature(const std::string& signatureText, const std::vector<MinisignPublicKey>& keys,
                         const std::string& expectedVersion, const std::string& expectedFromMd5,
                         CheckedSignature& checked, std::string& reason)
{
    MinisignCheck signature;
    if (!CheckMinisignSignature(signatureText, keys, signature, reason))
        return false;
    PatchBinding binding;
    if (!ParsePatchComment(signature.trustedComment, binding, reason))
        return false;
    if (binding.version != expectedVersion) {
        reason = "signed for version " + binding.version + ", announced " + expectedVersion;
        return false;
    }
    // An exact comparison: the signed MD5 is lower-case by now, so expectedFromMd5 must be too.
    if (binding.fromMd5 != expectedFromMd5) {
        reason = "signed for the game " + binding.fromMd5 + ", installed " + expectedFromMd5;
        return false;
    }
    // Set only once both comparisons have passed, so a refusal leaves the caller's checked as it
    // was.
    checked.signature = signature;
    checked.binding = binding;
    return true;
}

struct PatchDigester::Context {
    EVP_MD_CTX* md = nullptr;
};

PatchDigester::PatchDigester() : m_context(new Context)
{
    m_context->md = EVP_MD_CTX_new();
    // A constructor has no result to return, so a failed setup is kept in m_failed and makes each
    // later Update and Finish return false.
    m_failed = !m_context->md || EVP_DigestInit_ex(m_context->md, EVP_blake2b512(), nullptr) != 1;
}

PatchDigester::~PatchDigester()
{
    EVP_MD_CTX_free(m_context->md);
    delete m_context;
}

bool PatchDigester::Update(const void* bytes, std::size_t length)
{
    if (!m_failed && EVP_DigestUpdate(m_context->md, bytes, length) != 1)
        m_failed = true;
    return !m_failed;
}

bool PatchDigester::Finish(PatchDigest& digest)
{
    unsigned int length = 0;
    if (m_failed || EVP_DigestFinal_ex(m_context->md, digest.data(), &length) != 1 || length != digest.size())
        m_failed = true;
    return !m_failed;
}

bool VerifyPatchDigest(const CheckedSignature& checked, const PatchDigest& digest, std::int64_t size,
                       std::string& reason)
{
    if (checked.binding.size >= 0 && checked.binding.size != size) {
        reason = "signed for " + std::to_string(checked.binding.size) + " bytes, received " + std::to_string(size);
        return false;
    }
    if (!VerifyMinisignDigest(checked.signature, digest, reason)) {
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
    // The last read comes up short and sets the fail bit, yet gcount still tells how many bytes
    // arrived: 65546 bytes come as 65536 and then 10. Update's result can be ignored because a
    // failure sticks until Finish.
    while (patch) {
        patch.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = patch.gcount();
        digester.Update(buffer.data(), static_cast<std::size_t>(got));
        size += got;
    }
    PatchDigest digest{};
    // bad() rather than fail(), which is also true after a normal end of the stream.
    if (patch.bad() || !digester.Finish(digest)) {
        reason = "cannot read the patch";
        return false;
    }
    return VerifyPatchDigest(checked, digest, size, reason);
}

std::string SignatureAddressFor(const std::string& patchAddress)
{
    // "p.zip?k=1" becomes "p.zip.minisig?k=1"; the cut is at whichever of ? and # comes first.
    const std::size_t end = patchAddress.find_first_of("?#");
    if (end == std::string::npos)
        return patchAddress + ".minisig";
    return patchAddress.substr(0, end) + ".minisig" + patchAddress.substr(end);
}
