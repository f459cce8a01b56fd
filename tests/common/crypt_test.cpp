/*
 * Checks CryptPBKDF1 and DecryptPBKDF1 in two forms: raw bytes in a wxMemoryBuffer, and wxString
 * text whose ciphertext travels as upper-case hex. The buffer tests pin sizes, repeatability and
 * failure; the text tests then take the buffer form, through Encrypt and Hex, as their yardstick.
 * A last test derives the key by hand and lets the openssl program encrypt the same bytes, so the
 * expected result does not come from the functions under test. The fixture puts a recording log in
 * place for each test, so a failure can be judged by its log record as well as by its return
 * value. Many failure cases preset the output and expect to find it unchanged.
 */
#include "common/crypt.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "tests/support/recordinglog.h"
#include "tests/support/tempfolder.h"

namespace {

const std::string kPassphrase = "pass phrase";

// Appends by length, so zero bytes inside the string are kept and an empty string gives a buffer
// with no data.
wxMemoryBuffer BufferOf(const std::string& bytes)
{
    wxMemoryBuffer buffer;
    buffer.AppendData(bytes.data(), bytes.size());
    return buffer;
}

// Takes the length from the buffer and not from a terminator, because ciphertext may contain zero
// bytes.
std::string BytesOf(const wxMemoryBuffer& buffer)
{
    return std::string(static_cast<const char*>(buffer.GetData()), buffer.GetDataLen());
}

// Uses EXPECT and not ASSERT because a fatal assertion cannot sit in a function that returns a
// value. After a failure the caller goes on with whatever the buffer holds.
std::string Encrypt(const std::string& plain, const std::string& passphrase = kPassphrase)
{
    wxMemoryBuffer cipher;
    EXPECT_TRUE(CryptPBKDF1(BufferOf(plain), cipher, passphrase));
    return BytesOf(cipher);
}

std::string Hex(const std::string& bytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    // The unsigned type matters: a plain char from 0x80 up could be negative and would index
    // before the digit table. Byte 0x8f gives "8F", high half first.
    for (unsigned char byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0f];
    }
    return hex;
}

// Each test gets its own empty log. The log target is global to the program, so TearDown must put
// the previous one back before m_log is destroyed with the fixture.
class CryptTest : public ::testing::Test {
protected:
    void SetUp() override { m_previous = wxLog::SetActiveTarget(&m_log); }
    void TearDown() override { wxLog::SetActiveTarget(m_previous); }

    void ExpectOneRecord(const char* function, const char* message) const
    {
        // Fatal, because front() below needs a record to exist. It leaves only this helper; the
        // calling test goes on.
        ASSERT_EQ(m_log.records.size(), 1u);
        const RecordingLog::Record& record = m_log.records.front();
        // A failed decryption is expected at status level, not as an error.
        EXPECT_EQ(record.level, wxLOG_Status);
        EXPECT_EQ(record.component, wxS("crypt"));
        EXPECT_EQ(record.function, wxString::FromAscii(function));
        EXPECT_EQ(record.message, wxString::FromAscii(message));
    }

    RecordingLog m_log;

private:
    wxLog* m_previous = nullptr;
};

// ---------------------------------------------------------------------------
// Buffer forms

struct LengthCase {
    std::size_t plain;
    std::size_t cipher;
};

// The parameter comes through WithParamInterface because CryptTest already brings in the Test base
// class.
class CipherLengthTest : public CryptTest, public ::testing::WithParamInterface<LengthCase> {};

// PKCS#7 always pads, so a whole block of plaintext gains a whole block.
TEST_P(CipherLengthTest, PadsToTheNextBlockAndRoundTrips)
{
    // Multiples of 7 modulo 256 pass through all 256 byte values before they repeat, so the
    // longest case covers each value, zero included.
    std::string plain(GetParam().plain, '\0');
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<char>(i * 7);

    const std::string cipher = Encrypt(plain);
    EXPECT_EQ(cipher.size(), GetParam().cipher);

    wxMemoryBuffer decrypted;
    ASSERT_TRUE(DecryptPBKDF1(BufferOf(cipher), decrypted, kPassphrase));
    EXPECT_EQ(BytesOf(decrypted), plain);
    // A successful round trip must log nothing; the tests that expect exactly one record after an
    // Encrypt call rely on this.
    EXPECT_TRUE(m_log.records.empty());
}

