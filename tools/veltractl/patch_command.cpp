// veltractl patch verify PATCH SIG KEYFILE --version V --from MD5: checks a
// patch and its signature file as the updater does before it runs a patch.

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/patchsignature.h"
#include "tools/veltractl/commands.h"

namespace veltractl {

namespace {

// Built from wide text, so on Windows a name outside the ANSI code page still opens.
std::filesystem::path PathOf(const wxString& text)
{
    return std::filesystem::path(text.ToStdWstring());
}

// Binary mode keeps the bytes as stored, line endings included. An empty file counts as read and
// gives empty bytes.
bool ReadSmallFile(const wxString& path, std::string& bytes)
{
    std::ifstream file(PathOf(path), std::ios::binary);
    if (!file)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

// The options after the three paths: --version V --from MD5, in any order.
bool ReadOptions(const Arguments& arguments, std::string& version, std::string& from)
{
    // Words 0 to 3 are "verify" and the three paths. The bound index + 1 keeps each option's value
    // in range; an odd last word is left to the size check below.
    for (std::size_t index = 4; index + 1 < arguments.size(); index += 2) {
        if (arguments[index] == "--version")
            version = arguments[index + 1];
        else if (arguments[index] == "--from")
            from = arguments[index + 1];
        else
            return false;
    }
    // Eight words are "verify", three paths and two option pairs. A repeated option passes that
    // count but not the rest: "--version 2 --version 3" leaves from empty and is refused.
    return arguments.size() == 8 && !version.empty() && !from.empty();
}

} // namespace

int RunPatchCommand(const Arguments& arguments)
{
    wxString patchPath, signaturePath, keyPath;
    std::string version, from;
    // The size test must stay ahead of the conversions, which index words 1 to 3.
    if (arguments.empty() || arguments[0] != "verify" || arguments.size() < 4 ||
        !TextFromArgument(arguments[1], patchPath) || !TextFromArgument(arguments[2], signaturePath) ||
        !TextFromArgument(arguments[3], keyPath) || !ReadOptions(arguments, version, from))
        return UsageError();

    std::string keyText, signatureText, reason;
    std::vector<MinisignPublicKey> keys;
    if (!ReadSmallFile(keyPath, keyText)) {
        PrintError("patch verify: cannot read " + keyPath);
        return kExitFailure;
    }
    if (!ParsePublicKeys(keyText, keys, reason)) {
        PrintError("patch verify: " + keyPath + ": " + wxString::FromUTF8(reason));
        return kExitFailure;
    }
    if (!ReadSmallFile(signaturePath, signatureText)) {
        PrintError("patch verify: cannot read " + signaturePath);
        return kExitFailure;
    }
    std::ifstream patch(PathOf(patchPath), std::ios::binary);
    if (!patch) {
        PrintError("patch verify: cannot read " + patchPath);
        return kExitFailure;
    }
    // The patch goes in as an open stream, not read into memory as the key and signature files
    // are. A refusal shares the exit code of an unreadable file; the message tells them apart.
    if (!VerifyPatchStream(patch, signatureText, keys, version, from, reason)) {
        PrintError("patch verify: refused: " + wxString::FromUTF8(reason));
        return kExitFailure;
    }
    PrintLine("patch verify: signature good for version " + wxString::FromUTF8(version) + " from " +
              wxString::FromUTF8(from));
    return kExitOk;
}

} // namespace veltractl
