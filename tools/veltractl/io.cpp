// Standard streams of veltractl: texts go out as UTF-8, data unchanged.

#include <cstdio>

#include <wx/arrstr.h>

#include "platform/system.h"
#include "tools/veltractl/commands.h"

namespace veltractl {

namespace {

void WriteUtf8Line(FILE* stream, const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.ToUTF8();
    std::fwrite(utf8.data(), 1, utf8.length(), stream);
    std::fputc('\n', stream);
}

} // namespace

void PrintLine(const wxString& text)
{
    WriteUtf8Line(stdout, text);
}

void PrintError(const wxString& text)
{
    WriteUtf8Line(stderr, text);
}

int UsageError()
{
    wxString usage = "usage:";
    for (const Command& command : Commands()) {
        for (const wxString& form : wxSplit(command.usage, '\n', '\0'))
            usage += "\n  veltractl " + form;
    }
    PrintError(usage);
    return kExitUsage;
}

bool ReadAllStandardInput(std::string& bytes)
{
    // Text mode would change the bytes read.
    if (!platform::UseBinaryMode(stdin))
        return false;
    char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0)
        bytes.append(chunk, got);
    return !std::ferror(stdin);
}

bool WriteStandardOutput(const void* bytes, std::size_t length)
{
    if (!platform::UseBinaryMode(stdout))
        return false;
    return std::fwrite(bytes, 1, length, stdout) == length && std::fflush(stdout) == 0;
}

bool TextFromArgument(const std::string& argument, wxString& text)
{
    const wxString converted = wxString::FromUTF8(argument.data(), argument.size());
    // The conversion gives an empty text for bytes that are not UTF-8.
    if (converted.empty() && !argument.empty())
        return false;
    text = converted;
    return true;
}

} // namespace veltractl
