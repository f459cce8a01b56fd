// veltractl as support staff use it: the real program, run with a temporary
// store, its outputs and exit codes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/buffer.h>

#include "common/crypt.h"
#include "common/folders.h"
#include "common/statement.h"
#include "common/valuestore.h"
#include "platform/usersecrets.h"
#include "tests/common/storedocument.h"
#include "tests/support/testhome.h"
#include "tests/updater/minisignkit.h"

namespace fs = std::filesystem;

namespace {

// Unlike a merged log, the two streams stay apart, so a test can demand exact standard output
// while searching the errors. exitCode stays -1 if the program could not be started or ended by a
// signal.
struct ToolResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Binary mode and stream-buffer iterators keep zero bytes, line ends and white space as they are,
// which the crypt tests depend on. A file that cannot be opened reads as empty.
std::string ReadAll(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Gives each test its own home folder and runs the real program in it. The test process uses the
// same store through the library, so a test can write on one side and read on the other.
class VeltractlTest : public ::testing::Test {
protected:
    // The test home: registry roots, data folders and the computer name
    // "TESTBOX" in a fresh folder.
    void SetUp() override
    {
        m_testHome = std::make_unique<test_support::TestHome>("veltractl-test");
        // A failed assertion here ends SetUp and GoogleTest skips the test body, so no test runs
        // against a home that was not made.
        ASSERT_TRUE(m_testHome->Made());
        m_home = m_testHome->Folder();
        // Lets the library calls made in this process open secret entries that veltractl sealed,
        // and seal entries that veltractl can open.
        SetSecretSealer(platform::SealForUser, platform::OpenForUser);
    }

    // Ends the test home before the other members go; m_home then holds only the path.
    void TearDown() override { m_testHome.reset(); }

    // Runs veltractl with the arguments and the bytes on its standard input.
    ToolResult Run(const std::vector<std::string>& arguments, const std::string& input = "") const
    {
        // Files instead of pipes: the program can write any amount to both streams without the
        // test having to read them at the same time.
        const fs::path in = m_home / "stdin", out = m_home / "stdout", err = m_home / "stderr";
        // The temporary stream is closed at the end of this statement, so all input is on disk
        // before the child opens it.
        std::ofstream(in, std::ios::binary | std::ios::trunc) << input;
        const std::string program = VELTRA_BIN_DIR "/veltractl";
        // The pointers refer to program and to the caller's strings, which live until Run returns.
        // execv takes non-const pointers but does not change the text, hence the casts.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);

        ToolResult result;
        // Everything that allocates memory is done before the fork. The child makes only plain
        // system calls until execv, as a lock held by another thread at the fork would never be
        // released in it.
        const pid_t child = fork();
        if (child == 0) {
            const int fdIn = open(in.c_str(), O_RDONLY);
            // O_TRUNC removes the output of an earlier Run in the same test; without it a shorter
            // output would keep the tail of a longer one.
            const int fdOut = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int fdErr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fdIn < 0 || fdOut < 0 || fdErr < 0 || dup2(fdIn, 0) < 0 || dup2(fdOut, 1) < 0 || dup2(fdErr, 2) < 0)
                _exit(127);
            execv(program.c_str(), argv.data());
            // Reached only when execv failed. _exit skips the exit handlers and stream buffers
            // copied from the test process, which would otherwise run or be written twice. The
            // caller sees exit code 127.
            _exit(127);
        }
        int status = 0;
        // Covers a failed fork, a failed wait and a program ended by a signal: the result keeps -1
        // and empty texts.
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
            return result;
        result.exitCode = WEXITSTATUS(status);
        result.out = ReadAll(out);
        result.err = ReadAll(err);
        return result;
    }

    // "{data}" in an expected text stands for the data folder.
    std::string Expand(std::string text) const
    {
        // Each pass replaces the first marker left, until none is found: "{data}/TARNHOLME"
        // becomes the path of the data folder in this test's home followed by "/TARNHOLME".
        const std::string marker = "{data}";
        for (std::size_t at; (at = text.find(marker)) != std::string::npos;)
            text.replace(at, marker.size(), (m_home / "data").string());
        return text;
    }

    std::unique_ptr<test_support::TestHome> m_testHome;
    fs::path m_home;
};

// One command line and the answer expected for it. The output must match as a whole after Expand,
// while of the errors only a part is looked for; the empty string is found in any text, so such a
// row leaves standard error open.
struct ToolCase {
    std::vector<std::string> arguments;
    int exitCode;
    const char* out;         // the whole standard output
    const char* errContains; // a part of the standard error ("" for none)
};

// Spelled as UTF-8 bytes so the value does not depend on how the compiler reads the source. The
// space after \xb0 also ends that escape.
const char kUserName[] = "\xe5\xb1\xb1\xe7\x94\xb0 \xe5\xa4\xaa\xe9\x83\x8e"; // 山田 太郎

// Run in order against one store: each row sees what the rows before left.
const ToolCase kSession[] = {
    {{"store", "get", "UserName"}, 1, "", "UserName: not in the store"},
    {{"store", "list"}, 0, "", ""},
    {{"store", "set", "UserName", kUserName}, 0, "", ""},
    {{"store", "set", "Email", "player@example.com"}, 0, "", ""},
    {{"store", "set", "SkipUpdate", "SkipUpdate"}, 0, "", ""},
    {{"store", "get", "UserName"}, 0, "\xe5\xb1\xb1\xe7\x94\xb0 \xe5\xa4\xaa\xe9\x83\x8e\n", ""},
    {{"store", "list"}, 0, "Email=player@example.com\nSkipUpdate=SkipUpdate\nUserName=\xe5\xb1\xb1\xe7\x94\xb0 \xe5\xa4\xaa\xe9\x83\x8e\n", ""},
    {{"store", "set", "SkipUpdate", ""}, 0, "", ""},
    {{"store", "get", "SkipUpdate"}, 1, "", "not in the store"},
    {{"store", "list"}, 0, "Email=player@example.com\nUserName=\xe5\xb1\xb1\xe7\x94\xb0 \xe5\xa4\xaa\xe9\x83\x8e\n", ""},
    {{"store", "set", "Email", "\xff\xfe"}, 2, "", "not UTF-8"},
    {{"userdir", "abc"}, 0, "{data}/TARNHOLME/Veltra/900150983cd24fb0d6963f7d28e17f72\n", ""},
    {{"userdir", ""}, 1, "", "the name is empty"},
    {{"md5", "/nonexistent/game.exe"}, 1, "", "cannot read /nonexistent/game.exe"},
    {{"machine", "get", "Version"}, 1, "", "Version: not set"},
    {{"machine", "set", "Version", "1.2.0"}, 0, "", ""},
    {{"machine", "get", "version"}, 0, "1.2.0\n", ""},
    {{"store", "get", "Version"}, 1, "", "not in the store"},
    {{"machine", "get"}, 2, "", "usage:"},
    {{"machine", "set", "", "x"}, 2, "", "usage:"},
    // Bad arguments: usage, exit code 2.
    {{}, 2, "", "usage:"},
    {{"frobnicate"}, 2, "", "veltractl store get KEY"},
    {{"store"}, 2, "", "usage:"},
    {{"store", "get"}, 2, "", "usage:"},
    {{"store", "get", ""}, 2, "", "usage:"},
    {{"store", "set", "UserName"}, 2, "", "usage:"},
    {{"store", "list", "extra"}, 2, "", "usage:"},
    {{"store", "remove", "UserName"}, 2, "", "usage:"},
    {{"crypt", "encrypt"}, 2, "", "usage:"},
    {{"crypt", "encrypt", "--passphrase-hex", "ABC"}, 2, "", "usage:"},
    {{"crypt", "encrypt", "--passphrase-hex", "zz"}, 2, "", "usage:"},
    {{"crypt", "scramble", "--passphrase-hex", "00"}, 2, "", "usage:"},
    {{"crypt", "encrypt", "--passphrase", "00"}, 2, "", "usage:"},
    {{"md5"}, 2, "", "usage:"},
    {{"md5", "a", "b"}, 2, "", "usage:"},
    {{"userdir"}, 2, "", "usage:"},
};

// The rows of kSession share one home, so their order matters: after SkipUpdate is set to an empty
// value, the next get must fail and the next list must no longer show it. Likewise Version is set
// by machine set, found under "version" whatever the case, and must stay absent from the store. A
// row put in between must keep the state that later rows expect.
TEST_F(VeltractlTest, CommandsAnswerAsDocumented)
{
    for (const ToolCase& c : kSession) {
        // Names the command line in the failure message, with each argument in quotes so that an
        // empty one can be seen.
        std::string shown = "veltractl";
        for (const std::string& argument : c.arguments)
            shown += " '" + argument + "'";
        const ToolResult result = Run(c.arguments);
        // EXPECT and not ASSERT: the later rows still run after a mismatch, though they may then
        // fail only because of the earlier one.
        EXPECT_EQ(result.exitCode, c.exitCode) << shown << "\n" << result.err;
        EXPECT_EQ(result.out, Expand(c.out)) << shown;
        EXPECT_NE(result.err.find(c.errContains), std::string::npos) << shown << "\n" << result.err;
    }
}

// Checks the shared store in both directions: what the library writes the tool prints, and what
// the tool writes the library reads, without losing the entry that was there before.
TEST_F(VeltractlTest, StoreIsTheProgramsStore)
{
    ASSERT_TRUE(SetRegistryValue("LastSignInUser", wxString::FromUTF8(kUserName)));
    const ToolResult read = Run({"store", "get", "LastSignInUser"});
    EXPECT_EQ(read.exitCode, 0);
    EXPECT_EQ(read.out, std::string(kUserName) + "\n");

    ASSERT_EQ(Run({"store", "set", "Email", "a@example.com"}).exitCode, 0);
    wxString text;
    ASSERT_TRUE(GetRegistryValue("Email", text));
    EXPECT_EQ(text, "a@example.com");
    ASSERT_TRUE(GetRegistryValue("LastSignInUser", text));
    EXPECT_EQ(text, wxString::FromUTF8(kUserName));

    // The child inherits this environment. Under another computer name the same store must not
    // yield Email, although the entry was readable above.
    setenv("VELTRA_COMPUTER_NAME", "ELSEWHERE", 1);
    EXPECT_EQ(Run({"store", "get", "Email"}).exitCode, 1) << "bound to the computer's name";
}

// The tool seals and opens the secret entries as the launcher does, and
// reads those an earlier version wrote unsealed.
TEST_F(VeltractlTest, StoreReadsSealedAndEarlierSecretEntries)
{
    // Password is one of the entries that are sealed. The library reads it back through the
    // functions installed in SetUp.
    ASSERT_EQ(Run({"store", "set", "Password", "ABCDEF"}).exitCode, 0);
    wxString text;
    ASSERT_TRUE(GetRegistryValue("Password", text)) << "sealed by the tool, opened here";
    EXPECT_EQ(text, "ABCDEF");

    // A store as an earlier version wrote it: the same entries, unsealed.
    ASSERT_TRUE(store_document::WriteEntries({{"Email", "old@example.com"}, {"UserName", "alice"}}));
    // Unsealed entries are read as they stand, by get and by list.
    EXPECT_EQ(Run({"store", "get", "Email"}).out, "old@example.com\n");
    EXPECT_EQ(Run({"store", "list"}).out, "Email=old@example.com\nUserName=alice\n");
    // Writing one entry must keep the other: UserName still lists as alice afterwards.
    ASSERT_EQ(Run({"store", "set", "Email", "new@example.com"}).exitCode, 0);
    EXPECT_EQ(Run({"store", "list"}).out, "Email=new@example.com\nUserName=alice\n");
    // rfind with position 0 can match only at the start, so this checks the prefix of the stored
    // text. The document is read directly because the library would return the opened value.
    EXPECT_EQ(store_document::Entries().at("Email").rfind("sealed1:", 0), 0u) << "sealed at its write";
}

TEST_F(VeltractlTest, Md5OfAFile)
{
    // Larger than one read chunk; its digest comes from the library.
    std::string large(200000, '\0');
    // 7 is odd, so the low byte of i * 7 runs through all 256 values before it repeats; the file
    // therefore holds every byte value, zero included.
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 7);
    wxString largeDigest;
    ASSERT_TRUE(GetMD5String(large.data(), large.size(), largeDigest));

