// The Windows command line of a program and its arguments, shared by every
// backend so its quoting is tested everywhere.

#include "platform/process.h"

namespace platform {

namespace {

bool NeedsQuotes(const std::wstring& argument)
{
    return argument.empty() || argument.find_first_of(L" \t\n\v\"") != std::wstring::npos;
}

// The C runtime reads 2n backslashes before a quote as n backslashes and the
// quote as a delimiter, 2n+1 as n backslashes and a literal quote; elsewhere
// backslashes are literal.
void AppendQuoted(const std::wstring& argument, std::wstring& commandLine)
{
    if (!NeedsQuotes(argument)) {
        commandLine += argument;
        return;
    }
    commandLine += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            commandLine.append(backslashes * 2 + 1, L'\\');
        else
            commandLine.append(backslashes, L'\\');
        backslashes = 0;
        commandLine += c;
    }
    // Before the closing quote every backslash must be doubled.
    commandLine.append(backslashes * 2, L'\\');
    commandLine += L'"';
}

} // namespace

bool BuildWindowsCommandLine(const std::wstring& program, const std::vector<std::wstring>& arguments,
                             std::wstring& commandLine)
{
    // The program name ends at the next quote and takes backslashes
    // literally, so it is quoted as a whole and must not hold a quote.
    if (program.empty() || program.find(L'"') != std::wstring::npos)
        return false;
    std::wstring line = L"\"" + program + L"\"";
    for (const std::wstring& argument : arguments) {
        line += L' ';
        AppendQuoted(argument, line);
    }
    commandLine = std::move(line);
    return true;
}

} // namespace platform
