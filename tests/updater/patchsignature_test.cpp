// Patch signatures: minisign's own files, made by the real program, checked
// the way the updater checks them (the signature file first, then the digest
// of the bytes received).

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "common/patchsignature.h"
#include "tests/support/tempfolder.h"
#include "tests/updater/minisignkit.h"
#include "tests/updater/updatertestsupport.h"

namespace {

// The default comment and Verify both use this value, so they agree unless a case changes one
// side. It has the form of an MD5 in lower-case hex; upper case is refused, as the PatchComment
// test shows.
const std::string kFrom = std::string(32, 'a');

// Makes two key pairs but puts only "maker" into m_makerKeys, so a signature by "other" is well
// formed and still refused by default.
class PatchSignatureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_kit.MakeKey("maker")) << m_kit.LastError();
        ASSERT_TRUE(m_kit.MakeKey("other")) << m_kit.LastError();
        // minisign signs the file on disk, while Verify takes its bytes from memory. A test can
        // therefore alter the received bytes without touching what was signed.
        WriteFileBytes(PatchPath(), m_patch);
        std::string reason;
        ASSERT_TRUE(ParsePublicKeys(m_kit.PublicKeyText("maker"), m_makerKeys, reason)) << reason;
    }

    std::string PatchPath() const { return m_folder.Utf8("patch.exe"); }
    // Calls overwrite the same signature file, but the text is returned, so a signature obtained
    // earlier stays usable.
    std::string Sign(const std::string& key, const std::string& comment, bool legacy = false)
    {
        return m_kit.Sign(key, PatchPath(), comment, m_folder.Utf8("patch.exe.minisig"), legacy);
    }
    std::string Comment(const std::string& version = "1.1", const std::string& from = kFrom) const
    {
        return "veltra-patch version=" + version + " from=" + from;
    }
    // The expected version and game digest are fixed at "1.1" and kFrom; cases vary the signature,
    // the bytes or the keys against them.
    bool Verify(const std::string& signature, const std::string& bytes, std::string& reason,
                const std::vector<MinisignPublicKey>* keys = nullptr)
    {
        std::istringstream patch(bytes);
        return VerifyPatchStream(patch, signature, keys ? *keys : m_makerKeys, "1.1", kFrom, reason);
    }

    // Must be declared before m_kit, whose initializer asks it for the key folder.
    test_support::TempFolder m_folder{"veltra-signature"};
    MinisignKit m_kit{m_folder.Utf8("keys")};
    // 100003 bytes long, the size that a correct size field has to give.
    std::string m_patch = std::string(100000, 'p') + "end";
    std::vector<MinisignPublicKey> m_makerKeys;
};

TEST_F(PatchSignatureTest, SignedPatchVerifies)
{
    std::string reason;
    EXPECT_TRUE(Verify(Sign("maker", Comment()), m_patch, reason)) << reason;
    // The size, when the comment gives it, must be the one received.
    const std::string sized = Sign("maker", Comment() + " size=" + std::to_string(m_patch.size()));
    EXPECT_TRUE(Verify(sized, m_patch, reason)) << reason;
}

