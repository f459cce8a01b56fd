// Machine and user identity, the random source and code page 932.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/system.h"
#include "tests/support/tempfolder.h"
#include "tests/support/testhome.h"

namespace {

TEST(ComputerNameTest, EnvironmentOverridesAsGiven)
{
    // The name breaks the form checked in the next test: it has 16 characters, a dot and lower
    // case. Getting it back shows that the override is not shortened or changed.
    test_support::SetEnvironment("VELTRA_COMPUTER_NAME", "test-box.example");
    EXPECT_EQ(platform::GetComputerName(), L"test-box.example");
    test_support::UnsetEnvironment("VELTRA_COMPUTER_NAME");
}

TEST(ComputerNameTest, HasTheFormOfANetBiosName)
{
    test_support::UnsetEnvironment("VELTRA_COMPUTER_NAME");
    const std::wstring name = platform::GetComputerName();
    ASSERT_FALSE(name.empty());
    // 15 characters is the limit for a NetBIOS computer name. The checks below also rule out a
    // domain part and the letters a to z.
    EXPECT_LE(name.size(), 15u);
    EXPECT_EQ(name.find(L'.'), std::wstring::npos);
    EXPECT_TRUE(std::none_of(name.begin(), name.end(), [](wchar_t c) { return c >= L'a' && c <= L'z'; })) << "upper case";
}

TEST(LoginNameTest, IsKnown)
{
    EXPECT_FALSE(platform::GetLoginName().empty());
}

TEST(RandomBytesTest, FillsBuffersOfAnySize)
{
    std::vector<unsigned char> first(64, 0);
    std::vector<unsigned char> second(64, 0);
    ASSERT_TRUE(platform::GetRandomBytes(first.data(), first.size()));
    ASSERT_TRUE(platform::GetRandomBytes(second.data(), second.size()));
    // Two random 64-byte blocks are practically never equal, while a source that fills nothing
    // leaves both at zero and fails here.
    EXPECT_NE(first, second);
    EXPECT_TRUE(platform::GetRandomBytes(nullptr, 0));

    // Larger than one read of the random source; every byte value shows up.
    std::vector<unsigned char> large(1 << 20, 0);
    // A megabyte holds each byte value about 4096 times on average, so one that is missing points
    // to a faulty source and not to chance.
    ASSERT_TRUE(platform::GetRandomBytes(large.data(), large.size()));
    std::vector<bool> seen(256, false);
    for (const unsigned char c : large)
        seen[c] = true;
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](bool b) { return b; }));
    // A fill that stops early could still have produced every byte value, so the last 4096 bytes
    // are checked for being all zero.
    EXPECT_NE(std::count(large.end() - 4096, large.end(), 0), 4096) << "the tail is filled too";
}

// The strings are objects and not pointers, so the row with a zero character inside keeps its full
// length of 3.
struct Cp932Case {
    const char* label;
    std::wstring text;
    std::string bytes;
};

TEST(Cp932Test, ConvertsBothWays)
{
    // Half-width katakana take one byte each, the other Japanese characters two. The second byte
    // of the IBM extension is 0x5C, the same as a backslash, so these bytes cannot be searched as
    // if they were ASCII.
    const Cp932Case cases[] = {
        {"empty", L"", ""},
        {"ascii", L"Veltra 1.0", "Veltra 1.0"},
        {"backslash and tilde stay ASCII", L"C:\\a~b", "C:\\a~b"},
        {"katakana", L"\u30c6\u30b9\u30c8", "\x83\x65\x83\x58\x83\x67"},
        {"kanji", L"\u65e5\u672c", "\x93\xfa\x96\x7b"},
        {"half-width katakana", L"\uff71\uff72", "\xb1\xb2"},
        {"full-width tilde (Windows mapping)", L"\uff5e", "\x81\x60"},
        {"NEC special: circled one", L"\u2460", "\x87\x40"},
        {"IBM extension", L"\u7e8a", "\xfa\x5c"},
        {"zero inside", std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Cp932Case& c : cases) {
        std::string bytes;
        ASSERT_TRUE(platform::WideToCp932(c.text, bytes)) << c.label;
        EXPECT_EQ(bytes, c.bytes) << c.label;
        std::wstring text;
        ASSERT_TRUE(platform::Cp932ToWide(c.bytes, text)) << c.label;
        EXPECT_EQ(text, c.text) << c.label;
    }
}

TEST(Cp932Test, FailsWithoutReplacingCharacters)
{
    // Some of these have a lookalike, such as "e" for U+00E9, which a lenient converter would put
    // in. Two rows begin with letters that do convert, so the output must stay untouched even when
    // the failure comes late.
    for (const std::wstring& text : {std::wstring(L"caf\u00e9"), std::wstring(L"\u00c5"), std::wstring(L"\uac00"),
                                     std::wstring(L"a\U0001F600")}) {
        std::string bytes = "kept";
        EXPECT_FALSE(platform::WideToCp932(text, bytes));
        EXPECT_EQ(bytes, "kept");
    }
    // A lead byte without its trail byte, and byte pairs no character has.
    for (const std::string& bytes : {std::string("a\x83"), std::string("\x85\x40")}) {
        std::wstring text = L"kept";
        EXPECT_FALSE(platform::Cp932ToWide(bytes, text)) << bytes;
        EXPECT_EQ(text, L"kept");
    }
}

TEST(BinaryModeTest, StreamsCarryLineEndsUnchanged)
{
    test_support::TempFolder folder;
    ASSERT_TRUE(folder.Made());
    const std::filesystem::path path = folder / "bytes.bin";
    // In the text mode of Windows, "\n" is written as "\r\n" and 0x1A can end the input, so each
    // of these would show a stream left in that mode.
    const std::string bytes("one\ntwo\r\n\x1athree", 15);
    // Opened as the standard streams are: in the C runtime's text mode.
    std::FILE* out = std::fopen(path.string().c_str(), "w");
    ASSERT_NE(out, nullptr);
    // The mode is switched before the first byte passes through the stream, so no data is handled
    // in the old mode.
    ASSERT_TRUE(platform::UseBinaryMode(out));
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    std::fclose(out);

    std::FILE* in = std::fopen(path.string().c_str(), "r");
    ASSERT_NE(in, nullptr);
    ASSERT_TRUE(platform::UseBinaryMode(in));
    // Longer than the 15 bytes expected, so that any added bytes are read and seen and not cut
    // off.
    std::string read(64, '\0');
    read.resize(std::fread(&read[0], 1, read.size(), in));
    std::fclose(in);
    EXPECT_EQ(read, bytes);
    // Conversions on writing and on reading could cancel each other out, so the size on disk is
    // checked as well.
    EXPECT_EQ(std::filesystem::file_size(path), bytes.size());
}

} // namespace
