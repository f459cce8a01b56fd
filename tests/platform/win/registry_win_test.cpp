// The registry backend and other Windows programs: what RegistryKey writes
// is what the installer and the game read with the Win32 functions, and
// what they write (other types, texts without a terminating zero) reads
// sensibly here.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>

#include "platform/registry.h"

using platform::RegistryKey;
using platform::RegistryValueType;

namespace {

const wchar_t kSubKey[] = L"SOFTWARE\\VeltraPlatformWinTests";

class RegistryWinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kSubKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_raw, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override
    {
        RegCloseKey(m_raw);
        RegDeleteTreeW(HKEY_CURRENT_USER, kSubKey);
    }

    void RawSet(const wchar_t* name, DWORD type, const void* data, DWORD size)
    {
        ASSERT_EQ(RegSetValueExW(m_raw, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    }

    std::vector<BYTE> RawGet(const wchar_t* name, DWORD& type)
    {
        DWORD size = 0;
        if (RegQueryValueExW(m_raw, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return {};
        std::vector<BYTE> data(size);
        RegQueryValueExW(m_raw, name, nullptr, &type, data.data(), &size);
        return data;
    }

    RegistryKey m_key{std::wstring(L"HKEY_CURRENT_USER\\") + kSubKey + L"\\"};
    HKEY m_raw = nullptr;
};

TEST_F(RegistryWinTest, WritesTheTypesOtherProgramsExpect)
{
    ASSERT_TRUE(m_key.SetText(L"Version", L"1.2"));
    ASSERT_TRUE(m_key.SetNumber(L"value", 0x01020304));
    const std::uint8_t bytes[] = {0x81, 0xAA, 0x00};
    ASSERT_TRUE(m_key.SetBinary(L"store", bytes, sizeof bytes));

    DWORD type = 0;
    std::vector<BYTE> data = RawGet(L"Version", type);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    const wchar_t text[] = L"1.2"; // with its terminating zero, as REG_SZ readers expect
    EXPECT_EQ(data, std::vector<BYTE>(reinterpret_cast<const BYTE*>(text), reinterpret_cast<const BYTE*>(text) + sizeof text));

    data = RawGet(L"value", type);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(data, (std::vector<BYTE>{0x04, 0x03, 0x02, 0x01}));

    data = RawGet(L"store", type);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(data, std::vector<BYTE>(bytes, bytes + sizeof bytes));
}

struct ForeignValue {
    const wchar_t* name;
    DWORD type;
    std::vector<BYTE> data;
    RegistryValueType seenAs;
};

TEST_F(RegistryWinTest, ReadsValuesOtherProgramsWrote)
{
    const wchar_t unterminated[] = {L'2', L'.', L'0'};
    const wchar_t expandable[] = L"%TEMP%\\x";
    const ForeignValue values[] = {
        {L"Unterminated", REG_SZ, std::vector<BYTE>(reinterpret_cast<const BYTE*>(unterminated),
                                                    reinterpret_cast<const BYTE*>(unterminated) + sizeof unterminated),
         RegistryValueType::Text},
        {L"Expandable", REG_EXPAND_SZ, std::vector<BYTE>(reinterpret_cast<const BYTE*>(expandable),
                                                         reinterpret_cast<const BYTE*>(expandable) + sizeof expandable),
         RegistryValueType::Text},
        {L"Quad", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, RegistryValueType::Binary},
        {L"Multi", REG_MULTI_SZ, {'a', 0, 0, 0, 0, 0}, RegistryValueType::Binary},
        {L"ShortNumber", REG_DWORD, {1, 2}, RegistryValueType::Number},
    };
    for (const ForeignValue& value : values)
        RawSet(value.name, value.type, value.data.data(), static_cast<DWORD>(value.data.size()));

    for (const ForeignValue& value : values)
        EXPECT_EQ(m_key.GetValueType(value.name), value.seenAs) << static_cast<int>(value.type);

    std::wstring text;
    ASSERT_TRUE(m_key.QueryText(L"Unterminated", text));
    EXPECT_EQ(text, L"2.0");
    ASSERT_TRUE(m_key.QueryText(L"Expandable", text));
    EXPECT_EQ(text, L"%TEMP%\\x") << "returned as stored, not expanded";
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(m_key.QueryBinary(L"Quad", bytes));
    EXPECT_EQ(bytes.size(), 8u);
    std::uint32_t number = 9;
    EXPECT_FALSE(m_key.QueryNumber(L"ShortNumber", number)) << "a DWORD of the wrong size is no number";
    EXPECT_EQ(number, 9u);
}

TEST_F(RegistryWinTest, RewritingANameInAnotherCaseKeepsTheNewCase)
{
    ASSERT_TRUE(m_key.SetText(L"LastSignIn", L"1"));
    ASSERT_TRUE(m_key.SetNumber(L"LASTSIGNIN", 2));
    EXPECT_EQ(m_key.GetValueNames(), std::vector<std::wstring>{L"LASTSIGNIN"});
    std::uint32_t number = 0;
    ASSERT_TRUE(m_key.QueryNumber(L"lastsignin", number));
    EXPECT_EQ(number, 2u);
}

TEST_F(RegistryWinTest, FailuresCarryTheSystemText)
{
    EXPECT_FALSE(m_key.DeleteValue(L"Missing"));
    const std::string error = m_key.LastError();
    EXPECT_NE(error.find("(2)"), std::string::npos) << "ERROR_FILE_NOT_FOUND";
    EXPECT_GT(error.size(), 4u) << "with the system's message before the code";
}

// The game's installer is a 32-bit program: on 64-bit Windows its values in
// HKEY_LOCAL_MACHINE\SOFTWARE land under WOW6432Node. The machine key is read
// and written in that view, so the launcher finds what the installer wrote.
class MachineViewTest : public ::testing::Test {
protected:
    static constexpr const wchar_t* kMachineSubKey = L"SOFTWARE\\VeltraPlatformWinTests";

    void TearDown() override
    {
        for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
            HKEY key = nullptr;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMachineSubKey, 0, KEY_ALL_ACCESS | view, &key) == ERROR_SUCCESS) {
                RegDeleteTreeW(key, nullptr);
                RegCloseKey(key);
                RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kMachineSubKey, view, 0);
            }
        }
    }

