#pragma once
// The commands of veltractl. A new command is one source file defining its
// Run…Command function, its declaration below and one row in the table in
// commands.cpp.

#include <cstddef>
#include <string>
#include <vector>

#include <wx/string.h>

namespace veltractl {

enum ExitCode { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

// The words after the command's name, as given (UTF-8 bytes).
using Arguments = std::vector<std::string>;
using CommandFunction = int (*)(const Arguments& arguments);

struct Command {
    const char* name;
    // One line per form, without the program name, e.g. "store get KEY".
    const char* usage;
    CommandFunction run;
};

const std::vector<Command>& Commands();

// The commands.
int RunStoreCommand(const Arguments& arguments);
int RunCryptCommand(const Arguments& arguments);
int RunMd5Command(const Arguments& arguments);
int RunUserDirCommand(const Arguments& arguments);
int RunSaveCommand(const Arguments& arguments);
int RunPoolCommand(const Arguments& arguments);
int RunMachineCommand(const Arguments& arguments);
int RunPatchCommand(const Arguments& arguments);
int RunStatementCommand(const Arguments& arguments);
int RunInstallCommand(const Arguments& arguments);

// Output, always UTF-8 whatever the locale.
void PrintLine(const wxString& text);
void PrintError(const wxString& text);
// Prints the usage of every command on stderr; returns kExitUsage.
int UsageError();

// Binary-safe standard streams.
bool ReadAllStandardInput(std::string& bytes);
bool WriteStandardOutput(const void* bytes, std::size_t length);

// A UTF-8 argument as text; false for bytes that are not UTF-8.
bool TextFromArgument(const std::string& argument, wxString& text);

} // namespace veltractl
