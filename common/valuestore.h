#pragma once
// The encrypted per-user value store: one binary registry value "value" under
// the current user's key, holding a map of texts.

#include <string>

#include <wx/string.h>

// "HKEY_CURRENT_USER\\SOFTWARE\\TARNHOLME\\Veltra\\" and the machine-wide twin.
extern const wchar_t* const kStoreKeyPath;
extern const wchar_t* const kMachineKeyPath;

bool GetRegistryValue(const char* name, wxString& out);
bool SetRegistryValue(const char* name, const wxString& text);

// prefix + computer name + suffix, as UTF-8 bytes; built anew on every call.
std::string MakeStorePassphrase();
// The fixed pass phrase of the remembered password (8 bytes, code page 932).
std::string CredentialPassphrase();

// Machine-wide installation values ("Version", "AppKey"); false when absent.
bool GetMachineValue(const wxString& name, wxString& out);
bool SetMachineValue(const wxString& name, const wxString& value);
