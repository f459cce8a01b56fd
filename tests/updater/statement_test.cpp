// Signed answers and the certificate of the key that signs them: keys and
// certificates made by the real minisign program, answers signed the way the
// reference service signs them, checked the way the programs check them.

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <msgpack.hpp>

#include "common/patchsignature.h"
#include "common/statement.h"
#include "tests/support/tempfolder.h"
#include "tests/updater/minisignkit.h"
#include "tests/updater/updatertestsupport.h"

namespace {

// Signs packed replies, spoils the resulting answers in different ways and checks that the refusal
// names the right cause. The fixture trusts only the key "maker" and loads a signer whose own key
// "maker" has certified. Tests sign a reply for kRequest at a time near kNow, then hand the bytes,
// the trusted keys, the request and the time to the check. Request and time are arguments, so
// replay and expiry are tested by changing a value, not by waiting. The last two tests need no
// fixture and cover the certificate's comment text and the reading of secret keys.
const std::string kRequest = "/products/12/patches/next.mpac?md5=" + std::string(32, 'a') + "&nonce=" +
                             std::string(32, '1');
// 2027-01-04 12:00 UTC.
constexpr std::int64_t kNow = 1799064000;

// The packed document with the named fields' values replaced, each keeping
// its type (text or bytes): key texts differ in length from key to key, so
// they cannot be swapped in place.
std::string WithFieldsReplaced(const std::string& packed, const std::map<std::string, std::string>& values)
{
    // The handle owns the memory that fields points into, so it must outlive the loop. The input
    // has to be a packed map with text keys, as via.map is read without a look at the type.
    const msgpack::object_handle outer = msgpack::unpack(packed.data(), packed.size());
    const msgpack::object_map& fields = outer.get().via.map;
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    // The count can be copied because fields are replaced in their old order, never added or
    // dropped. A name in values that the document lacks has no effect.
    packer.pack_map(fields.size);
    for (std::uint32_t i = 0; i < fields.size; ++i) {
        const msgpack::object_kv& field = fields.ptr[i];
        const auto replaced = values.find(field.key.as<std::string>());
        packer.pack(field.key);
        if (replaced == values.end()) {
            packer.pack(field.val);
        } else if (field.val.type == msgpack::type::BIN) {
            // Bytes need a header of their own: pack() on a std::string writes the text type, and
            // the field would come back with another type than it had.
            packer.pack_bin(static_cast<std::uint32_t>(replaced->second.size()));
            packer.pack_bin_body(replaced->second.data(), static_cast<std::uint32_t>(replaced->second.size()));
        } else {
            packer.pack(replaced->second);
        }
    }
    return std::string(buffer.data(), buffer.size());
}

// Packs an unsigned reply. The md5 decides whether it offers a patch: with one, version "1.1" and
// an address go along; without one, all three texts are empty, as in PackedReply(0).
std::string PackedReply(int returnCode, const std::string& md5 = std::string())
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    // Must equal the number of key and value pairs below: with a wrong count the bytes no longer
    // form exactly one map.
    packer.pack_map(4);
    packer.pack(std::string("return_code")).pack(returnCode);
    packer.pack(std::string("md5")).pack(md5);
    packer.pack(std::string("version")).pack(std::string(md5.empty() ? "" : "1.1"));
    packer.pack(std::string("url")).pack(std::string(md5.empty() ? "" : "http://h/p.exe"));
    return std::string(buffer.data(), buffer.size());
}

