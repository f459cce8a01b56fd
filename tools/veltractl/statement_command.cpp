// veltractl statement show REPLY KEYFILE: what a signed version answer says
// and who signed it; veltractl statement check REPLY KEYFILE --request PATH:
// whether the programs would act on it as the answer to that request (path
// and query as sent), by the machine's clock.

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <msgpack.hpp>

#include "common/statement.h"
#include "tools/veltractl/commands.h"

namespace veltractl {

namespace {

bool ReadWholeFile(const wxString& path, std::string& bytes)
{
    // Binary mode keeps the packed bytes as they are on Windows, where text mode would turn CR LF
    // into LF. An empty file counts as read and gives empty bytes.
    std::ifstream file(std::filesystem::path(path.ToStdWstring()), std::ios::binary);
    if (!file)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

// Bytes that are not valid UTF-8 come out as an empty string.
wxString Text(const std::string& utf8)
{
    return wxString::FromUTF8(utf8);
}

// The signed reply's fields, one per line, values as msgpack-c prints them.
void PrintReply(const std::vector<std::uint8_t>& packed)
{
    // The handle owns the memory that fields points into, so it has to live until the loop ends.
    // The root is taken for a map without a test: packed must hold one, with string keys, since
    // as<std::string>() throws on a number, say.
    const msgpack::object_handle reply =
        msgpack::unpack(reinterpret_cast<const char*>(packed.data()), packed.size());
    const msgpack::object_map& fields = reply.get().via.map;
    for (std::uint32_t i = 0; i < fields.size; ++i) {
        std::ostringstream line;
        line << "  " << fields.ptr[i].key.as<std::string>() << " = " << fields.ptr[i].val;
        PrintLine(Text(line.str()));
    }
}

void PrintStatement(const VerifiedStatement& verified, std::int64_t now)
{
    const StatementKeyBinding& binding = verified.key.binding;
    PrintLine("request: " + Text(verified.request));
    PrintLine("time: " + Text(FormatUtcTime(verified.time)));
    PrintLine("signed by statement key " + Text(binding.keyId) + ", certified by " +
              Text(KeyIdText(verified.key.makerKeyId)) + " until " + Text(FormatCalendarDay(binding.expiryDay)) +
              wxString::Format(" (%lld days left)", static_cast<long long>(DaysLeft(binding, now))));
    PrintLine("reply:");
    PrintReply(verified.reply);
}

} // namespace

int RunStatementCommand(const Arguments& arguments)
{
    wxString replyPath, keyPath;
    // For check the words are check, REPLY, KEYFILE, --request, PATH, so PATH is arguments[4]. The
    // sizes are tested first and a mismatch ends the condition below, so no index runs past the
    // end.
    const bool check = arguments.size() == 5 && arguments[0] == "check" && arguments[3] == "--request";
    if (!(check || (arguments.size() == 3 && arguments[0] == "show")) ||
        !TextFromArgument(arguments[1], replyPath) || !TextFromArgument(arguments[2], keyPath))
        return UsageError();
    const wxString command = "statement " + Text(arguments[0]) + ": ";
    std::string reply, keyText, reason;
    std::vector<MinisignPublicKey> keys;
    if (!ReadWholeFile(replyPath, reply) || !ReadWholeFile(keyPath, keyText)) {
        PrintError(command + "cannot read " + replyPath + " or " + keyPath);
        return kExitFailure;
    }
    if (!ParsePublicKeys(keyText, keys, reason)) {
        PrintError(command + keyPath + ": " + Text(reason));
        return kExitFailure;
    }
    // Read once, so that the verdict and the days left shown by PrintStatement go by the same
    // moment.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    VerifiedStatement verified;
    // Only check hands over the request and the time. show passes neither, so what it prints has
    // not been matched against them. The request goes in as the raw argument, without
    // TextFromArgument.
    const bool good = check ? VerifyStatementReply(reply.data(), reply.size(), keys, arguments[4], now, verified, reason)
                            : ReadStatementReply(reply.data(), reply.size(), keys, verified, reason);
    if (!good) {
        PrintError(command + "refused: " + Text(reason));
        return kExitFailure;
    }
    PrintStatement(verified, now);
    if (check)
        PrintLine(command + "the programs act on this answer");
    return kExitOk;
}

} // namespace veltractl
