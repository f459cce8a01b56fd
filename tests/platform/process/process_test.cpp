// Starting programs: command-line quoting, arguments and working folder as
// the started program sees them, exit codes, time-outs and failures. Runs
// natively and cross-built under Wine against the real CreateProcessW.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/heldfile.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "tests/support/tempfolder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using platform::Process;
using platform::WaitResult;

namespace {

// The wide form of a path: native on Windows; elsewhere the path's UTF-8
// bytes decoded (the test only builds well-formed ones).
std::wstring WidePath(const fs::path& path)
{
#ifdef _WIN32
    return path.wstring();
#else
    const std::string bytes = path.string();
    std::wstring out;
    // Each turn reads one character: a lead byte, then as many continuation bytes as it announces.
    // U+8D77 is E8 B5 B7: E8 announces two more and contributes 8, B5 makes that 0x235, and B7
    // makes it 0x8D77.
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for one, two or three
        // further bytes.
        char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k)
            c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
        // wchar_t has 32 bits on Linux, so a character beyond U+FFFF still takes one element and
        // needs no surrogate pair.
        out += static_cast<wchar_t>(c);
        i += 1 + extra;
    }
    return out;
#endif
}

// Taken from the running executable and not from the current folder, so the child program is found
// wherever the tests are started.
fs::path OwnFolder()
{
#ifdef _WIN32
    // Large enough for the longest path Windows supports. The call returns the length without the
    // terminating null, and resize cuts the buffer down to it.
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size())));
    return fs::path(path).parent_path();
#else
    return fs::read_symlink("/proc/self/exe").parent_path();
#endif
}

// The child program is built beside this test.
std::wstring ChildProgram()
{
#ifdef _WIN32
    return WidePath(OwnFolder() / L"process_child.exe");
#else
    return WidePath(OwnFolder() / "process_child");
#endif
}

// A fresh folder, with a Japanese name so paths beyond ASCII are exercised,
// removed with its content at the end.
class TempFolder : public test_support::TempFolder {
public:
    TempFolder() : test_support::TempFolder(platform::WideToUtf8(L"veltra-\u8d77\u52d5")) {}

    std::wstring Wide() const { return WidePath(Path()); }
};

// A file that cannot be opened gives an empty string, which the polling in StartElevatableTest
// relies on. Binary mode keeps line ends as the child wrote them.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Puts the exit code and the sleep first, where the child expects them. (7, 0, {"held"}) becomes
// 7, 0, held: the child reports "held" and exits with 7.
std::vector<std::wstring> ChildArguments(int exitCode, int sleepMs, const std::vector<std::wstring>& reported = {})
{
    std::vector<std::wstring> arguments{std::to_wstring(exitCode), std::to_wstring(sleepMs)};
    arguments.insert(arguments.end(), reported.begin(), reported.end());
    return arguments;
}

// A limit for a hanging child, not a delay: a wait ends as soon as the program does.
constexpr std::uint32_t kGenerousWaitMs = 30000;

struct QuotingCase {
    const char* label;
    std::vector<std::wstring> arguments;
    std::wstring commandLine;
};

// The program is quoted in every case, an argument only when it is empty or holds a blank, a tab
// or a quote. Backslashes count only in front of a quote: the one in a\"b is doubled and the quote
// gets its own, which gives three. One at the end of a quoted argument is doubled so that it does
// not escape the closing quote.
TEST(CommandLineTest, QuotesByTheRuntimeRules)
{
    const QuotingCase cases[] = {
        {"no arguments", {}, L"\"C:\\Game Dir\\game.exe\""},
        {"plain words stay bare", {L"/startgame", L"12345"}, L"\"C:\\Game Dir\\game.exe\" /startgame 12345"},
        {"empty argument", {L""}, L"\"C:\\Game Dir\\game.exe\" \"\""},
        {"blank and tab", {L"a b", L"c\td"}, L"\"C:\\Game Dir\\game.exe\" \"a b\" \"c\td\""},
        {"quote", {L"say \"hi\""}, L"\"C:\\Game Dir\\game.exe\" \"say \\\"hi\\\"\""},
        {"backslashes without quote stay", {L"C:\\a\\b\\"}, L"\"C:\\Game Dir\\game.exe\" C:\\a\\b\\"},
        {"trailing backslash in quotes doubled", {L"C:\\a b\\"}, L"\"C:\\Game Dir\\game.exe\" \"C:\\a b\\\\\""},
        {"backslashes before a quote", {L"a\\\"b"}, L"\"C:\\Game Dir\\game.exe\" \"a\\\\\\\"b\""},
        {"Japanese stays as it is", {L"\u30b2\u30fc\u30e0"}, L"\"C:\\Game Dir\\game.exe\" \u30b2\u30fc\u30e0"},
    };
    for (const QuotingCase& c : cases) {
        std::wstring line;
        ASSERT_TRUE(platform::BuildWindowsCommandLine(L"C:\\Game Dir\\game.exe", c.arguments, line)) << c.label;
        EXPECT_EQ(line, c.commandLine) << c.label;
    }
}