// Holds one trusted maker and one certified signer. An answer signed by m_signer therefore passes
// Verify until a test changes the answer, the request or the time.
class StatementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // "other" is a real key too, but it never enters m_trusted, so what it certifies is well
        // formed and still refused.
        for (const char* name : {"maker", "other"})
            ASSERT_TRUE(m_kit.MakeKey(name)) << m_kit.LastError();
        std::string reason;
        ASSERT_TRUE(ParsePublicKeys(m_kit.PublicKeyText("maker"), m_trusted, reason)) << reason;
        ASSERT_TRUE(m_signer.Load(m_kit.SecretKeyText("online"), Certificate("maker", "online"), reason)) << reason;
    }

    // Uses EXPECT since ASSERT cannot stand in a function that returns a value. After a failure
    // the empty text goes on to the caller, whose own ASSERT on Load then has to stop the test.
    std::string Certificate(const std::string& maker, const std::string& online, const std::string& expires = "2027-02-01")
    {
        const std::string text = m_kit.Certify(maker, online, expires);
        EXPECT_FALSE(text.empty()) << m_kit.LastError();
        return text;
    }
    // Drops the verified contents: callers want only the verdict and the reason. The defaults are
    // the genuine request and time, so a case states just what it changes.
    bool Verify(const std::string& reply, std::string& reason, std::int64_t now = kNow,
                const std::string& request = kRequest)
    {
        VerifiedStatement verified;
        return VerifyStatementReply(reply.data(), reply.size(), m_trusted, request, now, verified, reason);
    }

    // Declared before m_kit, whose initializer takes a path from it. Members are destroyed in
    // reverse, so the folder also outlives the kit.
    test_support::TempFolder m_folder{"veltra-statement"};
    MinisignKit m_kit{m_folder.Utf8("keys")};
    std::vector<MinisignPublicKey> m_trusted;
    StatementSigner m_signer;
};

TEST_F(StatementTest, GenuineAnswerVerifiesAndTheProgramReadsTheSignedReply)
{
    const std::string reply = PackedReply(1, std::string(32, 'b'));
    // Signed five seconds before the check, so the time read back below can only come from the
    // statement and not from the checker's clock.
    const std::string answer = SignReplyDocument(reply, m_signer, kRequest, kNow - 5);
    VerifiedStatement verified;
    std::string reason;
    ASSERT_TRUE(VerifyStatementReply(answer.data(), answer.size(), m_trusted, kRequest, kNow, verified, reason))
        << reason;
    EXPECT_EQ(verified.request, kRequest);
    EXPECT_EQ(verified.time, kNow - 5);
    // Compares whole bytes, not fields: the verified reply must be exactly what was signed,
    // without repacking.
    EXPECT_EQ(std::string(verified.reply.begin(), verified.reply.end()), reply);
    EXPECT_EQ(verified.key.binding.keyId, KeyIdText(m_signer.Certified().key.keyId));
    EXPECT_EQ(FormatCalendarDay(verified.key.binding.expiryDay), "2027-02-01");
    // From 4 January to 1 February: 27 days are left in January, and one more leads to the expiry
    // day.
    EXPECT_EQ(DaysLeft(verified.key.binding, kNow), 28);

    // A field this program does not know is signed and read like the others.
    const std::string extended = EditedDocument(reply, "rollout_percent", 25);
    const std::string extendedAnswer = SignReplyDocument(extended, m_signer, kRequest, kNow);
    ASSERT_TRUE(VerifyStatementReply(extendedAnswer.data(), extendedAnswer.size(), m_trusted, kRequest, kNow,
                                     verified, reason))
        << reason;
    EXPECT_EQ(std::string(verified.reply.begin(), verified.reply.end()), extended);
    // Trailing bytes after the reply map are no reply to sign.
    EXPECT_TRUE(SignReplyDocument(reply + "x", m_signer, kRequest, kNow).empty());
}

