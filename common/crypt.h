#pragma once
// The one cipher of the system: AES-256-ECB with PKCS#7 padding, the key
// derived with EVP_BytesToKey over MD5 from the caller's pass phrase, the salt
// "30726352" and 2048 iterations. Failures return false and log a status
// record; outputs are left unchanged on failure.

#include <string>

#include <wx/buffer.h>
#include <wx/string.h>

bool CryptPBKDF1(const wxMemoryBuffer& input, wxMemoryBuffer& output, const std::string& passphrase);
bool DecryptPBKDF1(const wxMemoryBuffer& input, wxMemoryBuffer& output, const std::string& passphrase);

// Text forms: the plaintext is the text in code page 932 (a text that code
// page 932 cannot hold is refused); the ciphertext is upper-case hexadecimal,
// two digits a byte.
bool CryptPBKDF1(const wxString& input, wxString& output, const std::string& passphrase);
bool DecryptPBKDF1(const wxString& input, wxString& output, const std::string& passphrase);