// Every way a signature or a patch can be wrong, each refused with its reason.
TEST_F(PatchSignatureTest, RefusalsAndTheirReasons)
{
    const std::string good = Sign("maker", Comment());
    ASSERT_FALSE(good.empty()) << m_kit.LastError();
    std::string tamperedComment = good;
    // The new text is as long as the 11 characters it replaces, so the file keeps its layout and
    // only the signed comment differs.
    tamperedComment.replace(tamperedComment.find("version=1.1"), 11, "version=1.2");
    std::string tamperedPatch = m_patch;
    // Flips the lowest bit, turning a 'p' into a 'q'. The length stays the same, so a size check
    // could not notice it.
    tamperedPatch[5000] ^= 1;
    struct Case {
        const char* title;
        // A function, so that signing happens inside the loop under the case's trace and not while
        // the table is being built.
        std::function<std::string()> signature;
        std::string patch;
        const char* reason;
    };
    // Cases that reuse good change something outside the signing, while the others sign a comment
    // or form that is itself unacceptable. In the oversized case the added newlines alone fill the
    // limit, so the non-empty signature before them takes it over.
    const Case cases[] = {
        {"wrong key", [&] { return Sign("other", Comment()); }, m_patch, "which is not trusted"},
        {"tampered byte", [&] { return good; }, tamperedPatch, "signature does not verify"},
        {"one byte more", [&] { return good; }, m_patch + "x", "signature does not verify"},
        {"another file", [&] { return good; }, std::string("another patch"), "signature does not verify"},
        {"wrong version", [&] { return Sign("maker", Comment("1.2")); }, m_patch, "signed for version 1.2"},
        {"wrong from", [&] { return Sign("maker", Comment("1.1", std::string(32, 'b'))); }, m_patch,
         "signed for the game bbbb"},
        {"comment edited after signing", [&] { return tamperedComment; }, m_patch, "trusted comment's signature"},
        {"legacy whole-file form", [&] { return Sign("maker", Comment(), true); }, m_patch, "legacy signature"},
        {"other comment", [&] { return Sign("maker", "timestamp:1 file:patch.exe"); }, m_patch,
         "trusted comment is not"},
        {"size differs", [&] { return Sign("maker", Comment() + " size=7"); }, m_patch, "signed for 7 bytes"},
        {"garbage", [] { return std::string("untrusted comment: x\nnot base64\n"); }, m_patch,
         "not a minisign signature file"},
        {"empty", [] { return std::string(); }, m_patch, "not a minisign signature file"},
        {"oversized", [&] { return good + std::string(kMaxSignatureFileBytes, '\n'); }, m_patch,
         "larger than 4096 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string signature = c.signature();
        std::string reason;
        EXPECT_FALSE(Verify(signature, c.patch, reason));
        // The reason matters as much as the refusal: if minisign failed, Sign would return "" and
        // be refused too, but as "not a minisign signature file".
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
}

// A maker rotates keys by shipping the new key beside the old one: patches
// signed by either verify.
TEST_F(PatchSignatureTest, KeyFileWithTwoKeysAcceptsBoth)
{
    // The added newline keeps the two key texts on separate lines.
    const std::string both = m_kit.PublicKeyText("maker") + "\n" + m_kit.PublicKeyText("other");
    std::vector<MinisignPublicKey> keys;
    std::string reason;
    ASSERT_TRUE(ParsePublicKeys(both, keys, reason)) << reason;
    EXPECT_EQ(keys.size(), 2u);
    for (const char* key : {"maker", "other"}) {
        SCOPED_TRACE(key);
        // Passing both keys replaces the default list, under which the signature by "other" would
        // be refused.
        EXPECT_TRUE(Verify(Sign(key, Comment()), m_patch, reason, &keys)) << reason;
    }
}

TEST(PublicKeyFile, RefusesAnythingButKeys)
{
    // A fixed key, so these cases run without minisign. The refused variants below change one
    // character of the key line, shorten it by two, or leave out the comment or the key.
    const std::string key =
        "untrusted comment: minisign public key AA952A2458446327\n"
        "RWQnY0RYJCqVqtdMegNrGL33EgMFrxg70M97Tp3LxZrBppw5IyvDJzRN\n";
    // Blank lines around keys are accepted, and the same key given twice counts as two. A good key
    // does not save a file that ends in a lone comment.
    const struct {
        std::string text;
        std::size_t keys; // 0: refused
    } cases[] = {
        {key, 1},
        {key + "\r\n", 1},
        {key + "\n" + key, 2},
        {"", 0},
        {"\n\n", 0},
        {"RWQnY0RYJCqVqtdMegNrGL33EgMFrxg70M97Tp3LxZrBppw5IyvDJzRN\n", 0},
        {key + "untrusted comment: only a comment\n", 0},
        // A signature's line is no key.
        {"untrusted comment: x\nRUQnY0RYJCqVqtdMegNrGL33EgMFrxg70M97Tp3LxZrBppw5IyvDJzRN\n", 0},
        {"untrusted comment: x\nRWQnY0RYJCqVqtdMegNrGL33EgMFrxg70M97Tp3LxZrBppw5IyvDJz\n", 0},
    };
    for (const auto& c : cases) {
        std::vector<MinisignPublicKey> keys;
        std::string reason;
        EXPECT_EQ(ParsePublicKeys(c.text, keys, reason), c.keys > 0) << c.text;
        // For a refused file this also demands an empty list, so the valid first key of a bad file
        // must not be left behind.
        EXPECT_EQ(keys.size(), c.keys) << c.text;
    }
}

TEST(PatchComment, ReadsVersionFromAndSize)
{
    const std::string md5(32, 'c');
    PatchBinding binding;
    std::string reason;
    ASSERT_TRUE(ParsePatchComment("veltra-patch version=2.0b from=" + md5 + " size=123", binding, reason));
    EXPECT_EQ(binding.version, "2.0b");
    EXPECT_EQ(binding.fromMd5, md5);
    EXPECT_EQ(binding.size, 123);
    // Formatting what was parsed must give back the same text, size included.
    EXPECT_EQ(FormatPatchComment(binding), "veltra-patch version=2.0b from=" + md5 + " size=123");
    ASSERT_TRUE(ParsePatchComment("veltra-patch version=2.0 from=" + md5, binding, reason));
    // binding still held 123 from the first parse, so this also shows that a missing size is reset
    // to -1. A written "size=-1" is refused below and cannot pass for a missing one.
    EXPECT_EQ(binding.size, -1);
    // The form is strict: fields in fixed order, none empty or unknown, no trailing space, and a
    // digest of 32 lower-case hex digits.
    for (const std::string& bad : std::vector<std::string>{"veltra-patch version= from=" + md5, "veltra-patch version=1 from=ABC",
                                  "veltra-patch version=1 from=" + std::string(32, 'C'),
                                  "veltra-patch from=" + md5 + " version=1", "veltra-patch version=1 from=" + md5 + " ",
                                  "veltra-patch version=1 from=" + md5 + " size=-1",
                                  "veltra-patch version=1 from=" + md5 + " size=1 extra=2",
                                  "other version=1 from=" + md5})
        EXPECT_FALSE(ParsePatchComment(bad, binding, reason)) << bad;
}

// The suffix belongs to the path, so a query such as "?token=1&x=2" or a fragment stays whole
// behind it. A path of just "/" still gets the suffix, giving "/.minisig".
TEST(SignatureAddress, AppendsToThePathBeforeTheQuery)
{
    EXPECT_EQ(SignatureAddressFor("http://h/p/patch.exe"), "http://h/p/patch.exe.minisig");
    EXPECT_EQ(SignatureAddressFor("https://h/patch.exe?token=1&x=2"), "https://h/patch.exe.minisig?token=1&x=2");
    EXPECT_EQ(SignatureAddressFor("http://h/patch.exe#part"), "http://h/patch.exe.minisig#part");
    EXPECT_EQ(SignatureAddressFor("http://h/"), "http://h/.minisig");
}

} // namespace
