// veltractl.exe takes its arguments through the wide entry point: Japanese
// file names and values arrive whole whatever the system's ANSI code page
// (the narrow arguments of main() would turn every character outside it
// into '?'). Runs the real program with a UTF-16 command line.

#include <string>

#include <gtest/gtest.h>
#include <windows.h>
#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include "platform/registry.h"

namespace {

struct ToolRun {
    DWORD exitCode = 255;
    std::string output; // standard output, UTF-8 as the tool writes it
};

// Runs veltractl.exe with the arguments (each quoted) and collects its output.
ToolRun RunTool(const std::wstring& arguments)
{
    ToolRun run;
    const std::wstring program = wxString::FromUTF8(VELTRA_BIN_DIR "/veltractl.exe").ToStdWstring();
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return run;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    CloseHandle(writeEnd);
    if (started) {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0)
            run.output.append(buffer, got);
        WaitForSingleObject(process.hProcess, 30000);
        GetExitCodeProcess(process.hProcess, &run.exitCode);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    CloseHandle(readEnd);
    while (!run.output.empty() && (run.output.back() == '\n' || run.output.back() == '\r'))
        run.output.pop_back();
    return run;
}

TEST(VeltractlWideArguments, JapaneseFileNameReachesTheCommand)
{
    const wxString folder = wxFileName::CreateTempFileName(wxFileName::GetTempDir() + "\\veltractl-");
    wxRemoveFile(folder);
    ASSERT_TRUE(wxFileName::Mkdir(folder));
    // Katakana and a character beyond the Basic Multilingual Plane: neither
    // is in code page 1252, the latter in no ANSI code page at all.
    const wxString path = folder + wxS("\\セーブデータ_\U0001F3AE.bin");
    {
        wxFFile file(path, "wb");
        ASSERT_TRUE(file.IsOpened());
        file.Write("abc", 3);
    }
    const ToolRun run = RunTool(L"md5 \"" + path.ToStdWstring() + L"\"");
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.output, "900150983cd24fb0d6963f7d28e17f72");
    wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
}

// The tool names the folder the launcher keeps the user's data in.
TEST(VeltractlUserFolder, IsTheLaunchersFolderOfTheUser)
{
    wxString roaming;
    ASSERT_TRUE(wxGetEnv("APPDATA", &roaming));
    const ToolRun run = RunTool(L"userdir bob");
    EXPECT_EQ(run.exitCode, 0u);
    // The folder's name is the MD5 of the user's name.
    EXPECT_EQ(wxString::FromUTF8(run.output),
              roaming + wxS("\\TARNHOLME\\Veltra\\9f9d51bc70ef21ca5c14f307980a29d8"));
}

TEST(VeltractlWideArguments, JapaneseValueIsStoredAndReadBackWhole)
{
    const std::wstring value = L"テスト版\U0001F3AE";
    ToolRun run = RunTool(L"machine set VeltractlWideTest \"" + value + L"\"");
    ASSERT_EQ(run.exitCode, 0u) << run.output;

    platform::RegistryKey machine(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\TARNHOLME\\Veltra\\");
    std::wstring stored;
    EXPECT_TRUE(machine.QueryText(L"VeltractlWideTest", stored));
    EXPECT_EQ(stored, value);

    run = RunTool(L"machine get VeltractlWideTest");
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(wxString::FromUTF8(run.output).ToStdWstring(), value);
    machine.DeleteValue(L"VeltractlWideTest");
}

} // namespace
