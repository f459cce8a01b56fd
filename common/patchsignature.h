#pragma once
// Signed patches: minisign signatures of the prehashed form ("ED": Ed25519
// over the file's BLAKE2b-512 digest), checked with OpenSSL. Makers sign
// with the standard minisign program; the trusted comment binds the patch to
// the version it installs and the game it applies to:
//
//   veltra-patch version=<new version> from=<MD5 of game.exe>[ size=<bytes>]
//
// A check runs in two halves so that a hostile patch is refused before any
// of it is downloaded: CheckPatchSignature (the signature file alone: a
// trusted key, the global signature over the trusted comment, the binding),
// then VerifyPatchDigest with the BLAKE2b-512 digest of the bytes received.
// Keys come from the installation's "update-keys.pub": one or more minisign
// public keys in their two-line form, so that a maker can ship a new key
// beside the old one. The minisign files themselves: common/minisign.h.
//
// Free of the GUI toolkit: the service and veltractl check patches too.

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "common/minisign.h"

// The trusted keys' file in the installation's "Doc" folder.
extern const char* const kUpdateKeysFileName; // "update-keys.pub"

// What a trusted comment binds. Its parser takes only comments that begin
// with "veltra-patch".
struct PatchBinding {
    std::string version;
    std::string fromMd5;
    std::int64_t size = -1; // -1: not given
};
bool ParsePatchComment(const std::string& comment, PatchBinding& binding, std::string& reason);
std::string FormatPatchComment(const PatchBinding& binding);

// A signature that passed CheckPatchSignature: what is left to check against
// the file's digest.
struct CheckedSignature {
    MinisignCheck signature;
    PatchBinding binding;
};

// Checks a signature file before the patch is fetched: its form (prehashed
// only; the legacy whole-file form is refused), a key of `keys` by its id,
// the global signature over the trusted comment, and that the comment names
// expectedVersion and expectedFromMd5. False with the reason otherwise.
bool CheckPatchSignature(const std::string& signatureText, const std::vector<MinisignPublicKey>& keys,
                         const std::string& expectedVersion, const std::string& expectedFromMd5,
                         CheckedSignature& checked, std::string& reason);

// The BLAKE2b-512 digest a prehashed signature covers.
using PatchDigest = Blake2bDigest;

class PatchDigester {
public:
    PatchDigester();
    ~PatchDigester();
    PatchDigester(const PatchDigester&) = delete;
    PatchDigester& operator=(const PatchDigester&) = delete;

    bool Update(const void* bytes, std::size_t length);
    bool Finish(PatchDigest& digest);

private:
    struct Context;
    Context* m_context;
    bool m_failed = false;
};

// The second half: the digest of exactly the bytes received (and their
// count, when the comment gave a size).
bool VerifyPatchDigest(const CheckedSignature& checked, const PatchDigest& digest, std::int64_t size,
                       std::string& reason);

// Both halves over a whole file read from patch (veltractl, the service's
// publish-patch).
bool VerifyPatchStream(std::istream& patch, const std::string& signatureText,
                     const std::vector<MinisignPublicKey>& keys, const std::string& expectedVersion,
                     const std::string& expectedFromMd5, std::string& reason);

// The address of a patch's signature: ".minisig" appended to the path, before
// any query or fragment.
std::string SignatureAddressFor(const std::string& patchAddress);
