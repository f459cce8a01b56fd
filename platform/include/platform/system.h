#pragma once
// Machine and user identity, randomness and code page conversion.

#include "platform/windowsmacros.h"

#include <cstddef>
#include <cstdio>
#include <string>

namespace platform {

// The computer's NetBIOS name (GetComputerNameW). Elsewhere the host name up
// to its first dot, cut to 15 characters and with ASCII letters in upper case,
// the form a NetBIOS name of that host would have. On every platform the
// environment variable VELTRA_COMPUTER_NAME, when set, replaces it as it is
// (tests use it; an empty value stands for a name that cannot be read).
// Empty when it cannot be read.
std::wstring GetComputerName();

// The login name of the user running the process (elsewhere: the effective
// user's account name, else $USER); empty when unknown.
std::wstring GetLoginName();

// Fills the buffer from the operating system's cryptographic random source.
bool GetRandomBytes(void* buffer, std::size_t size);

// Code page 932 (Shift_JIS as Windows defines it) on every platform.
// False when a character has no form in the target encoding (no best-fit or
// replacement characters) or the input ends inside a character; out is then
// untouched.
bool WideToCp932(const std::wstring& text, std::string& out);
bool Cp932ToWide(const std::string& bytes, std::wstring& out);

// Makes a standard stream carry bytes unchanged: on Windows the C runtime
// opens them in text mode (CR-LF translation, Ctrl-Z ends input); POSIX
// streams already carry bytes as they are. False when the mode cannot be set.
bool UseBinaryMode(std::FILE* stream);

} // namespace platform