// The expected size is (plain / 16 + 1) * 16 with whole division: 15 gives 16, 16 gives 32, and
// 1000 gives 63 * 16 = 1008.
INSTANTIATE_TEST_SUITE_P(Lengths, CipherLengthTest,
                         ::testing::Values(LengthCase{0, 16}, LengthCase{1, 16}, LengthCase{15, 16},
                                           LengthCase{16, 32}, LengthCase{17, 32}, LengthCase{32, 48},
                                           LengthCase{1000, 1008}));

// Pins that each block is ciphered on its own, without chaining. The 32 letters make two equal
// blocks; the third is pure padding, sixteen bytes of value 16, and so differs.
TEST_F(CryptTest, IdenticalBlocksGiveIdenticalCipherBlocks)
{
    const std::string cipher = Encrypt(std::string(32, 'A'));
    ASSERT_EQ(cipher.size(), 48u);
    EXPECT_EQ(cipher.substr(0, 16), cipher.substr(16, 16));
    EXPECT_NE(cipher.substr(0, 16), cipher.substr(32, 16));
}

// No random salt or start value may enter the result. Other tests here compare ciphertexts from
// separate calls and would break if one did.
TEST_F(CryptTest, SameInputAndPassphraseGiveSameCipher)
{
    EXPECT_EQ(Encrypt("value"), Encrypt("value"));
    EXPECT_NE(Encrypt("value"), Encrypt("value", "other pass phrase"));
}

// The pass phrase is a byte string: a zero byte inside it counts.
TEST_F(CryptTest, PassphraseIsTakenWithItsLength)
{
    // The explicit count of 4 keeps the zero byte and the "c"; built from the bare literal the
    // string would end at "ab" and both sides would be equal.
    EXPECT_NE(Encrypt("value", std::string("ab\0c", 4)), Encrypt("value", "ab"));
    // An empty pass phrase is accepted like any other; Encrypt also checks that the call succeeds.
    EXPECT_FALSE(Encrypt("value", std::string()).empty());
}

// The wrong key shows up in the padding check of the last block, which roughly one wrong key in
// 256 would pass by chance. The strings are fixed, so the result repeats, but check the outcome
// again when you change them.
TEST_F(CryptTest, WrongPassphraseFailsAndLeavesOutput)
{
    const std::string cipher = Encrypt("secret data");
    wxMemoryBuffer output = BufferOf("before");
    EXPECT_FALSE(DecryptPBKDF1(BufferOf(cipher), output, "wrong pass phrase"));
    EXPECT_EQ(BytesOf(output), "before");
    ExpectOneRecord("DecryptPBKDF1", "EVP_CipherFinal: failure\n");
}

// The buffer starts without data here, so this shows that no partly decrypted bytes are left
// behind.
TEST_F(CryptTest, FreshOutputStaysEmptyOnFailure)
{
    wxMemoryBuffer output;
    EXPECT_FALSE(DecryptPBKDF1(BufferOf(Encrypt("x")), output, "wrong pass phrase"));
    EXPECT_EQ(output.GetDataLen(), 0u);
}

// The name becomes the suffix of the generated test name, so it must be unique and free of spaces.
// The damage is a plain function pointer, which works only with lambdas that capture nothing.
struct DamageCase {
    const char* name;
    std::string (*damage)(std::string cipher);
};

class DamagedCipherTest : public CryptTest, public ::testing::WithParamInterface<DamageCase> {};

