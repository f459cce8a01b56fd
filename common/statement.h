#pragma once
// Signed answers of the version check. A program that sends a nonce gets,
// beside the reply's own fields:
//
//   "statement"             the MessagePack map {"reply": every other field
//                           of the reply as sent, "request": the path and
//                           query as received, "time": seconds since 1970}
//   "statement_sig"         Ed25519 over "veltra-statement\n" + statement,
//                           by the online key
//   "statement_key"         the online key's public key file
//   "statement_certificate" a maker key's minisign signature over it
//                           (common/statementkey.h)
//
// The programs act only on the reply read from a statement that verifies
// and that answers their own request, and refuse a reply whose outer fields
// differ from it. Free of the GUI toolkit's windows.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/minisign.h"
#include "common/statementkey.h"

extern const char* const kStatementField;            // "statement"
extern const char* const kStatementSignatureField;   // "statement_sig"
extern const char* const kStatementKeyField;         // "statement_key"
extern const char* const kStatementCertificateField; // "statement_certificate"
// What the online key signs before the statement's bytes.
extern const char* const kStatementContext; // "veltra-statement\n"

// The statement map over a packed reply map.
std::string PackStatement(const std::string& request, const std::string& packedReply, std::int64_t time);

// The service's side: the online key, its public key file and certificate.
class StatementSigner {
public:
    // The secret key file ("minisign -G -W") and the certificate, which must
    // name this key; the public key file sent is the one "minisign -G" wrote
    // beside the secret key (FormatPublicKey). False with the reason.
    bool Load(const std::string& secretKeyText, const std::string& certificateText, std::string& reason);
    const CertifiedKey& Certified() const { return m_certified; }
    const std::string& PublicKeyText() const { return m_publicKeyText; }
    const std::string& CertificateText() const { return m_certificateText; }
    // The signature over kStatementContext + statement.
    bool Sign(const std::string& statement, Ed25519Signature& signature) const;

private:
    MinisignSecretKey m_secret;
    Ed25519SigningKey m_signingKey;
    CertifiedKey m_certified;
    std::string m_publicKeyText;
    std::string m_certificateText;
};

// A packed reply map with its statement over `request` at `time` added, as
// the service sends it; empty when the reply is not a map or the signature
// cannot be made. Every field of the reply is signed, whatever it holds.
std::string SignReplyDocument(const std::string& packedReply, const StatementSigner& signer,
                              const std::string& request, std::int64_t time);

// What a program learnt from a verified answer.
struct VerifiedStatement {
    std::string request;
    std::int64_t time = 0;
    std::vector<std::uint8_t> reply; // the signed reply map, packed on its own
    CertifiedKey key;
};

// The whole check of a reply to `request` (the path and query sent) against
// the installation's trusted keys at `now` (the machine's clock). False with
// the reason: no statement, a certificate or signature refused, an expired
// key, another request's statement, outer fields that differ.
bool VerifyStatementReply(const void* bytes, std::size_t length, const std::vector<MinisignPublicKey>& trusted,
                          const std::string& request, std::int64_t now, VerifiedStatement& verified,
                          std::string& reason);

// The same without the request, the clock and the outer fields: what
// veltractl shows of a statement it was given.
bool ReadStatementReply(const void* bytes, std::size_t length, const std::vector<MinisignPublicKey>& trusted,
                        VerifiedStatement& verified, std::string& reason);