    // The published digests of "abc" and of empty input pin the algorithm; the large case checks
    // reading in pieces against the library's digest of the whole.
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {large, largeDigest.ToStdString()},
    };
    for (const auto& [bytes, digest] : cases) {
        const fs::path file = m_home / "game.exe";
        // The same file is written again for each case. It must be truncated, as the empty case
        // comes after "abc", and it is closed here before the tool reads it.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        const ToolResult result = Run({"md5", file.string()});
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.out, digest + "\n");
    }
}

TEST_F(VeltractlTest, CryptIsBinarySafeBothWays)
{
    // The length is given because the text holds zero bytes, at which a plain C string would end:
    // 5 control bytes, 8 for " binary ", one zero and 5 for " tail" make 19.
    const std::string plain("\x00\xff\r\n\x1a binary \x00 tail", 19);
    const ToolResult encrypted = Run({"crypt", "encrypt", "--passphrase-hex", "90AF8ee8"}, plain);
    ASSERT_EQ(encrypted.exitCode, 0) << encrypted.err;
    // Padding fills up to whole blocks of 16 bytes: 19 bytes need 32.
    EXPECT_EQ(encrypted.out.size(), 32u);

    // The same cipher text as the library gives for the same pass phrase.
    wxMemoryBuffer in;
    in.AppendData(plain.data(), plain.size());
    wxMemoryBuffer expected;
    // The same four bytes that the tool was given as hex digits. Equal output shows that the tool
    // decodes the digits and does not use them as text.
    ASSERT_TRUE(CryptPBKDF1(in, expected, std::string("\x90\xaf\x8e\xe8", 4)));
    EXPECT_EQ(encrypted.out, std::string(static_cast<const char*>(expected.GetData()), expected.GetDataLen()));

    // The digits are the same as above with other letter case, so the decryption also shows that
    // case does not matter.
    const ToolResult decrypted = Run({"crypt", "decrypt", "--passphrase-hex", "90af8EE8"}, encrypted.out);
    EXPECT_EQ(decrypted.exitCode, 0) << decrypted.err;
    EXPECT_EQ(decrypted.out, plain);

    // An empty pass phrase given on purpose is accepted, unlike the missing option, which kSession
    // expects to answer with usage.
    const ToolResult empty = Run({"crypt", "encrypt", "--passphrase-hex", ""}, "");
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.out.size(), 16u) << "zero bytes encrypt to one padding block";
}