// The 25 bytes of text make two cipher blocks, 32 bytes. Dropping the last one leaves a block that
// decrypts to "sixteen byte txt", and its final "t" (0x74) is no padding length from 1 to 16, so
// even whole, undamaged blocks are refused.
TEST_P(DamagedCipherTest, IsRejected)
{
    const std::string cipher = GetParam().damage(Encrypt("sixteen byte txt and more"));
    wxMemoryBuffer output = BufferOf("before");
    EXPECT_FALSE(DecryptPBKDF1(BufferOf(cipher), output, kPassphrase));
    EXPECT_EQ(BytesOf(output), "before");
    ExpectOneRecord("DecryptPBKDF1", "EVP_CipherFinal: failure\n");
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedCipherTest,
    ::testing::Values(DamageCase{"Empty", [](std::string) { return std::string(); }},
                      DamageCase{"NotWholeBlocks", [](std::string c) { return c.substr(0, c.size() - 1); }},
                      DamageCase{"LastBlockFlipped",
                                 [](std::string c) {
                                     // Changing one byte garbles its whole block on decryption,
                                     // and the last block is the one that holds the padding.
                                     c[c.size() - 1] = static_cast<char>(c[c.size() - 1] ^ 0x5a);
                                     return c;
                                 }},
                      DamageCase{"LastBlockDropped", [](std::string c) { return c.substr(0, c.size() - 16); }}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// Passing one buffer twice works only if the input has been read before the output is replaced.
// Both directions are checked, the first against a ciphertext made with separate buffers.
TEST_F(CryptTest, InputAndOutputMayBeTheSameBuffer)
{
    wxMemoryBuffer buffer = BufferOf("in place");
    ASSERT_TRUE(CryptPBKDF1(buffer, buffer, kPassphrase));
    EXPECT_EQ(BytesOf(buffer), Encrypt("in place"));
    ASSERT_TRUE(DecryptPBKDF1(buffer, buffer, kPassphrase));
    EXPECT_EQ(BytesOf(buffer), "in place");
}

// Callers on several threads at once must each get their own result.
TEST_F(CryptTest, ConcurrentCallsAgree)
{
    const std::string expected = Encrypt("shared nothing");
    // Sized before the threads start and never resized, so each thread's reference stays valid and
    // no two threads write the same element. That is why no lock is needed.
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (std::string& result : results)
        threads.emplace_back([&result] {
            wxMemoryBuffer cipher, plain;
            // The buffers are reused over the three rounds, so a call that appended to its output
            // instead of replacing it would fail the comparison in the second round.
            for (int i = 0; i < 3; ++i) {
                // A failure returns early and leaves the result empty; the comparison on the main
                // thread, after the joins, then reports it.
                if (!CryptPBKDF1(BufferOf("shared nothing"), cipher, kPassphrase) ||
                    !DecryptPBKDF1(cipher, plain, kPassphrase) || BytesOf(plain) != "shared nothing")
                    return;
            }
            result = BytesOf(cipher);
        });
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& result : results)
        EXPECT_EQ(result, expected);
}

// ---------------------------------------------------------------------------
// Text forms

TEST_F(CryptTest, TextRoundTrip)
{
    wxString hex;
    ASSERT_TRUE(CryptPBKDF1(wxS("hello"), hex, kPassphrase));
    // Five bytes pad to one block of 16, which makes 32 hex digits.
    EXPECT_EQ(hex.length(), 32u);
    // Ties the text form to the buffer form: the same bytes and pass phrase must give the same
    // cipher, written as hex.
    EXPECT_EQ(hex, wxString::FromAscii(Hex(Encrypt("hello")).c_str()));
    EXPECT_TRUE(hex.IsAscii());
    EXPECT_EQ(hex.Upper(), hex);

    wxString text;
    ASSERT_TRUE(DecryptPBKDF1(hex, text, kPassphrase));
    EXPECT_EQ(text, wxS("hello"));
}

// The text is ciphered as its code page 932 bytes, the form decryption reads
// back: ASCII keeps its bytes (passwords stored before stay readable) and
// Japanese text survives the round trip.
TEST_F(CryptTest, TextIsEncodedAsCodePage932)
{
    // In the mixed case the UTF-8 text has 8 bytes but only 5 in code page 932: two letters, two
    // bytes for the kanji and one for the half-width kana. Comparing ciphertexts therefore catches
    // a wrong encoding that a round trip alone could hide.
    const struct {
        const char* name;
        const char* utf8;
        std::string cp932;
    } cases[] = {
        {"ASCII", "pass word!", "pass word!"},
        {"Japanese", "\xe3\x83\x91\xe3\x82\xb9\xe3\x83\xaf\xe3\x83\xbc\xe3\x83\x89",
         "\x83\x70\x83\x58\x83\x8f\x81\x5b\x83\x68"},
        {"mixed with half-width kana", "ab\xe6\x97\xa5\xef\xbd\xb1", "ab\x93\xfa\xb1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wxString hex;
        ASSERT_TRUE(CryptPBKDF1(wxString::FromUTF8(c.utf8), hex, kPassphrase));
        EXPECT_EQ(hex, wxString::FromAscii(Hex(Encrypt(c.cp932)).c_str()));
        wxString text;
        ASSERT_TRUE(DecryptPBKDF1(hex, text, kPassphrase));
        EXPECT_EQ(text, wxString::FromUTF8(c.utf8));
    }
}

// A text that code page 932 cannot hold is refused rather than ciphered as
// something that decrypts to another text.
TEST_F(CryptTest, TextOutsideCodePage932IsRefusedAndLeavesOutput)
{
    // The letters "caf" and "pw" could be encoded by themselves; one character outside the code
    // page is enough to refuse the whole text.
    const char* const texts[] = {
        "caf\xc3\xa9",           // Latin-1 letter
        "\xed\x95\x9c\xea\xb8\x80", // Hangul
        "pw\xf0\x9f\x94\x91",     // emoji
    };
    for (const char* utf8 : texts) {
        SCOPED_TRACE(utf8);
        wxString hex = wxS("before");
        EXPECT_FALSE(CryptPBKDF1(wxString::FromUTF8(utf8), hex, kPassphrase));
        EXPECT_EQ(hex, wxS("before"));
    }
}

// Encrypt takes all 13 bytes by their count, so the zero byte and the tail really are in the
// ciphertext. It is the text form of decryption that stops at the zero.
TEST_F(CryptTest, DecryptedTextIsCodePage932UpToTheFirstZeroByte)
{
    // パスワード in code page 932, then a zero byte and bytes that must be ignored.
    const std::string plain("\x83\x70\x83\x58\x83\x8f\x81\x5b\x83\x68\0\xff\xff", 13);
    wxString text;
    ASSERT_TRUE(DecryptPBKDF1(wxString::FromAscii(Hex(Encrypt(plain)).c_str()), text, kPassphrase));
    EXPECT_EQ(text, wxString::FromUTF8("\xe3\x83\x91\xe3\x82\xb9\xe3\x83\xaf\xe3\x83\xbc\xe3\x83\x89"));
}

// 0x81 opens a two-byte character and nothing follows it. Decryption itself succeeds here, so the
// failure comes from the conversion to text, and the output must still be left alone.
TEST_F(CryptTest, PlaintextThatIsNotCodePage932FailsAndLeavesText)
{
    wxString text = wxS("before");
    EXPECT_FALSE(DecryptPBKDF1(wxString::FromAscii(Hex(Encrypt("ab\x81")).c_str()), text, kPassphrase));
    EXPECT_EQ(text, wxS("before"));
}

TEST_F(CryptTest, TextWithWrongPassphraseFailsAndLeavesText)
{
    wxString hex;
    ASSERT_TRUE(CryptPBKDF1(wxS("hello"), hex, kPassphrase));
    // Starts the count afresh, so the one record expected below belongs to the decryption.
    m_log.records.clear();
    wxString text = wxS("before");
    EXPECT_FALSE(DecryptPBKDF1(hex, text, "wrong pass phrase"));
    EXPECT_EQ(text, wxS("before"));
    ExpectOneRecord("DecryptPBKDF1", "EVP_CipherFinal: failure\n");
}

class BadHexTest : public CryptTest, public ::testing::WithParamInterface<const char*> {};

// Each case is the valid ciphertext of "hello" with one change.
TEST_P(BadHexTest, IsRejectedAndLeavesText)
{
    wxString hex;
    ASSERT_TRUE(CryptPBKDF1(wxS("hello"), hex, kPassphrase));
    // The parameter takes the place of the first two digits. "ab" or "0g" keeps the length at 32,
    // so only a check of the digits can catch it, while "0" gives 31 and "000" gives 33. Forms
    // such as " 0", "-1" and "0x" are there because a lenient number parser would accept them.
    const wxString changed = wxString::FromUTF8(GetParam()) + hex.Mid(2);
    m_log.records.clear();

    wxString text = wxS("before");
    EXPECT_FALSE(DecryptPBKDF1(changed, text, kPassphrase));
    EXPECT_EQ(text, wxS("before"));
    ASSERT_EQ(m_log.records.size(), 1u);
    // Only the component is compared, so the cases are free to fail with different messages.
    EXPECT_EQ(m_log.records.front().component, wxS("crypt"));
}

INSTANTIATE_TEST_SUITE_P(Digits, BadHexTest,
                         ::testing::Values("",            // 30 digits: a block too short
                                           "0",           // odd count
                                           "000",         // odd count
                                           "ab",          // lower case
                                           "0g", "G0", " 0", "0\t", "-1", "0x",
                                           "\xef\xbc\x90\xef\xbc\x90")); // full-width digits

// What a caller may reasonably pass that is not a ciphertext at all.
TEST_F(CryptTest, EmptyHexTextFails)
{
    // Zero digits is an even count with no bad digit in it, so the checks on the digits alone
    // would let it through.
    wxString text = wxS("before");
    EXPECT_FALSE(DecryptPBKDF1(wxString(), text, kPassphrase));
    EXPECT_EQ(text, wxS("before"));
}

// ---------------------------------------------------------------------------
// Cross-check against the OpenSSL command line

// EVP_BytesToKey over MD5, from its definition: D_i = MD5^count(D_(i-1) ||
// pass || salt), the key D_1 || D_2.
std::string DeriveKeyByHand(const std::string& passphrase)
{
    // Used as eight ASCII characters, the salt length EVP_BytesToKey works with. It must match
    // what the cipher code uses or the comparison with openssl fails.
    const std::string salt = "30726352";
    std::string key, previous;
    // MD5 yields 16 bytes, so two passes fill the 32-byte key. In the first pass the previous
    // digest is still empty.
    while (key.size() < 32) {
        std::string digest = previous + passphrase + salt;
        // Round 0 hashes the joined string; the other 2047 rounds hash only the 16-byte digest of
        // the round before.
        for (int round = 0; round < 2048; ++round) {
            unsigned char md[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            EXPECT_EQ(EVP_Digest(digest.data(), digest.size(), md, &length, EVP_md5(), nullptr), 1);
            digest.assign(reinterpret_cast<const char*>(md), length);
        }
        key += digest;
        previous = digest;
    }
    return key.substr(0, 32);
}

// A temporary folder (tests/support/tempfolder.h) with its files' paths as
// the toolkit's strings.
class TemporaryFolder : public test_support::TempFolder {
public:
    TemporaryFolder() : test_support::TempFolder("veltra-crypt") {}
    // Goes through UTF-8 both ways, so a name outside ASCII does not depend on the current locale.
    wxString File(const wxString& name) const { return wxString::FromUTF8(Utf8(name.utf8_string())); }
};

bool WriteFile(const wxString& path, const std::string& bytes)
{
    wxFFile file(path, "wb");
    // Close counts towards success because buffered bytes may reach the disk only then, and a full
    // disk would show up there.
    return file.IsOpened() && file.Write(bytes.data(), bytes.size()) == bytes.size() && file.Close();
}

// A file that cannot be opened reads as empty, which the size assertion in the test below turns
// into a failure.
std::string ReadFile(const wxString& path)
{
    wxFFile file(path, "rb");
    if (!file.IsOpened())
        return std::string();
    std::string bytes(static_cast<std::size_t>(file.Length()), '\0');
    // Cuts the string to the bytes actually read, so a short read does not leave zero bytes at the
    // end.
    bytes.resize(file.Read(&bytes[0], bytes.size()));
    return bytes;
}

TEST_F(CryptTest, CipherMatchesOpensslCommandLine)
{
#ifdef _WIN32
    // Returns from the test at once; the rest is still compiled on Windows but does not run.
    GTEST_SKIP() << "starts the Linux `openssl` program; the other cipher cases run on Windows";
#endif
    // Begins with bytes above 0x7f to show that the pass phrase goes into the key as raw bytes,
    // without conversion.
    const std::string passphrase = "\x83\x70\x83\x58 pass";
    const std::string plain = "The quick brown fox jumps over the lazy dog";
    TemporaryFolder folder;
    ASSERT_TRUE(WriteFile(folder.File("plain"), plain));

    const std::string key = Hex(DeriveKeyByHand(passphrase));
    const std::string in = folder.File("plain").utf8_string(), out = folder.File("cipher").utf8_string();
    // The array points into key, in and out, so these strings must outlive the call. Passing
    // separate arguments also spares any quoting of the paths. The -K option takes the key as hex,
    // 64 digits for 32 bytes.
    const char* argv[] = {"openssl", "enc", "-aes-256-ecb", "-nosalt", "-K", key.c_str(),
                          "-in", in.c_str(), "-out", out.c_str(), nullptr};
    // A synchronous wxExecute returns the exit code, or -1 if the program cannot start, so a
    // machine without openssl fails here and does not skip.
    ASSERT_EQ(wxExecute(const_cast<char**>(argv), wxEXEC_SYNC | wxEXEC_NODISABLE), 0);

    const std::string expected = ReadFile(folder.File("cipher"));
    // The sentence has 43 bytes, which pad to 48.
    ASSERT_EQ(expected.size(), 48u);
    EXPECT_EQ(Hex(Encrypt(plain, passphrase)), Hex(expected));
}

} // namespace
