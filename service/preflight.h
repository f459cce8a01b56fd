#pragma once
// The check before a release is published: every address serves the
// published bytes, and its ".minisig" the published signature.

#include <cstdint>
#include <string>

struct PreflightExpectation {
    std::string md5;        // of the patch file
    std::int64_t size = 0;  // of the patch file
    std::string signature;  // the signature file's bytes; empty: unsigned, no ".minisig" fetched
};

// Fetches the address (at most the published size, plus one byte to see a
// longer file) and its signature (at most 4 KiB), within `seconds` in all.
// False with the reason when either is unreachable or differs.
bool PreflightAddress(const std::string& address, const PreflightExpectation& expected, int seconds,
                      std::string& reason);