    // Writes a text as a program of the given view would.
    static void WriteInView(REGSAM view, const wchar_t* name, const std::wstring& text)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kMachineSubKey, 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }

    static bool ReadInView(REGSAM view, const wchar_t* name, std::wstring& text)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMachineSubKey, 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS)
            return false;
        wchar_t buffer[64] = {};
        DWORD size = sizeof buffer - sizeof(wchar_t);
        const LONG result = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
        RegCloseKey(key);
        text = buffer;
        return result == ERROR_SUCCESS;
    }

    RegistryKey m_machine{std::wstring(L"HKEY_LOCAL_MACHINE\\") + kMachineSubKey};
};

TEST_F(MachineViewTest, ReadsWhatA32BitInstallerWrote)
{
    WriteInView(KEY_WOW64_32KEY, L"Version", L"1.2");
    WriteInView(KEY_WOW64_64KEY, L"Version", L"64-bit view");
    std::wstring version;
    ASSERT_TRUE(m_machine.QueryText(L"Version", version));
    EXPECT_EQ(version, L"1.2");
}

TEST_F(MachineViewTest, WritesWhereA32BitGameReads)
{
    ASSERT_TRUE(m_machine.SetText(L"AppKey", L"written by the updater"));
    std::wstring text;
    ASSERT_TRUE(ReadInView(KEY_WOW64_32KEY, L"AppKey", text));
    EXPECT_EQ(text, L"written by the updater");
    EXPECT_FALSE(ReadInView(KEY_WOW64_64KEY, L"AppKey", text)) << "the 64-bit view stays untouched";
    ASSERT_TRUE(m_machine.Delete());
    EXPECT_FALSE(ReadInView(KEY_WOW64_32KEY, L"AppKey", text));
}

} // namespace
