#pragma once
// Hexadecimal text to bytes and back, for build settings, command-line
// arguments, digests and the cipher's text form. Toolkit-free.

#include <cstddef>
#include <string>

enum class HexLetters { Either, UpperOnly, LowerOnly };

// False for an odd number of digits or any other character (letters of a
// case `accepted` leaves out included); bytes is then left as it was.
bool BytesFromHex(const std::string& hex, std::string& bytes, HexLetters accepted = HexLetters::Either);

// Two digits a byte; letters in lower case unless asked for upper.
std::string HexFromBytes(const void* bytes, std::size_t length, HexLetters letters = HexLetters::LowerOnly);
