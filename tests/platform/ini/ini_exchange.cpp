// Writes or checks the exchange settings (exchangevalues.h), so that a file
// written by one platform's build can be read by the other's:
//
//   ini_exchange write FILE   the starting bytes, then every value through the INI layer
//   ini_exchange check FILE   exit 0 when every value reads back, else 1 with the differences
//
// scripts/test.d/windows.sh runs it in both directions between the Linux
// build and the Windows build under Wine.

#include <cstdio>
#include <fstream>
#include <string>

#include "exchangevalues.h"
#include "platform/ini.h"

namespace {

std::wstring Widen(const char* text)
{
    // Paths are given in ASCII by the script.
    std::wstring wide;
    for (; *text; ++text)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(*text));
    return wide;
}

int Write(const char* path)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << ini_exchange::StartingBytes();
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path);
            return 1;
        }
    }
    platform::IniFile file(Widen(path));
    for (const auto& value : ini_exchange::TextValues())
        file.WriteString(value.section, value.key, value.value);
    if (!file.Commit()) {
        std::fprintf(stderr, "commit failed: %s\n", file.LastError().c_str());
        return 1;
    }
    return 0;
}

int Check(const char* path)
{
    const platform::IniFile file(Widen(path));
    int failures = 0;
    auto checkText = [&](const ini_exchange::TextValue& value) {
        const std::wstring read = file.ReadString(value.section, value.key, L"(missing)", 512);
        if (read != value.value) {
            std::fprintf(stderr, "[%ls] %ls: read \"%ls\", expected \"%ls\"\n", value.section, value.key,
                         read.c_str(), value.value.c_str());
            ++failures;
        }
    };
    for (const auto& value : ini_exchange::TextValues())
        checkText(value);
    for (const auto& value : ini_exchange::KeptValues())
        checkText(value);
    for (const auto& value : ini_exchange::IntValues()) {
        const std::int32_t read = file.ReadInt(value.section, value.key, 12345);
        if (read != value.value) {
            std::fprintf(stderr, "[%ls] %ls: read %d, expected %d\n", value.section, value.key, read, value.value);
            ++failures;
        }
    }
    std::printf("%s: %d difference(s)\n", path, failures);
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "write")
        return Write(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "check")
        return Check(argv[2]);
    std::fprintf(stderr, "usage: ini_exchange write|check FILE\n");
    return 2;
}
