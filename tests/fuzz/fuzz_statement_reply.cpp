// The signed version answer and the minisign files inside it: every part a
// forger controls is read before any signature is known to hold. The input
// is taken as a whole reply, and as each text the readers take apart.
#include <string>
#include <vector>

#include "common/statement.h"
#include "tests/fuzz/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A trusted key the input may name by its id (all zero bytes).
    static const std::vector<MinisignPublicKey> trusted{MinisignPublicKey{}};
    const std::string text(reinterpret_cast<const char*>(data), size);
    VerifiedStatement verified;
    std::string reason;
    VerifyStatementReply(data, size, trusted, "/products/12/patches/next.mpac?md5=0&nonce=0", 1799064000, verified,
                         reason);
    ReadStatementReply(data, size, trusted, verified, reason);
    CertifiedKey certified;
    CheckStatementCertificate(text, text, trusted, certified, reason);
    MinisignCheck checked;
    CheckMinisignSignature(text, trusted, checked, reason);
    MinisignSecretKey secret;
    ParseSecretKey(text, secret, reason);
    StatementKeyBinding binding;
    ParseStatementKeyComment(text, binding, reason);
    return 0;
}
