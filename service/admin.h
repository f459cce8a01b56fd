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