// Three inputs must fail alike: real cipher text under the wrong pass phrase, 10 bytes that are no
// whole block, and nothing at all, since even empty plain text encrypts to one block.
TEST_F(VeltractlTest, CryptFailureIsReported)
{
    const ToolResult encrypted = Run({"crypt", "encrypt", "--passphrase-hex", "01"}, "secret");
    ASSERT_EQ(encrypted.exitCode, 0);
    for (const std::string& input : {encrypted.out, std::string("not blocks"), std::string()}) {
        const ToolResult result = Run({"crypt", "decrypt", "--passphrase-hex", "02"}, input);
        EXPECT_EQ(result.exitCode, 1);
        // Nothing may reach standard output on failure, or a redirected file would look like a
        // result.
        EXPECT_TRUE(result.out.empty());
        EXPECT_NE(result.err.find("crypt: decryption failed"), std::string::npos) << result.err;
    }
}

// Support staff check a patch as the updater would: exit 0 when it would run
// it, 1 with the reason when it would refuse it.
TEST_F(VeltractlTest, PatchVerifyChecksAPatchAsTheUpdaterDoes)
{
    // Two independent key pairs. Only the maker's public key is passed to the tool, so a signature
    // by the other is correct in itself but comes from a key that is not accepted.
    MinisignKit kit((m_home / "keys").string());
    ASSERT_TRUE(kit.MakeKey("maker")) << kit.LastError();
    ASSERT_TRUE(kit.MakeKey("other")) << kit.LastError();
    const std::string patch = (m_home / "patch.exe").string();
    std::ofstream(patch, std::ios::binary) << "stand-in patch";
    const std::string from(32, 'a');
    const std::string good = (m_home / "good.minisig").string();
    const std::string foreign = (m_home / "foreign.minisig").string();
    // The version and the from value are part of the signed comment, so they can be compared with
    // the options and not changed without breaking the signature. Sign returns an empty string on
    // failure.
    ASSERT_FALSE(kit.Sign("maker", patch, "veltra-patch version=1.1 from=" + from, good).empty()) << kit.LastError();
    ASSERT_FALSE(kit.Sign("other", patch, "veltra-patch version=1.1 from=" + from, foreign).empty());
    const std::string keys = kit.PublicKeyPath("maker");

    // The refusals each change one thing against the good command: version, from value, signer,
    // patch bytes, key file or signature path. The text checked is the reason, so a refusal on
    // other grounds does not pass. A missing option or an unknown verb is a usage error with code
    // 2, not a refusal with 1.
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
        const char* contains;
    } cases[] = {
        {{"patch", "verify", patch, good, keys, "--version", "1.1", "--from", from}, 0,
         "signature good for version 1.1"},
        {{"patch", "verify", patch, good, keys, "--from", from, "--version", "1.1"}, 0, "signature good"},
        {{"patch", "verify", patch, good, keys, "--version", "1.2", "--from", from}, 1, "signed for version 1.1"},
        {{"patch", "verify", patch, good, keys, "--version", "1.1", "--from", std::string(32, 'b')}, 1,
         "signed for the game"},
        {{"patch", "verify", patch, foreign, keys, "--version", "1.1", "--from", from}, 1, "not trusted"},
        {{"patch", "verify", good, good, keys, "--version", "1.1", "--from", from}, 1, "does not verify"},
        {{"patch", "verify", patch, good, patch, "--version", "1.1", "--from", from}, 1, "not an untrusted comment"},
        {{"patch", "verify", patch, "/nonexistent.minisig", keys, "--version", "1.1", "--from", from}, 1,
         "cannot read /nonexistent.minisig"},
        {{"patch", "verify", patch, good, keys, "--version", "1.1"}, 2, "usage:"},
        {{"patch", "check", patch, good, keys, "--version", "1.1", "--from", from}, 2, "usage:"},
    };
    for (const auto& c : cases) {
        const ToolResult result = Run(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments[2] << " " << result.err;
        // Success is told on one stream and reasons on the other; joining them lets one column
        // serve for both.
        EXPECT_NE((result.out + result.err).find(c.contains), std::string::npos) << result.out << result.err;
    }
}

