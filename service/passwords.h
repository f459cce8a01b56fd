#pragma once
// Password hashing for the accounts of the reference service, and the random
// tokens (session keys, cookies) it hands out.

#include <cstddef>
#include <string>

// PBKDF2-HMAC-SHA256 over a 16-byte random salt; the iteration count is kept
// with each hash so it can be raised later without breaking old accounts.
struct PasswordHash {
    std::string salt;  // raw bytes
    std::string hash;  // raw bytes, 32
    int iterations = 0;
};

constexpr int kPasswordIterations = 100000;

bool HashPassword(const std::string& password, int iterations, PasswordHash& out);
// Constant-time comparison of the derived key; false also when hashing fails.
bool VerifyPassword(const std::string& password, const PasswordHash& stored);

// Lower-case hexadecimal of `bytes` bytes from OpenSSL's random generator;
// empty when the generator fails.
std::string RandomHex(std::size_t bytes);
std::string ToHex(const std::string& bytes);
// MD5 of the bytes as 32 lower-case hexadecimal digits.
std::string Md5Hex(const std::string& bytes);
std::string Md5Hex(const char* bytes, std::size_t size);
bool IsMd5Hex(const std::string& text);
