#pragma once
// Hexadecimal text to bytes (either letter case), for build settings and
// command-line arguments.

#include <string>

// False for an odd number of digits or any other character; bytes is then
// left as it was.
bool BytesFromHex(const std::string& hex, std::string& bytes);
