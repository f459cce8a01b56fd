// veltractl crypt encrypt|decrypt --passphrase-hex HEX: the buffer form of
// the cipher from standard input to standard output.

#include <wx/buffer.h>

#include "common/crypt.h"
#include "common/hex.h"
#include "tools/veltractl/commands.h"

namespace veltractl {

int RunCryptCommand(const Arguments& arguments)
{
    std::string passphrase;
    // The count is tested first, so the indexing after it stays in range; BytesFromHex comes last
    // and fills passphrase as part of the check.
    if (arguments.size() != 3 || (arguments[0] != "encrypt" && arguments[0] != "decrypt") ||
        arguments[1] != "--passphrase-hex" || !BytesFromHex(arguments[2], passphrase))
        return UsageError();
    const bool encrypt = arguments[0] == "encrypt";

    std::string input;
    if (!ReadAllStandardInput(input)) {
        PrintError("crypt: cannot read the standard input");
        return kExitFailure;
    }
    wxMemoryBuffer in;
    in.AppendData(input.data(), input.size());
    wxMemoryBuffer out;
    const bool ok = encrypt ? CryptPBKDF1(in, out, passphrase) : DecryptPBKDF1(in, out, passphrase);
    // Nothing has been written up to here, so a failed run leaves standard output empty.
    if (!ok) {
        PrintError(encrypt ? "crypt: encryption failed" : "crypt: decryption failed (wrong pass phrase or damaged input)");
        return kExitFailure;
    }
    // WriteStandardOutput also flushes, so an error that shows only when the buffered bytes go out
    // still ends in kExitFailure.
    if (!WriteStandardOutput(out.GetData(), out.GetDataLen())) {
        PrintError("crypt: cannot write the standard output");
        return kExitFailure;
    }
    return kExitOk;
}

} // namespace veltractl
