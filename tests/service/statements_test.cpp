// Signed answers of the reference service, run as the real program: what
// "serve" takes as its statement key, what it signs, and the maker's
// certify-statement-key command.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <iterator>

#include "common/statement.h"
#include "tests/service/servicetestclient.h"

namespace {

std::string FileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::vector<MinisignPublicKey> Keys(const std::string& text)
{
    std::vector<MinisignPublicKey> keys;
    std::string reason;
    EXPECT_TRUE(ParsePublicKeys(text, keys, reason)) << reason;
    return keys;
}

const std::string kDigest(32, 'a');

// A check with a nonce gets an answer signed for exactly that request,
// which verifies under the maker key; one without (older programs) stays
// unsigned; the start line names the key and its days left.
TEST(ServiceStatements, AnswersToChecksWithANonceAreSignedForThatRequest)
{
    ReferenceService service;
    ASSERT_TRUE(service.Start()) << service.LastError();
    ASSERT_TRUE(service.SetCurrentDigest(kDigest));
    const std::string request = "/products/12/patches/next.mpac?md5=" + kDigest + "&nonce=" + std::string(32, '7');
    const auto signedReply = HttpGet(service, request);
    ASSERT_TRUE(signedReply);
    VerifiedStatement verified;
    std::string reason;
    const std::time_t now = std::time(nullptr);
    ASSERT_TRUE(VerifyStatementReply(signedReply->body.data(), signedReply->body.size(),
                                     Keys(service.MakerKeyText()), request, now, verified, reason))
        << reason;
    EXPECT_LE(std::abs(verified.time - now), 60);
    ReplyDocument reply;
    std::int32_t code = -1;
    ASSERT_TRUE(reply.Load(verified.reply.data(), verified.reply.size()));
    EXPECT_EQ(reply.ReadInt("return_code", code), FieldStatus::Read);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(verified.key.binding.keyId, service.OnlineKeyId());
    EXPECT_EQ(DaysLeft(verified.key.binding, now), kMaxStatementKeyDays);

    const auto unsigned_ = HttpGet(service, "/products/12/patches/next.mpac?md5=" + kDigest);
    ASSERT_TRUE(unsigned_);
    ReplyDocument plain;
    ASSERT_TRUE(plain.Load(unsigned_->body.data(), unsigned_->body.size()));
    EXPECT_FALSE(plain.Has(kStatementField));
    EXPECT_TRUE(plain.Has("return_code"));
    const std::string log = service.LogOnceItHolds("(90 days left)");
    EXPECT_NE(log.find("answers signed by statement key " + service.OnlineKeyId() + ", certified until"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("(90 days left)"), std::string::npos);
}

// "serve" signs or refuses to start: no key without --no-statements, a
// certificate that runs out within 14 days (or has) without
// --allow-expiring, a certificate of another key, a password-protected or
// unreadable key.
TEST(ServiceStatements, ServeRefusesToStartWithoutAUsableKey)
{
    ReferenceService service;
    ASSERT_TRUE(service.Prepare()) << service.LastError();
    const std::string folder = service.Folder();
    const std::string soon = folder + "/soon.minisig";
    const std::string expired = folder + "/expired.minisig";
    const std::string day = [](std::int64_t days) { return FormatCalendarDay(DayOf(std::time(nullptr)) + days); }(13);
    for (const auto& [path, expires] : {std::make_pair(soon, day), std::make_pair(expired, std::string("2020-01-01"))}) {
        ASSERT_EQ(std::system(("minisign -S -q -s " + service.MakerSecretKeyPath() + " -m " + folder +
                               "/online.pub -x " + path + " -t 'veltra-statement-key id=" + service.OnlineKeyId() +
                               " expires=" + expires + "'").c_str()),
                  0);
    }
    // A certificate the maker made for its own key, not this online key.
    ASSERT_EQ(std::system(("minisign -S -q -s " + service.MakerSecretKeyPath() + " -m " + folder + "/maker.pub -x " +
                           folder + "/other.minisig -t 'veltra-statement-key id=0001 expires=2999-01-01'")
                              .c_str()),
              0);
    const std::vector<std::string> base{"serve", "--db", service.DatabasePath(), "--http", "127.0.0.1:0"};
    const struct {
        const char* title;
        std::vector<std::string> more;
        const char* reason;
    } cases[] = {
        {"no key", {}, "give --statement-key and --statement-certificate"},
        {"key without certificate", {"--statement-key", service.OnlineKeyPath()}, "give --statement-key"},
        {"expires in 13 days", {"--statement-key", service.OnlineKeyPath(), "--statement-certificate", soon},
         "(13 days left): certify a new key, or start with --allow-expiring"},
        {"expired", {"--statement-key", service.OnlineKeyPath(), "--statement-certificate", expired},
         "expired on 2020-01-01"},
        {"certificate of another key",
         {"--statement-key", service.OnlineKeyPath(), "--statement-certificate", folder + "/other.minisig"},
         "the certificate names key 1,"},
        {"public key as the key",
         {"--statement-key", folder + "/online.pub", "--statement-certificate", service.CertificatePath()},
         "not a minisign secret key file"},
        {"missing key", {"--statement-key", folder + "/none.key", "--statement-certificate", service.CertificatePath()},
         "cannot read the statement key"},
    };
    std::string output;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<std::string> args = base;
        args.insert(args.end(), c.more.begin(), c.more.end());
        EXPECT_EQ(service.RunCommand(args, std::string(), &output), 1);
        EXPECT_NE(output.find(c.reason), std::string::npos) << output;
    }
}

// --allow-expiring starts with any certificate; the programs still refuse
// an expired one. --no-statements answers unsigned whatever is asked.
TEST(ServiceStatements, AllowExpiringAndNoStatements)
{
    ReferenceServiceOptions expiring;
    expiring.certificateExpiry = "2020-01-01";
    ReferenceService service(expiring);
    ASSERT_TRUE(service.Start()) << service.LastError();
    const std::string request = "/products/12/patches/next.mpac?md5=" + kDigest + "&nonce=" + std::string(32, '7');
    const auto reply = HttpGet(service, request);
    ASSERT_TRUE(reply);
    VerifiedStatement verified;
    std::string reason;
    EXPECT_FALSE(VerifyStatementReply(reply->body.data(), reply->body.size(), Keys(service.MakerKeyText()), request,
                                      std::time(nullptr), verified, reason));
    EXPECT_NE(reason.find("expired on 2020-01-01"), std::string::npos) << reason;

    ReferenceServiceOptions unsignedOptions;
    unsignedOptions.statements = false;
    ReferenceService plain(unsignedOptions);
    ASSERT_TRUE(plain.Start()) << plain.LastError();
    const auto answer = HttpGet(plain, request);
    ASSERT_TRUE(answer);
    ReplyDocument document;
    ASSERT_TRUE(document.Load(answer->body.data(), answer->body.size()));
    EXPECT_FALSE(document.Has(kStatementField));
    const std::string log = plain.LogOnceItHolds("answers unsigned (--no-statements)");
    EXPECT_NE(log.find("answers unsigned (--no-statements)"), std::string::npos) << log;
}

// The maker's command: a certificate of at most 90 days that the real
// minisign checks, for the online key named, as the service sends it.
TEST(ServiceStatements, CertifyStatementKeyMakesWhatMinisignAndTheProgramsCheck)
{
    ReferenceService service;
    ASSERT_TRUE(service.Prepare()) << service.LastError();
    const std::string folder = service.Folder();
    const std::string out = folder + "/made.minisig";
    std::string output;
    const std::vector<std::string> certify{"certify-statement-key", "--maker-key", service.MakerSecretKeyPath(),
                                           "--online-key", folder + "/online.pub", "--out", out};
    std::vector<std::string> thirty = certify;
    thirty.insert(thirty.end(), {"--days", "30"});
    ASSERT_EQ(service.RunCommand(thirty, std::string(), &output), 0) << output;
    EXPECT_EQ(std::system(("minisign -V -q -p " + folder + "/maker.pub -m " + folder + "/online.pub -x " + out).c_str()),
              0);
    CertifiedKey certified;
    std::string reason;
    ASSERT_TRUE(CheckStatementCertificate(FileText(folder + "/online.pub"), FileText(out),
                                          Keys(service.MakerKeyText()), certified, reason))
        << reason;
    EXPECT_EQ(certified.binding.keyId, service.OnlineKeyId());
    EXPECT_EQ(DaysLeft(certified.binding, std::time(nullptr)), 30);
    for (const char* days : {"91", "0", "x"}) {
        std::vector<std::string> args = certify;
        args.insert(args.end(), {"--days", days});
        EXPECT_EQ(service.RunCommand(args, std::string(), &output), 1) << days;
        EXPECT_NE(output.find("--days wants 1 to 90"), std::string::npos) << output;
    }
    // The maker key must be a secret key, not the online key's public file.
    std::vector<std::string> wrong = certify;
    wrong[2] = folder + "/maker.pub";
    EXPECT_EQ(service.RunCommand(wrong, std::string(), &output), 1);
    EXPECT_NE(output.find("cannot use the maker key"), std::string::npos) << output;
}

} // namespace