// The runtime reads the program name without backslash escapes, so a quote inside it cannot be
// expressed. A refusal must also leave the caller's line untouched.
TEST(CommandLineTest, RefusesProgramsNoQuotingCanCarry)
{
    for (const std::wstring& program : {std::wstring(), std::wstring(L"C:\\a\"b.exe")}) {
        std::wstring line = L"kept";
        EXPECT_FALSE(platform::BuildWindowsCommandLine(program, {}, line));
        EXPECT_EQ(line, L"kept");
    }
}

TEST(ProcessTest, ChildSeesArgumentsAndWorkingFolderUnchanged)
{
    // These are the forms that get lost when a command line is put together and split again:
    // empty, blanks, backslashes before quotes. The last two would change if a command shell came
    // between.
    const std::vector<std::wstring> reported = {
        L"plain",  L"",          L"two words", L"tab\there", L"\"quoted\"", L"back\\slash",
        L"end\\",  L"end \\",    L"\\\\\"",    L"a\\\\b c",  L"/startgame", L"\u30b2\u30fc\u30e0 \u958b\u59cb",
        L"100%",   L"^&|<>",
    };
    TempFolder folder;
    Process child;
    ASSERT_TRUE(child.Start(ChildProgram(), ChildArguments(0, 0, reported), folder.Wide())) << child.LastError();
    EXPECT_NE(child.Id(), 0u);
    // The child writes its report before it exits, so the file is complete once the wait has
    // succeeded.
    ASSERT_EQ(child.Wait(kGenerousWaitMs), WaitResult::Exited);

    std::string expected;
    for (const std::wstring& argument : reported)
        expected += platform::WideToUtf8(argument) + "\n";
    // Finding the report in this folder also proves the working folder, because the child opens it
    // by its bare name. The empty argument appears as an empty line.
    EXPECT_EQ(ReadFile(folder.Path() / "report.txt"), expected);
}

TEST(ProcessTest, ReportsExitCodes)
{
    TempFolder folder;
    // 200 shows that a code above 127 is not taken for a negative number. POSIX passes on only
    // eight bits, so codes here must stay below 256.
    for (const int code : {0, 3, 200}) {
        Process child;
        ASSERT_TRUE(child.Start(ChildProgram(), ChildArguments(code, 0), folder.Wide())) << child.LastError();
        ASSERT_EQ(child.Wait(kGenerousWaitMs), WaitResult::Exited) << code;
        EXPECT_EQ(child.ExitCode(), static_cast<std::uint32_t>(code));
        EXPECT_FALSE(child.IsRunning());
        // POSIX lets a child be reaped only once, so the object has to remember the result for
        // later questions.
        EXPECT_EQ(child.Wait(0), WaitResult::Exited) << "asking again gives the same answer";
        EXPECT_EQ(child.ExitCode(), static_cast<std::uint32_t>(code));
    }
}

TEST(ProcessTest, WaitTimesOutAndKillEndsTheProgram)
{
    TempFolder folder;
    Process child;
    // The child sleeps for 60 s, longer than the generous wait of 30 s, so the later Exited can
    // come only from Kill and not from a natural end.
    ASSERT_TRUE(child.Start(ChildProgram(), ChildArguments(0, 60000), folder.Wide())) << child.LastError();
    // A time-out only ends the waiting. The child goes on running and can be waited for again.
    EXPECT_EQ(child.Wait(50), WaitResult::TimedOut);
    EXPECT_TRUE(child.IsRunning());
    ASSERT_TRUE(child.Kill()) << child.LastError();
    // Kill only asks for the end, so the wait is still needed before the exit code can be read.
    ASSERT_EQ(child.Wait(kGenerousWaitMs), WaitResult::Exited);
    EXPECT_NE(child.ExitCode(), 0u) << "a killed program has not succeeded";
    EXPECT_FALSE(child.IsRunning());
    EXPECT_FALSE(child.Kill()) << "nothing left to end";
}