// A forger on the path, a replay, a key nobody certified, an expired one,
// fields that differ from the signed ones: each refused with its reason.
TEST_F(StatementTest, ForgedReplayedAndAlteredAnswersAreRefused)
{
    const std::string current = SignReplyDocument(PackedReply(0), m_signer, kRequest, kNow);
    StatementSigner uncertified;
    StatementSigner expired;
    StatementSigner rogue;
    std::string reason;
    // Load accepts a certificate from an untrusted maker, so the refusal has to come from the
    // check of the answer.
    ASSERT_TRUE(uncertified.Load(m_kit.SecretKeyText("stray"), Certificate("other", "stray"), reason)) << reason;
    // Expires on the very day of kNow. The expiry day itself no longer counts: noon on 4 January
    // is refused, noon on 3 January passes.
    ASSERT_TRUE(expired.Load(m_kit.SecretKeyText("old"), Certificate("maker", "old", "2027-01-04"), reason));
    // Signed by one key, sent with the key and certificate of another.
    ASSERT_TRUE(rogue.Load(m_kit.SecretKeyText("rogue"), Certificate("maker", "rogue"), reason)) << reason;
    // Key and certificate are replaced together, so they still fit each other and the certificate
    // holds. Only the signature over the statement is left to give the swap away.
    const std::string swapped =
        WithFieldsReplaced(SignReplyDocument(PackedReply(0), rogue, kRequest, kNow),
                           {{"statement_key", m_signer.PublicKeyText()},
                            {"statement_certificate", m_signer.CertificateText()}});
    std::string flipped = current;
    // The trusted comment follows the signature line in a minisign text, so 40 characters before
    // its words lies inside the certificate's base64 signature. Changing one bit keeps the length,
    // and the document still unpacks.
    flipped[flipped.find("veltra-statement-key") - 40] ^= 1;
    // Differs from kRequest only in the last digit of the nonce, so the replayed answer is genuine
    // in all but the request it belongs to.
    const std::string earlier = kRequest.substr(0, kRequest.size() - 1) + "2";
    // The checks after the loop pick the expired key as cases[3]; new rows belong behind it. The
    // last row is the byte 0xc1, which MessagePack never uses.
    const struct {
        const char* title;
        std::string reply;
        const char* reason;
    } cases[] = {
        {"no statement", PackedReply(0), "carries no statement"},
        {"statement of an earlier request", SignReplyDocument(PackedReply(0), m_signer, earlier, kNow - 60),
         "answers another request"},
        {"uncertified key", SignReplyDocument(PackedReply(0), uncertified, kRequest, kNow), "not trusted"},
        {"expired key", SignReplyDocument(PackedReply(0), expired, kRequest, kNow), "expired on 2027-01-04"},
        {"signed by another key than the one sent", swapped, "statement's signature does not verify"},
        {"certificate damaged", flipped, "certificate is refused"},
        {"outer result differs", EditedDocument(current, "return_code", 1, ""), "fields differ"},
        {"outer field added", EditedDocument(current, "pulled", 1, ""), "fields differ"},
        {"outer field dropped", EditedDocument(current, "", 0, "url"), "fields differ"},
        {"result given twice", EditedDocument(current, "return_code", 0, "", true), "fields differ"},
        {"signature dropped", EditedDocument(current, "", 0, kStatementSignatureField), "without its signature"},
        {"not a document", std::string("\xc1"), "not one document"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_FALSE(Verify(c.reply, reason));
        // Looks for a part of the reason, so a case that fails for some other cause does not pass
        // unnoticed.
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
    // A refusal for expiry names the machine's clock beside the expiry.
    EXPECT_FALSE(Verify(cases[3].reply, reason));
    EXPECT_NE(reason.find("the machine's clock says 2027-01-04 12:00:00 UTC"), std::string::npos) << reason;
    // The same answer, a day before the key ran out, counts.
    EXPECT_TRUE(Verify(cases[3].reply, reason, kNow - 86400)) << reason;
}

// A signature made for one purpose is refused for every other: a patch
// signature certifies no statement key, a statement key's certificate signs
// no patch.
TEST_F(StatementTest, SignaturesServeOnlyTheirOwnPurpose)
{
    const std::string from(32, 'a');
    const std::string patch = m_folder.Utf8("patch.exe");
    WriteFileBytes(patch, "stand-in patch");
    const std::string patchSignature =
        m_kit.Sign("maker", patch, "veltra-patch version=1.1 from=" + from, patch + ".minisig");
    std::string reason;
    CertifiedKey certified;
    // The patch signature over the key file bytes, as a certificate.
    const std::string keyFile = m_signer.PublicKeyText();
    // The file now holds the key's own bytes, so the next signature truly covers them and comes
    // from a trusted maker. Only the purpose in its trusted comment is wrong.
    WriteFileBytes(patch, keyFile);
    const std::string patchSignatureOverKey =
        m_kit.Sign("maker", patch, "veltra-patch version=1.1 from=" + from, patch + ".minisig");
    EXPECT_FALSE(CheckStatementCertificate(keyFile, patchSignatureOverKey, m_trusted, certified, reason));
    EXPECT_NE(reason.find("veltra-statement-key"), std::string::npos) << reason;
    // The certificate as a patch signature.
    CheckedSignature checked;
    // No patch bytes are handed over here: the trusted comment alone must be enough for the
    // refusal.
    EXPECT_FALSE(CheckPatchSignature(m_kit.Certify("maker", "online", "2027-02-01"), m_trusted, "1.1", from, checked,
                                     reason));
    EXPECT_NE(reason.find("veltra-patch"), std::string::npos) << reason;
    EXPECT_FALSE(patchSignature.empty());
}

TEST(StatementKeyComment, ReadsIdAndDayAndRefusesEverythingElse)
{
    // The id goes in with 16 digits and comes out with 15, so formatting does not give back the
    // text that was parsed. 2028 is a leap year, which makes 29 February a real day.
    StatementKeyBinding binding;
    std::string reason;
    ASSERT_TRUE(ParseStatementKeyComment("veltra-statement-key id=0123456789ABCDEF expires=2028-02-29", binding,
                                         reason));
    EXPECT_EQ(FormatCalendarDay(binding.expiryDay), "2028-02-29");
    EXPECT_EQ(FormatStatementKeyComment(binding), "veltra-statement-key id=123456789ABCDEF expires=2028-02-29");
    // minisign writes ids without their leading zeros.
    EXPECT_EQ(binding.keyId, "123456789ABCDEF");
    // In order: no leap year, month 13, a one-digit month, lower-case digits, an id of 18 digits,
    // no id, text after the day, fields swapped, another purpose, nothing at all. The long id
    // would shrink to 16 digits without its leading zeros and is refused all the same.
    for (const char* bad : {"veltra-statement-key id=0123456789ABCDEF expires=2027-02-29",
                            "veltra-statement-key id=0123456789ABCDEF expires=2027-13-01",
                            "veltra-statement-key id=0123456789ABCDEF expires=2027-1-01",
                            "veltra-statement-key id=0123456789abcdef expires=2027-01-01",
                            "veltra-statement-key id=00123456789ABCDEF0 expires=2027-01-01",
                            "veltra-statement-key id= expires=2027-01-01",
                            "veltra-statement-key id=0123456789ABCDEF expires=2027-01-01 more",
                            "veltra-statement-key expires=2027-01-01 id=0123456789ABCDEF",
                            "veltra-patch id=0123456789ABCDEF expires=2027-01-01", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseStatementKeyComment(bad, binding, reason));
    }
}

TEST(MinisignSecretKey, TakesUnencryptedKeysAndSignsAsMinisignChecks)
{
    test_support::TempFolder folder{"veltra-secret"};
    MinisignKit kit{folder.Utf8()};
    ASSERT_TRUE(kit.MakeKey("k")) << kit.LastError();
    MinisignSecretKey key;
    std::string reason;
    ASSERT_TRUE(ParseSecretKey(kit.SecretKeyText("k"), key, reason)) << reason;
    // The whole public key text, comment line included, must come out of the secret key as
    // minisign wrote it.
    EXPECT_EQ(FormatPublicKey(key.Public()), kit.PublicKeyText("k"));
    // What we sign, minisign's own key list check takes.
    std::string signature;
    ASSERT_TRUE(SignMinisign(key, "bytes", "a comment", signature));
    MinisignCheck checked;
    std::vector<MinisignPublicKey> keys{key.Public()};
    EXPECT_TRUE(VerifyMinisignBytes(signature, keys, "bytes", checked, reason)) << reason;
    EXPECT_EQ(checked.trustedComment, "a comment");
    EXPECT_FALSE(VerifyMinisignBytes(signature, keys, "other bytes", checked, reason));
    std::string damaged = kit.SecretKeyText("k");
    // Picks a character in the base64 line below the comment. Swapping it for A, or for B where it
    // is A already, always changes it and keeps the line decodable, so the refusal must come from
    // the key's contents.
    damaged[damaged.find('\n') + 120] = damaged[damaged.find('\n') + 120] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(ParseSecretKey(damaged, key, reason));
    EXPECT_FALSE(ParseSecretKey(kit.PublicKeyText("k"), key, reason));
}

} // namespace
