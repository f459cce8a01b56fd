#pragma once
// minisign's files, read and made with OpenSSL: public keys (one or more in
// a key list), unencrypted secret keys ("minisign -G -W"), and signatures of
// the prehashed form ("ED": Ed25519 over the BLAKE2b-512 digest of the
// signed bytes, minisign's default; the legacy whole-file form is refused).
//
// A signature's trusted comment says what the signature is for. Each purpose
// has its own parser (the patch binding in common/patchsignature.h, the
// statement key's certificate in common/statementkey.h), and each parser
// insists on its own first word, so a signature made for one purpose is
// refused for every other.
//
// Free of the GUI toolkit: the service and veltractl use it too.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The largest signature file accepted (a minisign signature is about 300
// bytes; the comments are one line each).
constexpr std::size_t kMaxSignatureFileBytes = 4096;

using MinisignKeyId = std::array<unsigned char, 8>;
using Blake2bDigest = std::array<unsigned char, 64>;
using Ed25519Signature = std::array<unsigned char, 64>;

struct MinisignPublicKey {
    MinisignKeyId keyId{};
    std::array<unsigned char, 32> key{};
};

// The keys of a public key file (each key as "untrusted comment: ..." and its
// base64 line; blank lines between keys are fine). False with the reason
// when the text holds no key or anything that is not one.
bool ParsePublicKeys(const std::string& text, std::vector<MinisignPublicKey>& keys, std::string& reason);
// The two-line public key file of key, as "minisign -G" writes it.
std::string FormatPublicKey(const MinisignPublicKey& key);

// The key id as minisign shows it: the little-endian 64-bit number in
// upper-case hexadecimal, without leading zeros (also in the first line of
// the public key files it writes).
std::string KeyIdText(const MinisignKeyId& id);

// A signature file that passed CheckMinisignSignature: the key that made it,
// its signature over the digest, and its verified trusted comment.
struct MinisignCheck {
    MinisignPublicKey key;
    Ed25519Signature signature{};
    std::string trustedComment;
};

// The signature file alone: its form, a key of `keys` by its id, and the
// global signature over the trusted comment. What the comment says is the
// purpose parser's business. False with the reason otherwise.
bool CheckMinisignSignature(const std::string& signatureText, const std::vector<MinisignPublicKey>& keys,
                            MinisignCheck& checked, std::string& reason);
// The key id and the trusted comment of a signature file, checking nothing
// but its form: for a program that shows its own files.
bool ReadMinisignSignature(const std::string& signatureText, MinisignKeyId& keyId, std::string& trustedComment,
                           std::string& reason);
// The second half: the signature over the BLAKE2b-512 digest of the bytes.
bool VerifyMinisignDigest(const MinisignCheck& checked, const Blake2bDigest& digest, std::string& reason);
// Both halves over bytes in memory (a key file, a small document).
bool VerifyMinisignBytes(const std::string& signatureText, const std::vector<MinisignPublicKey>& keys,
                         const std::string& bytes, MinisignCheck& checked, std::string& reason);

bool Blake2b512(const void* bytes, std::size_t length, Blake2bDigest& digest);
bool VerifyEd25519(const std::array<unsigned char, 32>& publicKey, const unsigned char* signature,
                   const void* message, std::size_t length);

// An unencrypted minisign secret key: the Ed25519 private key bytes and the public key
// that belongs to it.
struct MinisignSecretKey {
    MinisignKeyId keyId{};
    std::array<unsigned char, 32> privateBytes{};
    std::array<unsigned char, 32> publicKey{};
    MinisignPublicKey Public() const { return MinisignPublicKey{keyId, publicKey}; }
};
// False with the reason for anything else, a password-protected key among
// them (the programs that read one run unattended).
bool ParseSecretKey(const std::string& text, MinisignSecretKey& key, std::string& reason);

bool SignEd25519(const MinisignSecretKey& key, const void* message, std::size_t length, Ed25519Signature& signature);

// A secret key made ready once for many signatures: making the key from its
// private bytes costs as much as a signature. Threads may share one.
class Ed25519SigningKey {
public:
    bool Load(const MinisignSecretKey& key);
    bool Sign(const void* message, std::size_t length, Ed25519Signature& signature) const;

private:
    std::shared_ptr<void> m_key; // the EVP_PKEY
};
// A prehashed signature file over bytes, as "minisign -S -t COMMENT" makes it.
bool SignMinisign(const MinisignSecretKey& key, const std::string& bytes, const std::string& trustedComment,
                  std::string& signatureText);
