#pragma once
// The value store's document as it lies in the registry, below the store's
// own cipher: for tests that write entries the way an earlier version did
// (unsealed) or look at how an entry is kept.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <wx/buffer.h>

#include "common/crypt.h"
#include "common/servicedocument.h"
#include "common/valuestore.h"
#include "platform/registry.h"

namespace store_document {

// The decrypted document; "<no value>" or "<not decryptable>" otherwise.
inline std::string Read()
{
    std::vector<std::uint8_t> cipherText;
    if (!platform::RegistryKey(kStoreKeyPath).QueryBinary(L"value", cipherText))
        return "<no value>";
    wxMemoryBuffer in;
    in.AppendData(cipherText.data(), cipherText.size());
    wxMemoryBuffer out;
    if (!DecryptPBKDF1(in, out, MakeStorePassphrase()))
        return "<not decryptable>";
    return std::string(static_cast<const char*>(out.GetData()), out.GetDataLen());
}

// Replaces the store with the given document, encrypted as the store is.
inline bool Write(const std::string& document)
{
    wxMemoryBuffer in;
    in.AppendData(document.data(), document.size());
    wxMemoryBuffer out;
    return CryptPBKDF1(in, out, MakeStorePassphrase()) &&
           platform::RegistryKey(kStoreKeyPath).SetBinary(L"value", out.GetData(), out.GetDataLen());
}

// The entries as stored (sealed ones sealed); empty when the store does not read.
inline std::map<std::string, std::string> Entries()
{
    const std::string document = Read();
    ReplyDocument reply;
    std::map<std::string, std::string> entries;
    if (!reply.Load(document.data(), document.size()) || reply.ReadStringMap(entries) != FieldStatus::Read)
        entries.clear();
    return entries;
}

// The store holding exactly these entries, each written as it is.
inline bool WriteEntries(const std::map<std::string, std::string>& entries)
{
    RequestDocument document;
    for (const auto& [key, value] : entries)
        document.AddBytes(key, value.data(), value.size());
    const std::vector<std::uint8_t> packed = document.Pack();
    return Write(std::string(packed.begin(), packed.end()));
}

} // namespace store_document
