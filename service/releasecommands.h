#pragma once
// The admin subcommands of releases: publish-patch, list-patches,
// unpublish-patch, rollout and rollout-status.

#include <string>
#include <vector>

constexpr int kNotAReleaseCommand = -1;

// The exit code of the command, or kNotAReleaseCommand when `command` is
// not one of them.
int RunReleaseCommand(const std::string& command, const std::vector<std::string>& args);
