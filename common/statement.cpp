/*
 * Signs replies for the service and checks them for the programs. SignReplyDocument packs reply,
 * request and time into one byte string, signs it and appends it, with signature, key and
 * certificate, to the reply's own fields. ReadSignedParts goes the other way: the certificate
 * vouches for the key, the key for the signature, and only then is the statement opened.
 * VerifyStatementReply adds what depends on the caller: the clock, the request and the fields
 * outside the statement.
 */
#include "common/statement.h"

#include <exception>

#include <msgpack.hpp>

#include "common/servicedocument.h"

const char* const kStatementField = "statement";
const char* const kStatementSignatureField = "statement_sig";
const char* const kStatementKeyField = "statement_key";
const char* const kStatementCertificateField = "statement_certificate";
const char* const kStatementContext = "veltra-statement\n";

namespace {

std::string SignedMessage(const std::string& statement)
{
    // Sign and ReadSignedParts both build the message here, so the two sides agree on its bytes.
    // The prefix keeps a statement's signature from fitting bytes signed for another purpose.
    return kStatementContext + statement;
}

// The parts of a signed reply that ReadStatementReply checks.
struct SignedParts {
    ReplyDocument outer;
    ReplyDocument statement;
    ReplyDocument reply;
};

// Fills verified step by step, so after a false return it may already hold the key or the request;
// use it only on true.
bool ReadSignedParts(const void* bytes, std::size_t length, const std::vector<MinisignPublicKey>& trusted,
                     SignedParts& parts, VerifiedStatement& verified, std::string& reason)
{
    if (!parts.outer.Load(bytes, length)) {
        reason = "the reply is not one document";
        return false;
    }
    std::string statement;
    std::string signature;
    std::string keyText;
    std::string certificate;
    if (parts.outer.ReadBytes(kStatementField, statement) != FieldStatus::Read) {
        reason = "the reply carries no statement";
        return false;
    }
    // VerifyEd25519 gets a bare pointer to the signature, so its length, 64 bytes for Ed25519, has
    // to be tested here.
    if (parts.outer.ReadBytes(kStatementSignatureField, signature) != FieldStatus::Read || signature.size() != 64 ||
        parts.outer.ReadBytes(kStatementKeyField, keyText) != FieldStatus::Read ||
        parts.outer.ReadBytes(kStatementCertificateField, certificate) != FieldStatus::Read) {
        reason = "the statement comes without its signature, key or certificate";
        return false;
    }
    // The key arrives in the reply itself, so it counts for nothing until a trusted key's
    // certificate vouches for it.
    if (!CheckStatementCertificate(keyText, certificate, trusted, verified.key, reason))
        return false;
    const std::string message = SignedMessage(statement);
    if (!VerifyEd25519(verified.key.key.key, reinterpret_cast<const unsigned char*>(signature.data()),
                       message.data(), message.size())) {
        reason = "the statement's signature does not verify";
        return false;
    }
    // Comes after the signature check, so request, time and reply are taken from signed bytes
    // only.
    if (!parts.statement.Load(statement.data(), statement.size()) ||
        parts.statement.ReadBytes("request", verified.request) != FieldStatus::Read ||
        parts.statement.ReadInt64("time", verified.time) != FieldStatus::Read ||
        parts.statement.ReadMap("reply", parts.reply) != FieldStatus::Read) {
        reason = "the signed statement is not a map of \"reply\", \"request\" and \"time\"";
        return false;
    }
    verified.reply = parts.reply.Pack();
    return true;
}

} // namespace

std::string PackStatement(const std::string& request, const std::string& packedReply, std::int64_t time)
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    packer.pack_map(3);
    packer.pack(std::string("reply"));
    // The reply is already packed and goes in raw as the value of "reply". It must be exactly one
    // object, or the map's count of three no longer fits; SignReplyDocument tests that first.
    buffer.write(packedReply.data(), packedReply.size());
    packer.pack(std::string("request"));
    packer.pack(request);
    packer.pack(std::string("time"));
    packer.pack(time);
    return std::string(buffer.data(), buffer.size());
}

