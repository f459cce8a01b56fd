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
// Writes one entry; an empty text removes it. An unreadable store is replaced
// by a store holding only this entry. False when the store could not be
// written (callers may ignore it, the store is then left as it was).
bool SetRegistryValue(const char* name, const wxString& text);
// Every entry of the store, for diagnostics; false like GetRegistryValue.
bool GetRegistryValues(std::map<std::string, wxString>& out);

// prefix + computer name + suffix, as UTF-8 bytes; built anew on every call.
std::string MakeStorePassphrase();
// The fixed pass phrase of the remembered password (8 bytes, code page 932).
std::string CredentialPassphrase();

// Machine-wide installation values ("Version", "AppKey"); false when absent.
bool GetMachineValue(const wxString& name, wxString& out);
bool SetMachineValue(const wxString& name, const wxString& value);
