// Private folders, held files and the start as the desktop's user against the
// real Windows API: what a second process can and cannot do to the file the
// updater holds.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <windows.h>

#include "platform/heldfile.h"
#include "platform/process.h"
#include "tests/support/tempfolder.h"
#include "tests/support/wine.h"

namespace {

std::string ReadAll(const std::wstring& path)
{
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// A program of this build, beside the test.
std::wstring PeerProgramPath()
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path().wstring() + L"\\pipe_peer.exe";
}

// Runs "cmd.exe /c line" in another process (the line as cmd reads it,
// quotes and all); its exit code.
DWORD RunShellLine(const std::wstring& line)
{
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring program = std::wstring(system) + L"\\cmd.exe";
    std::wstring commandLine = L"cmd.exe /c " + line;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return 255;
    DWORD code = 255;
    WaitForSingleObject(process.hProcess, 30000);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return code;
}

// Wine keeps no access list of its own on files: it shows one made from the
// POSIX mode.
TEST(PrivateFolder, HasOnlyAdministratorsAndSystem)
{
    test_support::TempFolder temp("veltra-private");
    const std::wstring folder = (temp / "updates").wstring();
    std::string error;
    ASSERT_TRUE(platform::MakePrivateFolder(folder, error)) << error;
    // Made again: accepted, the list set again.
    ASSERT_TRUE(platform::MakePrivateFolder(folder, error)) << error;
    // A file where the folder should be is refused.
    std::ofstream(temp / "file") << "x";
    EXPECT_FALSE(platform::MakePrivateFolder((temp / "file").wstring(), error));
    // Administrators own it, also one that someone else made first (Wine
    // takes the owner and the list without an error, but reads back a
    // descriptor made from the POSIX owner and mode).
    const bool descriptorsAreKept = !test_support::RunningUnderWine();
    if (descriptorsAreKept)
        EXPECT_EQ(platform::DescribeFolderOwner(folder, error), "O:BA") << error;
    const std::wstring planted = (temp / "planted").wstring();
    ASSERT_TRUE(CreateDirectoryW(planted.c_str(), nullptr));
    ASSERT_TRUE(platform::MakePrivateFolder(planted, error)) << error;
    if (descriptorsAreKept)
        EXPECT_EQ(platform::DescribeFolderOwner(planted, error), "O:BA") << error;
    if (!descriptorsAreKept)
        GTEST_SKIP() << "Wine keeps no security descriptors on files; the owner and list read back are made from "
                        "the POSIX owner and mode";
    EXPECT_EQ(platform::DescribeFolderAccess(folder, error), "D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)") << error;
}

// The held folder cannot be renamed or removed while the updater works in it.
TEST(PrivateFolder, CannotBeRenamedWhileHeld)
{
    test_support::TempFolder temp("veltra-private");
    platform::PrivateFolder folder;
    std::string error;
    ASSERT_TRUE(folder.Open((temp / "updates").wstring(), error)) << error;
    const std::wstring path = (temp / "updates").wstring();
    EXPECT_FALSE(MoveFileW(path.c_str(), (temp / "away").wstring().c_str()));
    EXPECT_FALSE(RemoveDirectoryW(path.c_str()));
    EXPECT_TRUE(folder.RemoveAll(error)) << error;
    EXPECT_FALSE(std::filesystem::exists(path));
}

// From the first byte until the patch has started nobody else may write,
// rename or delete the file; a program still starts from the sealed file.
TEST(HeldFile, NoSecondProcessWritesOrDeletesIt)
{
    test_support::TempFolder temp("veltra-held");
    const std::wstring path = (temp / "updates" / "patch.exe").wstring();
    const std::string program = ReadAll(PeerProgramPath());
    ASSERT_FALSE(program.empty());
    platform::PrivateFolder folder;
    platform::HeldFile file;
    std::string error;
    ASSERT_TRUE(folder.Open((temp / "updates").wstring(), error)) << error;
    ASSERT_TRUE(file.Create(folder, L"patch.exe", error)) << error;
    ASSERT_TRUE(file.Write(program.data(), program.size(), error)) << error;

    for (int phase = 0; phase < 2; ++phase) {
        SCOPED_TRACE(phase == 0 ? "while written" : "sealed");
        // cmd's exit code says nothing about a failed redirection: the
        // content does.
        RunShellLine(L"echo planted>>\"" + path + L"\"");
        EXPECT_EQ(ReadAll(path), program);
        EXPECT_NE(RunShellLine(L"del /f /q \"" + path + L"\" && if exist \"" + path + L"\" exit 1"), 0u);
        const HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
        if (writer != INVALID_HANDLE_VALUE)
            CloseHandle(writer);
        EXPECT_FALSE(MoveFileW(path.c_str(), (path + L".moved").c_str()));
        if (phase == 0)
            ASSERT_TRUE(file.Seal(error)) << error;
    }
    EXPECT_EQ(ReadAll(path), program);
    platform::Process started;
    ASSERT_TRUE(started.Start(file, {}, temp.Path().wstring())) << started.LastError();
    EXPECT_EQ(started.Wait(30000), platform::WaitResult::Exited);
    file.Close();
    EXPECT_TRUE(DeleteFileW(path.c_str()));
}

TEST(DesktopUser, StartsAProgramThroughTheDesktopShell)
{
    test_support::TempFolder temp("veltra-desktop");
    const std::wstring program = (temp / "launcher.exe").wstring();
    ASSERT_TRUE(CopyFileW(PeerProgramPath().c_str(), program.c_str(), FALSE));
    std::string error;
    EXPECT_TRUE(platform::StartAsDesktopUser(program, error)) << error;
    EXPECT_FALSE(platform::StartAsDesktopUser((temp / "missing.exe").wstring(), error));
    EXPECT_FALSE(error.empty());
}

} // namespace
