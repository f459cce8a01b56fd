#pragma once
// Machine and user identity, randomness and code page conversion.

#include <cstddef>
#include <string>

namespace platform {

// The computer's NetBIOS name (GetComputerNameW); elsewhere the host name up
// to its first dot. Empty when it cannot be read.
std::wstring GetComputerName();

// The login name of the user running the process; empty when unknown.
std::wstring GetLoginName();

// Fills the buffer from the operating system's cryptographic random source.
bool GetRandomBytes(void* buffer, std::size_t size);

// Code page 932 (Shift_JIS as Windows defines it) on every platform.
// False when a character has no form in the target encoding.
bool WideToCp932(const std::wstring& text, std::string& out);
bool Cp932ToWide(const std::string& bytes, std::wstring& out);

} // namespace platform