bool StatementSigner::Load(const std::string& secretKeyText, const std::string& certificateText,
                           std::string& reason)
{
    if (!ParseSecretKey(secretKeyText, m_secret, reason))
        return false;
    // The service has no maker key to check the certificate with; it checks
    // that the certificate is one for this key (the programs check the rest).
    if (!ReadCertificateComment(certificateText, m_certified.binding, m_certified.makerKeyId, reason))
        return false;
    if (m_certified.binding.keyId != KeyIdText(m_secret.keyId)) {
        reason = "the certificate names key " + m_certified.binding.keyId + ", the statement key is " +
                 KeyIdText(m_secret.keyId);
        return false;
    }
    if (!m_signingKey.Load(m_secret)) {
        reason = "OpenSSL cannot use the statement key";
        return false;
    }
    // The public half is taken from the secret key, so the key text sent along belongs to the key
    // that signs.
    m_certified.key = m_secret.Public();
    m_publicKeyText = FormatPublicKey(m_certified.key);
    m_certificateText = certificateText;
    return true;
}

bool StatementSigner::Sign(const std::string& statement, Ed25519Signature& signature) const
{
    const std::string message = SignedMessage(statement);
    return m_signingKey.Sign(message.data(), message.size(), signature);
}

std::string SignReplyDocument(const std::string& packedReply, const StatementSigner& signer,
                              const std::string& request, std::int64_t time)
{
    msgpack::object_handle reply;
    std::size_t used = 0;
    try {
        reply = msgpack::unpack(packedReply.data(), packedReply.size(), used);
    } catch (const std::exception&) {
        return std::string();
    }
    if (used != packedReply.size()) // one map and nothing after it, or the statement would not parse
        return std::string();
    const std::string statement = PackStatement(request, packedReply, time);
    Ed25519Signature signature{};
    // The type is tested first: via is a union, and via.map may be read only for a map. A reply of
    // another type is not signed at all.
    if (reply.get().type != msgpack::type::MAP || !signer.Sign(statement, signature))
        return std::string();
    const msgpack::object_map& fields = reply.get().via.map;
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    // A MessagePack map states its count up front: a reply of 3 fields goes out as a map of 7.
    packer.pack_map(fields.size + 4);
    for (std::uint32_t i = 0; i < fields.size; ++i)
        packer.pack(fields.ptr[i].key).pack(fields.ptr[i].val);
    packer.pack(std::string(kStatementField)).pack(statement);
    packer.pack(std::string(kStatementSignatureField)).pack(std::string(signature.begin(), signature.end()));
    packer.pack(std::string(kStatementKeyField)).pack(signer.PublicKeyText());
    packer.pack(std::string(kStatementCertificateField)).pack(signer.CertificateText());
    return std::string(buffer.data(), buffer.size());
}

bool ReadStatementReply(const void* bytes, std::size_t length, const std::vector<MinisignPublicKey>& trusted,
                        VerifiedStatement& verified, std::string& reason)
{
    SignedParts parts;
    return ReadSignedParts(bytes, length, trusted, parts, verified, reason);
}

bool VerifyStatementReply(const void* bytes, std::size_t length, const std::vector<MinisignPublicKey>& trusted,
                          const std::string& request, std::int64_t now, VerifiedStatement& verified,
                          std::string& reason)
{
    SignedParts parts;
    if (!ReadSignedParts(bytes, length, trusted, parts, verified, reason) ||
        !CheckCertifiedKeyTime(verified.key, now, reason))
        return false;
    // A good signature shows only that the key signed some answer; this ties it to the request the
    // caller sent.
    if (verified.request != request) {
        reason = "the statement answers another request: " + verified.request;
        return false;
    }
    // The four statement fields exist only in the outer map and would make every comparison fail,
    // so they are left out. Any other field changed, added or dropped outside the statement
    // refuses the whole reply.
    if (!parts.outer.SameFieldsAs(parts.reply, {kStatementField, kStatementSignatureField, kStatementKeyField,
                                                kStatementCertificateField})) {
        reason = "the reply's fields differ from the signed ones";
        return false;
    }
    return true;
}