// Each block uses its own object, so an error text left by one failure cannot satisfy the check of
// the next.
TEST(ProcessTest, FailuresAreReported)
{
    TempFolder folder;
    {
        Process missing;
        EXPECT_FALSE(missing.Start(folder.Wide() + L"/no-such-program.exe", {}, folder.Wide()));
        EXPECT_FALSE(missing.LastError().empty());
        EXPECT_EQ(missing.Wait(0), WaitResult::Failed) << "nothing was started";
        EXPECT_FALSE(missing.IsRunning());
        EXPECT_FALSE(missing.Kill());
    }
    {
        Process badFolder;
        EXPECT_FALSE(badFolder.Start(ChildProgram(), ChildArguments(0, 0), folder.Wide() + L"/missing-folder"));
        EXPECT_FALSE(badFolder.LastError().empty());
        // A missing working folder is an error and must not be created along the way.
        EXPECT_FALSE(fs::exists(folder.Path() / "missing-folder"));
    }
    {
        Process quoted;
        EXPECT_FALSE(quoted.Start(L"a\"b", {}));
        EXPECT_FALSE(quoted.LastError().empty());
    }
    {
        Process twice;
        ASSERT_TRUE(twice.Start(ChildProgram(), ChildArguments(0, 0), folder.Wide()));
        // The refused second start must not disturb the first program, which can still be waited
        // for below.
        EXPECT_FALSE(twice.Start(ChildProgram(), ChildArguments(0, 0), folder.Wide())) << "one program per object";
        EXPECT_EQ(twice.Wait(kGenerousWaitMs), WaitResult::Exited);
    }
}

