#pragma once
// Signed answers of the version check: the online key the service signs
// with (common/statement.h), how "serve" takes it up, and the maker's
// command that certifies it.

#include <cstdint>
#include <memory>
#include <string>

#include "common/statement.h"
#include "service/documentwriter.h"

class CommandLine;
namespace httplib { struct Request; }

// A certificate that runs out within this many days stops "serve" from
// starting unless it is told to go on.
constexpr int kStatementKeyWarningDays = 14;

struct StatementKeyFiles {
    std::string secretKeyPath;   // --statement-key: "minisign -G -W" secret key
    std::string certificatePath; // --statement-certificate
    bool allowExpiring = false;  // --allow-expiring
};

// Reads the key and its certificate and weighs the certificate's expiry at
// `now`; false with the reason on standard error. summary gets the part of
// the start line that names the key and its days left.
bool LoadStatementSigner(const StatementKeyFiles& files, std::int64_t now,
                         std::shared_ptr<const StatementSigner>& signer, std::string& summary);

// The version check's answer as sent: signed over the request's path and
// query as received when there is a signer and the request sent a nonce.
// Older programs send none; their answers stay unsigned. A signed answer
// covers its own request, so each is made anew.
std::string PackVersionReply(const DocumentWriter& reply, const StatementSigner* signer, const httplib::Request& req,
                             std::int64_t time);

// veltra-service certify-statement-key --maker-key FILE --online-key FILE
//   --out FILE [--days N]: the certificate of an online key (its public key
// file, in the form the service sends it), signed with an unencrypted maker
// secret key (a password-protected one signs with the minisign command line
// that docs/updater.md gives).
int CertifyStatementKey(const CommandLine& options, std::int64_t now);
