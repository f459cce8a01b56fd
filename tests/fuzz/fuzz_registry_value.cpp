// A value file of the Linux registry store, as any program of the user (or a
// damaged disk) may have left it: read through every query of the registry
// layer, as the value store, the save numbers and "Version" are read.
#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/fuzz/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The folder of HKEY_CURRENT_USER\SOFTWARE\Fuzz, value "v".
    const std::string folder = veltra_fuzz::Scratch() + "/hkcu/software/fuzz";
    veltra_fuzz::WriteFile(folder + "/v.v", data, size);

    const platform::RegistryKey key(L"HKEY_CURRENT_USER\\SOFTWARE\\Fuzz");
    key.GetValueType(L"v");
    std::wstring text;
    std::uint32_t number = 0;
    std::vector<std::uint8_t> bytes;
    key.QueryText(L"v", text);
    key.QueryNumber(L"v", number);
    key.QueryBinary(L"v", bytes);
    for (const std::wstring& name : key.GetValueNames())
        key.GetValueType(name);
    return 0;
}
