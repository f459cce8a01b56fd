#pragma once
// The veltra-service command line: the admin subcommands that prepare the
// database, and "serve".

#include <cstdio>
#include <string>
#include <vector>

// args are the words after the program name. The password of add-user is
// read from `input` (its first line), never from the arguments.
int RunServiceCommand(const std::vector<std::string>& args, std::FILE* input);

void PrintUsage(std::FILE* out);

class ServiceStore;
// For the commands: the reason on stderr and exit code 1; a usage error with
// the usage and exit code 2; the store opened, or false with the reason
// printed.
int CommandFailed(const std::string& message);
int CommandUsageError(const std::string& message);
bool OpenCommandStore(ServiceStore& store, const std::string& location);