// The updater hand-off: started and let go, so the test watches for the
// child's report in its working folder.
TEST(StartElevatableTest, ChildRunsInTheFolderWithOneArgumentPerEntry)
{
    TempFolder folder;
    const std::vector<std::wstring> reported = {L"C:\\Program Files\\Veltra\\launcher.exe", L"\u30b2\u30fc\u30e0"};
    std::string error;
    // No Process object remains to wait on, so the child's report is the only sign that it ran.
    ASSERT_TRUE(platform::StartElevatable(ChildProgram(), ChildArguments(0, 0, reported), folder.Wide(), error))
        << error;
    std::string expected;
    for (const std::wstring& argument : reported)
        expected += platform::WideToUtf8(argument) + "\n";
    // The child writes its report in one go; wait until it is complete.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousWaitMs);
    // Compares the content and not just the file's existence, because the file may be seen before
    // it is filled. A missing file reads as empty and simply leads to another turn.
    while (ReadFile(folder.Path() / "report.txt") != expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Reads once more so that a time-out shows what was actually there.
    EXPECT_EQ(ReadFile(folder.Path() / "report.txt"), expected);
}

TEST(StartElevatableTest, MissingProgramIsReported)
{
    TempFolder folder;
    std::string error;
    EXPECT_FALSE(platform::StartElevatable(folder.Wide() + L"/no-such-updater.exe", {}, folder.Wide(), error));
    EXPECT_FALSE(error.empty());
}

#ifndef _WIN32
// A patch is saved as a plain file; only after MakeRunnable does it start.
TEST(MakeRunnableTest, DownloadedCopyBecomesAProgram)
{
    TempFolder folder;
    const fs::path copy = folder.Path() / "patch.exe";
    fs::copy_file(fs::path(ChildProgram()), copy);
    // The copy may have inherited the executable bit from the child program. Removing it puts the
    // file in the state of a download.
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
    {
        Process refused;
        // Without any executable bit the system refuses the start even for root, so this holds
        // whoever runs the tests.
        EXPECT_FALSE(refused.Start(WidePath(copy), ChildArguments(0, 0), folder.Wide()));
    }
    std::string error;
    ASSERT_TRUE(platform::MakeRunnable(WidePath(copy), error)) << error;
    Process patch;
    ASSERT_TRUE(patch.Start(WidePath(copy), ChildArguments(7, 0), folder.Wide())) << patch.LastError();
    ASSERT_EQ(patch.Wait(kGenerousWaitMs), WaitResult::Exited);
    // The code 7 was passed as an argument, so it shows that the copy really ran and not merely
    // that something was started.
    EXPECT_EQ(patch.ExitCode(), 7u);

    EXPECT_FALSE(platform::MakeRunnable(WidePath(folder.Path() / "missing.exe"), error));
    EXPECT_FALSE(error.empty());
}
#endif

// A patch starts from the file held since it was checked, not from whatever
// its name leads to when it starts: a program and, on POSIX, a "#!" script
// (whose interpreter reads the script through the held descriptor).
TEST(HeldProgramTest, StartsTheBytesThatWereHeld)
{
    struct Case {
        const char* title;
        std::string bytes;
    };
    std::vector<Case> cases{{"program", ReadFile(fs::path(ChildProgram()))}};
#ifndef _WIN32
    // The script uses its parameters in the child program's positions, $1 for the exit code and $3
    // for the reported word, so both cases share the checks below.
    cases.push_back({"script", "#!/bin/sh\necho \"$3\" > report.txt\nexit \"$1\"\n"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempFolder temp;
        platform::PrivateFolder folder;
        platform::HeldFile file;
        std::string error;
        ASSERT_TRUE(folder.Open(WidePath(temp.Path() / "updates"), error)) << error;
        ASSERT_TRUE(file.Create(folder, L"patch.exe", error)) << error;
        ASSERT_TRUE(file.Write(c.bytes.data(), c.bytes.size(), error)) << error;
        {
            Process unsealed;
            // A file that can still be written must not be started. The order the test needs is
            // Create, Write, Seal, MakeRunnable, Start.
            EXPECT_FALSE(unsealed.Start(file, ChildArguments(0, 0), temp.Wide()));
        }
        ASSERT_TRUE(file.Seal(error)) << error;
        ASSERT_TRUE(file.MakeRunnable(error)) << error;
#ifndef _WIN32
        // The folder renamed away and another program put at the name.
        fs::rename(temp.Path() / "updates", temp.Path() / "away");
        fs::create_directory(temp.Path() / "updates");
        // The stream is a temporary that closes at the end of the statement, so this file is
        // complete and could be started. A start by name would then succeed with 99, which the
        // expected 7 tells apart.
        std::ofstream(temp.Path() / "updates" / "patch.exe") << "#!/bin/sh\nexit 99\n";
        fs::permissions(temp.Path() / "updates" / "patch.exe", fs::perms::owner_all);
#endif
        Process started;
        ASSERT_TRUE(started.Start(file, ChildArguments(7, 0, {L"held"}), temp.Wide())) << started.LastError();
        ASSERT_EQ(started.Wait(kGenerousWaitMs), WaitResult::Exited);
        EXPECT_EQ(started.ExitCode(), 7u);
        EXPECT_EQ(ReadFile(temp.Path() / "report.txt"), "held\n");
        file.Close();
    }
}

// Taken when the test program is loaded, after the system started it.
const auto kTestProgramLoaded = std::chrono::steady_clock::now();

TEST(ProcessClockTest, CountsFromThisProcesssStart)
{
    using std::chrono::milliseconds;
    const auto sinceLoaded = [] {
        return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - kTestProgramLoaded)
            .count();
    };
    // Read before the process clock, so the process must be at least this old. With 35 ms here and
    // a clock that rounds down to 30, the allowance of 20 still lets the comparison pass.
    const long loadedBefore = static_cast<long>(sinceLoaded());
    const long first = platform::MillisecondsSinceProcessStart();
    // Linux counts in clock ticks (10 ms); Windows in system timer steps.
    constexpr long kStep = 20;
    ASSERT_GE(first, 0);
    EXPECT_GE(first + kStep, loadedBefore) << "the process started before its program was loaded";
    // Not the machine's uptime or the calendar time: the process started
    // at most a minute before the program was loaded.
    EXPECT_LE(first, static_cast<long>(sinceLoaded()) + 60000);

    std::this_thread::sleep_for(milliseconds(100));
    // The sleep lasts at least 100 ms, and rounding at both readings may hide up to a step, so 80
    // is the least accepted. There is no upper limit because a busy machine may sleep longer.
    EXPECT_GE(platform::MillisecondsSinceProcessStart() - first, 100 - kStep);
}

} // namespace
