#include "common/valuestore.h"

#include <cstdint>
#include <map>
#include <vector>

#include <wx/buffer.h>

#include "buildsettings.h"
#include "common/crypt.h"
#include "common/hex.h"
#include "common/servicedocument.h"
#include "platform/registry.h"
#include "platform/system.h"

const wchar_t* const kStoreKeyPath = L"HKEY_CURRENT_USER\\SOFTWARE\\TARNHOLME\\Veltra\\";
const wchar_t* const kMachineKeyPath = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\TARNHOLME\\Veltra\\";

namespace {

const wchar_t kStoreValueName[] = L"value";

using StoreEntries = std::map<std::string, std::string>; // UTF-8 texts by key

// The pass phrase constants are build settings written as hexadecimal bytes.
std::string BytesFromSetting(const char* hex)
{
    std::string bytes;
    BytesFromHex(hex, bytes);
    return bytes;
}

wxString TextFromCp932Hex(const char* hex)
{
    std::wstring text;
    platform::Cp932ToWide(BytesFromSetting(hex), text);
    return wxString(text);
}

// The whole store, or false when it is missing, does not decrypt, or is not
// exactly one map of strings to strings.
bool ReadStore(StoreEntries& entries)
{
    std::vector<std::uint8_t> cipherText;
    if (!platform::RegistryKey(kStoreKeyPath).QueryBinary(kStoreValueName, cipherText))
        return false;
    wxMemoryBuffer input;
    if (!cipherText.empty()) // an empty vector may hand out a null pointer
        input.AppendData(cipherText.data(), cipherText.size());
    wxMemoryBuffer plainText;
    if (!DecryptPBKDF1(input, plainText, MakeStorePassphrase()))
        return false;

    // The readers leave the last-error record, which belongs to the service
    // requests, as it is.
    ReplyDocument document;
    return document.Load(plainText.GetData(), plainText.GetDataLen()) &&
           document.ReadStringMap(entries) == FieldStatus::Read;
}

bool WriteStore(const StoreEntries& entries)
{
    RequestDocument document;
    for (const auto& [key, value] : entries)
        document.AddBytes(key, value.data(), value.size());
    const std::vector<std::uint8_t> packed = document.Pack();
    wxMemoryBuffer input;
    input.AppendData(packed.data(), packed.size());
    wxMemoryBuffer cipherText;
    // Writing the buffer of a failed encryption would replace the store with
    // nothing readable.
    if (!CryptPBKDF1(input, cipherText, MakeStorePassphrase()))
        return false;
    return platform::RegistryKey(kStoreKeyPath).SetBinary(kStoreValueName, cipherText.GetData(), cipherText.GetDataLen());
}

} // namespace

bool GetRegistryValue(const char* name, wxString& out)
{
    StoreEntries entries;
    if (!name || !ReadStore(entries))
        return false;
    const auto found = entries.find(name);
    if (found == entries.end())
        return false;
    out = wxString::FromUTF8(found->second.data(), found->second.size());
    return true;
}

bool GetRegistryValues(std::map<std::string, wxString>& out)
{
    StoreEntries entries;
    if (!ReadStore(entries))
        return false;
    std::map<std::string, wxString> texts;
    for (const auto& [key, value] : entries)
        texts.emplace(key, wxString::FromUTF8(value.data(), value.size()));
    out = std::move(texts);
    return true;
}

bool SetRegistryValue(const char* name, const wxString& text)
{
    if (!name)
        return false;
    StoreEntries entries;
    if (!ReadStore(entries))
        entries.clear(); // an unreadable store is replaced by this one entry
    if (text.empty()) {
        entries.erase(name);
    } else {
        const wxScopedCharBuffer utf8 = text.ToUTF8();
        entries[name] = std::string(utf8.data(), utf8.length());
    }
    return WriteStore(entries);
}

std::string MakeStorePassphrase()
{
    const wxString passphrase = TextFromCp932Hex(VELTRA_STORE_PREFIX_HEX) + wxString(platform::GetComputerName()) +
                                TextFromCp932Hex(VELTRA_STORE_SUFFIX_HEX);
    const wxScopedCharBuffer utf8 = passphrase.ToUTF8();
    return std::string(utf8.data(), utf8.length());
}

std::string CredentialPassphrase()
{
    return BytesFromSetting(VELTRA_CREDENTIAL_PASSPHRASE_HEX);
}

bool GetMachineValue(const wxString& name, wxString& out)
{
    std::wstring value;
    if (!platform::RegistryKey(kMachineKeyPath).QueryText(name.ToStdWstring(), value))
        return false;
    out = wxString(value);
    return true;
}

bool SetMachineValue(const wxString& name, const wxString& value)
{
    return platform::RegistryKey(kMachineKeyPath).SetText(name.ToStdWstring(), value.ToStdWstring());
}
