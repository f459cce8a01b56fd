// veltractl crypt encrypt|decrypt --passphrase-hex HEX: the buffer form of
// the cipher from standard input to standard output.

#include <wx/buffer.h>

#include "common/crypt.h"
#include "tools/veltractl/commands.h"

namespace veltractl {

namespace {

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool BytesFromHex(const std::string& hex, std::string& bytes)
{
    if (hex.size() % 2 != 0)
        return false;
    std::string decoded;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigitValue(hex[i]);
        const int low = HexDigitValue(hex[i + 1]);
        if (high < 0 || low < 0)
            return false;
        decoded += static_cast<char>(high * 16 + low);
    }
    bytes = std::move(decoded);
    return true;
}

} // namespace

int RunCryptCommand(const Arguments& arguments)
{
    std::string passphrase;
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
    if (!ok) {
        PrintError(encrypt ? "crypt: encryption failed" : "crypt: decryption failed (wrong pass phrase or damaged input)");
        return kExitFailure;
    }
    if (!WriteStandardOutput(out.GetData(), out.GetDataLen())) {
        PrintError("crypt: cannot write the standard output");
        return kExitFailure;
    }
    return kExitOk;
}

} // namespace veltractl
