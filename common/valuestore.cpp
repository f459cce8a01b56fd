#include "common/valuestore.h"

#include <atomic>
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

// Sign-in data: whoever has it can sign in as the player.
const char* const kSecretEntries[] = {"Email", "Password"};
const char kSealedPrefix[] = "sealed1:";

std::atomic<SecretSealFunction> g_seal{nullptr};
std::atomic<SecretOpenFunction> g_open{nullptr};

// Binds a sealed value to its entry: moved to another entry it does not open.
std::string SealPurpose(const std::string& name)
{
    return "veltra value store: " + name;
}

bool IsSealedForm(const std::string& stored)
{
    return stored.compare(0, std::char_traits<char>::length(kSealedPrefix), kSealedPrefix) == 0;
}

// The stored form of an entry: secret entries sealed.
bool StoredForm(const std::string& name, const std::string& utf8, std::string& stored)
{
    if (!IsSecretEntry(name)) {
        stored = utf8;
        return true;
    }
    const SecretSealFunction seal = g_seal.load();
    std::string sealed, error;
    if (!seal || !seal(utf8, SealPurpose(name), sealed, error))
        return false;
    stored = kSealedPrefix + HexFromBytes(sealed.data(), sealed.size(), HexLetters::UpperOnly);
    return true;
}

// The text of a stored entry: sealed ones opened; false when that fails.
// A secret entry without the prefix was written before sealing and is
// taken as it is.
bool ReadableForm(const std::string& name, const std::string& stored, std::string& utf8)
{
    if (!IsSecretEntry(name) || !IsSealedForm(stored)) {
        utf8 = stored;
        return true;
    }
    const SecretOpenFunction open = g_open.load();
    std::string sealed, error;
    return open && BytesFromHex(stored.substr(std::char_traits<char>::length(kSealedPrefix)), sealed) &&
           open(sealed, SealPurpose(name), utf8, error);
}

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
    std::string utf8;
    if (found == entries.end() || !ReadableForm(found->first, found->second, utf8))
        return false;
    out = wxString::FromUTF8(utf8.data(), utf8.size());
    return true;
}

bool GetRegistryValues(std::map<std::string, wxString>& out)
{
    StoreEntries entries;
    if (!ReadStore(entries))
        return false;
    std::map<std::string, wxString> texts;
    for (const auto& [key, value] : entries) {
        std::string utf8;
        if (ReadableForm(key, value, utf8))
            texts.emplace(key, wxString::FromUTF8(utf8.data(), utf8.size()));
    }
    out = std::move(texts);
    return true;
}

bool SetRegistryValue(const char* name, const wxString& text)
{
    if (!name)
        return false;
    StoreEntries entries;
    const bool readable = ReadStore(entries);
    if (!readable)
        entries.clear(); // an unreadable store is replaced by this one entry
    bool sealed = true;
    if (text.empty()) {
        // Every start of the launcher removes its one-shot flag, nearly
        // always absent: a store that would not change is not written (each
        // write goes to disk before it returns).
        if (entries.erase(name) == 0 && readable)
            return true;
    } else {
        const wxScopedCharBuffer utf8 = text.ToUTF8();
        std::string stored;
        sealed = StoredForm(name, std::string(utf8.data(), utf8.length()), stored);
        // A secret that cannot be sealed is not kept at all: an earlier
        // value, perhaps in the unsealed form, must not stay behind either.
        if (sealed)
            entries[name] = stored;
        else
            entries.erase(name);
    }
    return WriteStore(entries) && sealed;
}

void SetSecretSealer(SecretSealFunction seal, SecretOpenFunction open)
{
    g_seal = seal;
    g_open = open;
}

bool IsSecretEntry(const std::string& name)
{
    for (const char* secret : kSecretEntries) {
        if (name == secret)
            return true;
    }
    return false;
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
