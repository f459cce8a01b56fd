#pragma once
// What every fuzz target shares: one private scratch folder per fuzzing
// process (registry roots, save folders, runtime folder), the toolkit's base
// library started once, and its log silenced so a run prints only findings.

#include <cstddef>
#include <cstdint>
#include <string>

namespace veltra_fuzz {

// Sets up the scratch folder and the environment that points the registry
// and the runtime folder into it. The fuzz programs' LLVMFuzzerInitialize
// (here) calls it, then SetUpTarget.
void Initialize();

// What a target sets up once before its first input; nothing unless the
// target defines it.
void SetUpTarget();

// The scratch folder (absolute, no trailing separator).
const std::string& Scratch();

// Removes a folder below the scratch folder with everything in it.
void RemoveTree(const std::string& path);

// Writes bytes to a file, creating its folders.
bool WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size);

} // namespace veltra_fuzz
