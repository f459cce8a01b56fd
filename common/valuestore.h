#pragma once
// The encrypted per-user value store: one binary registry value "value" under
// the current user's key, holding a map of texts.

#include <map>
#include <string>

#include <wx/string.h>

// "HKEY_CURRENT_USER\\SOFTWARE\\TARNHOLME\\Veltra\\" and the machine-wide twin.
extern const wchar_t* const kStoreKeyPath;
extern const wchar_t* const kMachineKeyPath;

// True with the text when the store exists, decrypts, is a map of texts and
// has the key. A store that is missing or unreadable reads as empty.
bool GetRegistryValue(const char* name, wxString& out);
// Writes one entry; an empty text removes it (a readable store without the
// entry is left untouched). An unreadable store is replaced by a store holding
// only this entry. False when the store could not be
// written (callers may ignore it, the store is then left as it was).
bool SetRegistryValue(const char* name, const wxString& text);
// Every entry of the store, for diagnostics; false like GetRegistryValue.
// Secret entries that cannot be opened are left out, as they read.
bool GetRegistryValues(std::map<std::string, wxString>& out);

// The secret entries ("Email", "Password") are sealed for the current user
// (platform/usersecrets.h) inside the store's own cipher, whose key the
// program builds from constants and the computer's name. Such an entry is
// written as "sealed1:" and the sealed bytes in hexadecimal; one written
// before sealing existed (no prefix) still reads as it is and is sealed at
// its next write. A sealed entry that does not open (another user, another
// computer, its keeper gone) reads as absent; the other entries stay.
//
// The sealing comes from the program: whoever reads or writes secret entries
// installs it once at start-up (SetSecretSealer(platform::SealForUser,
// platform::OpenForUser)), so that the store itself needs no keychain
// library. Without it, sealed entries read as absent and secret entries
// cannot be written (SetRegistryValue then removes them and returns false).
using SecretSealFunction = bool (*)(const std::string& plain, const std::string& purpose, std::string& sealed,
                                    std::string& error);
using SecretOpenFunction = bool (*)(const std::string& sealed, const std::string& purpose, std::string& plain,
                                    std::string& error);
void SetSecretSealer(SecretSealFunction seal, SecretOpenFunction open);
bool IsSecretEntry(const std::string& name);

// prefix + computer name + suffix, as UTF-8 bytes; built anew on every call.
std::string MakeStorePassphrase();
// The fixed pass phrase of the remembered password (8 bytes, code page 932).
std::string CredentialPassphrase();

// Machine-wide installation values ("Version", "AppKey"); false when absent.
bool GetMachineValue(const wxString& name, wxString& out);
bool SetMachineValue(const wxString& name, const wxString& value);
