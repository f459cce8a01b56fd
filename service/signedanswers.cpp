/*
 * Reads the service's signing key at start-up, packs version answers with or without a signature,
 * and issues the certificate for such a key. LoadStatementSigner hands a signer over only after
 * reading, loading and the expiry check have all passed. PackVersionReply takes a signer by
 * pointer, where null means unsigned. CertifyStatementKey stands apart as a command whose return
 * value is an exit code.
 */
#include "service/signedanswers.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include <httplib.h>
#include <sys/stat.h>

#include "service/commandline.h"
#include "service/returncodes.h"

namespace {

// The iterators read the stream's buffer directly, so it is a failed open that makes this return
// false. An empty file counts as read, with empty text left for the parsers to judge.
bool ReadKeyFile(const std::string& path, std::string& text)
{
    std::ifstream file(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return static_cast<bool>(file) || file.eof();
}

// Returns 1 so that a command can report and exit in one statement; LoadStatementSigner ignores
// the value and returns false itself.
int Refuse(const std::string& message)
{
    std::fprintf(stderr, "veltra-service: %s\n", message.c_str());
    return 1;
}

} // namespace

bool LoadStatementSigner(const StatementKeyFiles& files, std::int64_t now,
                         std::shared_ptr<const StatementSigner>& signer, std::string& summary)
{
    std::string secret;
    std::string certificate;
    std::string reason;
    if (!ReadKeyFile(files.secretKeyPath, secret) || !ReadKeyFile(files.certificatePath, certificate)) {
        Refuse("cannot read the statement key " + files.secretKeyPath + " or its certificate " +
               files.certificatePath);
        return false;
    }
    struct stat info{};
    // Any group or other permission bit triggers the warning, so mode 0640 does and 0600 does not.
    // It never stops the start, and a failing stat merely skips it.
    if (::stat(files.secretKeyPath.c_str(), &info) == 0 && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        std::fprintf(stderr, "veltra-service: warning: others can read or change the statement key %s "
                             "(chmod 600 it)\n", files.secretKeyPath.c_str());
    // Filled as a local object, so the caller's signer stays as it was on every failure.
    auto loaded = std::make_shared<StatementSigner>();
    if (!loaded->Load(secret, certificate, reason)) {
        Refuse("cannot use the statement key " + files.secretKeyPath + ": " + reason);
        return false;
    }
    const StatementKeyBinding& binding = loaded->Certified().binding;
    const std::int64_t left = DaysLeft(binding, now);
    summary = "answers signed by statement key " + binding.keyId + ", certified until " +
              FormatCalendarDay(binding.expiryDay) + " (" + std::to_string(left) + " days left)";
    // With a limit of 14, 14 days left pass and 13 are refused; allowExpiring lifts this check
    // altogether. The summary is already filled in when this refuses.
    if (left < kStatementKeyWarningDays && !files.allowExpiring) {
        Refuse("the statement key's certificate " + std::string(left > 0 ? "expires" : "expired") + " on " +
               FormatCalendarDay(binding.expiryDay) + " (" + std::to_string(left) +
               " days left): certify a new key, or start with --allow-expiring");
        return false;
    }
    signer = std::move(loaded);
    return true;
}

std::string PackVersionReply(const DocumentWriter& reply, const StatementSigner* signer, const httplib::Request& req,
                             std::int64_t time)
{
    if (!signer || !req.has_param("nonce"))
        return reply.Pack();
    // An empty result means signing failed. The fallback carries only a return code, so the real
    // answer never goes out unsigned in place of a signed one.
    const std::string signedReply = SignReplyDocument(reply.Pack(), *signer, req.target, time);
    // What cannot be signed is a failure of the service's own.
    return signedReply.empty() ? DocumentWriter().Int("return_code", version::kServiceError).Pack() : signedReply;
}

int CertifyStatementKey(const CommandLine& options, std::int64_t now)
{
    std::string makerText;
    std::string onlineText;
    std::string reason;
    if (!ReadKeyFile(options.Get("maker-key"), makerText) || !ReadKeyFile(options.Get("online-key"), onlineText))
        return Refuse("cannot read " + options.Get("maker-key") + " or " + options.Get("online-key"));
    MinisignSecretKey maker;
    if (!ParseSecretKey(makerText, maker, reason))
        return Refuse("cannot use the maker key: " + reason);
    std::vector<MinisignPublicKey> online;
    if (!ParsePublicKeys(onlineText, online, reason) || online.size() != 1)
        return Refuse("the online key file is not one minisign public key");
    const std::string daysText = options.Get("days", std::to_string(kMaxStatementKeyDays));
    // Three digits at most keep std::stoi within range; "1000" or "+30" becomes -1, which the
    // range check below refuses.
    const int days = daysText.size() <= 3 && daysText.find_first_not_of("0123456789") == std::string::npos
                         ? std::stoi(daysText)
                         : -1;
    if (days < 1 || days > kMaxStatementKeyDays)
        return Refuse("--days wants 1 to " + std::to_string(kMaxStatementKeyDays));
    StatementKeyBinding binding;
    binding.keyId = KeyIdText(online[0].keyId);
    binding.expiryDay = DayOf(now) + days;
    std::string certificate;
    if (!SignMinisign(maker, FormatPublicKey(online[0]), FormatStatementKeyComment(binding), certificate))
        return Refuse("cannot sign the certificate");
    // Opened only after signing has succeeded, because truncation would otherwise destroy an
    // existing certificate for nothing.
    std::ofstream out(options.Get("out"), std::ios::binary | std::ios::trunc);
    out << certificate;
    // Flushing brings out write errors still hidden in the buffer; a failed open shows here too,
    // as the stream stays in its failed state.
    if (!out.flush())
        return Refuse("cannot write " + options.Get("out"));
    std::printf("certified statement key %s until %s\n", binding.keyId.c_str(),
                FormatCalendarDay(binding.expiryDay).c_str());
    return 0;
}