// A signed version answer as support gets it (the reply's bytes): shown with
// what it says, and checked as the programs check it.
TEST_F(VeltractlTest, StatementShowAndCheckReadAnAnswerAsTheProgramsDo)
{
    MinisignKit kit((m_home / "keys").string());
    ASSERT_TRUE(kit.MakeKey("maker") && kit.MakeKey("other")) << kit.LastError();
    StatementSigner signer;
    std::string reason;
    // The reply is signed with the online key, which the maker's key certifies. The tool gets only
    // the maker's public key and must follow that step to accept the answer.
    ASSERT_TRUE(signer.Load(kit.SecretKeyText("online"), kit.Certify("maker", "online", "2999-01-01"), reason))
        << reason;
    // The statement is tied to the whole request, query included, which is why one character more
    // makes the check fail below.
    const std::string request = "/products/12/patches/next.mpac?md5=" + std::string(32, 'a') + "&nonce=" +
                                std::string(32, '5');
    // The length is explicit because the bytes hold a zero after return_code, where a C string
    // would end.
    const std::string reply("\x84\xab" "return_code\x00\xa3md5\xa0\xa7version\xa0\xa3url\xa0", 33);
    const std::string answer = (m_home / "answer.mpac").string();
    const std::string forged = (m_home / "forged.mpac").string();
    // 1799064000 counts seconds since 1970 and is the time that the first row expects in readable
    // form.
    std::ofstream(answer, std::ios::binary) << SignReplyDocument(reply, signer, request, 1799064000);
    // The same reply without a signature: it must be refused for carrying no statement, even
    // though its content is equal.
    std::ofstream(forged, std::ios::binary) << reply;
    const std::string keys = kit.PublicKeyPath("maker");
    const std::string otherKeys = kit.PublicKeyPath("other");
    // show needs only the answer and the keys, while check also needs the request that was sent;
    // without it the command is a usage error. The other key file holds a real public key that
    // certified nothing here, so it fails as not trusted, whereas the answer file passed as keys
    // fails already on its format.
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
        const char* contains;
    } cases[] = {
        {{"statement", "show", answer, keys}, 0, "time: 2027-01-04 12:00:00 UTC"},
        {{"statement", "show", answer, keys}, 0, "  return_code = 0"},
        {{"statement", "show", answer, keys}, 0, "certified by"},
        {{"statement", "check", answer, keys, "--request", request}, 0, "the programs act on this answer"},
        {{"statement", "check", answer, keys, "--request", request + "x"}, 1, "answers another request"},
        {{"statement", "show", answer, otherKeys}, 1, "not trusted"},
        {{"statement", "show", forged, keys}, 1, "carries no statement"},
        {{"statement", "show", answer, answer}, 1, "not an untrusted comment"},
        {{"statement", "check", answer, keys}, 2, "usage:"},
    };
    for (const auto& c : cases) {
        const ToolResult result = Run(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments[1] << " " << result.err;
        EXPECT_NE((result.out + result.err).find(c.contains), std::string::npos) << result.out << result.err;
    }
}

} // namespace

namespace {

// Takes one small install through its life: a manifest is made from it, the untouched folder
// verifies against it, then one file is changed and one removed, and last the manifest itself is
// damaged.
TEST_F(VeltractlTest, InstallManifestThenVerifyTellsWhatDiffers)
{
    const fs::path install = m_home / "install";
    fs::create_directories(install / "game");
    fs::create_directories(install / "Doc");
    // "abc" has well-known MD5 and SHA-256 digests, so the manifest can be checked against fixed
    // text.
    std::ofstream(install / "game" / "game.exe", std::ios::binary) << "abc";
    std::ofstream(install / "Doc" / "readme.txt", std::ios::binary) << "read me";
    std::ofstream(install / "config.ini", std::ios::binary) << "[player]";

    const ToolResult made = Run({"install", "manifest", install.string(), "--version", "1.2"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // Checks the start of the manifest only. The first file line has size 7, the length of "read
    // me", because Doc/readme.txt sorts before game/game.exe.
    EXPECT_EQ(made.out.rfind("veltra-manifest 1\nversion 1.2\ngame 900150983cd24fb0d6963f7d28e17f72\nfile 7 ", 0), 0u)
        << made.out; // the game's MD5, then the files in path order
    EXPECT_NE(made.out.find("file 3 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad game/game.exe\n"),
              std::string::npos)
        << made.out; // SHA-256 of "abc"
    EXPECT_EQ(made.out.find("config.ini"), std::string::npos) << "the player's settings are not the release's";
    const fs::path manifest = m_home / "1.2.manifest";
    // The tool's own output is stored unchanged as the manifest that the verify runs read.
    std::ofstream(manifest, std::ios::binary) << made.out;

    const ToolResult intact = Run({"install", "verify", install.string(), manifest.string()});
    EXPECT_EQ(intact.exitCode, 0) << intact.err;
    // Two files although three lie in the folder: config.ini is not listed in the manifest and its
    // presence is no difference.
    EXPECT_EQ(intact.out, "install verify: version 1.2, 2 files, 0 missing, 0 damaged, 0 bytes to repair\n");

    // "abd" is as long as "abc", so the size cannot give the change away; only the digest can.
    std::ofstream(install / "game" / "game.exe", std::ios::binary | std::ios::trunc) << "abd";
    fs::remove(install / "Doc" / "readme.txt");
    const ToolResult differs = Run({"install", "verify", install.string(), manifest.string()});
    EXPECT_EQ(differs.exitCode, 1);
    // The 10 bytes to repair are the sizes from the manifest: 7 for the missing readme and 3 for
    // the damaged game.
    EXPECT_EQ(differs.out, "missing Doc/readme.txt\ndamaged game/game.exe\n"
                           "install verify: version 1.2, 2 files, 1 missing, 1 damaged, 10 bytes to repair\n");

    // Adds a line whose digest is not one and whose path leaves the folder. The lines before it
    // are still good, but the manifest as a whole must be refused.
    std::ofstream(manifest, std::ios::binary | std::ios::app) << "file 1 zz ../x\n";
    const ToolResult refused = Run({"install", "verify", install.string(), manifest.string()});
    EXPECT_EQ(refused.exitCode, 1);
    // The install still differs from the manifest, so exit code 1 alone would prove nothing here;
    // the message shows that the manifest was the reason.
    EXPECT_NE(refused.err.find("digest"), std::string::npos) << refused.err;
}

} // namespace
