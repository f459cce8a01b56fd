// `veltractl save pack|restore`, run as the real program against a private
// registry root and temporary folders.

#include <cstdio>
#include <string>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <wx/dir.h>

#include "common/folders.h"

#include "tests/gamedata/saveenvironment.h"

namespace {

// exitCode stays -1 when the pipe could not be opened or the program ended by a signal, so no
// check for a real exit code can pass by accident.
struct ToolRun {
    int exitCode = -1;
    std::string output; // standard output and error
};

// Makes one shell word of any text. Inside single quotes only the quote itself is special: it
// closes the word, adds an escaped quote and opens the word again, so it's becomes 'it'\''s'.
std::string Quoted(const std::string& argument)
{
    std::string quoted = "'";
    for (const char c : argument)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The child inherits the environment, and with it the private registry root.
ToolRun Veltractl(const std::vector<wxString>& arguments)
{
    std::string command = Quoted(VELTRA_BIN_DIR "/veltractl");
    for (const wxString& argument : arguments)
        command += " " + Quoted(argument.utf8_string());
    // popen gives only standard output; the redirection sends error messages through the same
    // pipe, where the tests look for codes and usage.
    command += " 2>&1";
    ToolRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char chunk[4096];
    std::size_t got;
    // Reads to the end of the output before pclose, so the program cannot block on a full pipe
    // while the test waits for it to exit.
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        run.output.append(chunk, got);
    const int status = ::pclose(pipe);
    if (WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}

// The program started without waiting for it; its process id.
pid_t StartVeltractl(const std::vector<wxString>& arguments)
{
    // Holds the strings that argv points into. It must be complete before the first pointer is
    // taken, because growing the vector moves the strings.
    std::vector<std::string> texts{VELTRA_BIN_DIR "/veltractl"};
    for (const wxString& argument : arguments)
        texts.push_back(argument.utf8_string());
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    // Started directly and not through a shell, so the returned id is veltractl's own and a
    // SIGKILL sent to it hits the restore itself. posix_spawn reports failure by a nonzero result.
    if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return child;
}

class VeltractlSaveTest : public ::testing::Test {
protected:
    SaveEnvironment m_environment;
    TempFolder m_folders;
};

TEST_F(VeltractlSaveTest, PackThenRestoreBringsBackFilesAndNumbers)
{
    // A Japanese name in a subfolder beside a plain one: both must survive the command line, the
    // package and the restore.
    const FileTree tree = {{wxString::FromUTF8("セーブ/データ01.sav"), "slot"}, {wxS("system.dat"), "sys"}};
    WriteTree(m_folders / wxS("save"), tree);
    // Number n becomes 20 + n, hence the 20 and 27 expected at the end for numbers 0 and 7.
    SaveEnvironment::SetEightNumbers(20);
    const wxString package = m_folders / wxString::FromUTF8("パッケージ.bin");

    const ToolRun pack = Veltractl({wxS("save"), wxS("pack"), m_folders / wxS("save"), package});
    ASSERT_EQ(pack.exitCode, 0) << pack.output;

    // Overwrites the numbers after packing, so that 20 and 27 can come back only out of the
    // package.
    SaveEnvironment::SetEightNumbers(0);
    const ToolRun restore = Veltractl({wxS("save"), wxS("restore"), package, m_folders / wxS("restored")});
    ASSERT_EQ(restore.exitCode, 0) << restore.output;
    EXPECT_EQ(ReadTree(m_folders / wxS("restored")), tree);
    EXPECT_EQ(SaveEnvironment::SaveNumber(0), 20);
    EXPECT_EQ(SaveEnvironment::SaveNumber(7), 27);
}

TEST_F(VeltractlSaveTest, FailuresPrintTheLastErrorCode)
{
    SaveEnvironment::SetEightNumbers(0);
    // With the key of number 3 gone the pack has one number it cannot read, while the folder
    // itself is fine.
    platform::RegistryKey(SaveEnvironment::SaveKeyPath(3)).Delete();
    WriteTree(m_folders / wxS("save"), {{wxS("a.sav"), "a"}});
    ASSERT_TRUE(WriteTestFile(m_folders / wxS("broken.bin"), "not a package"));

    const struct {
        std::vector<wxString> arguments;
        const char* code;
    } cases[] = {
        {{wxS("save"), wxS("pack"), m_folders / wxS("save"), m_folders / wxS("out.bin")}, "ERROR : 0x5b"},
        {{wxS("save"), wxS("restore"), m_folders / wxS("broken.bin"), m_folders / wxS("save")}, "ERROR : 0x58"},
    };
    for (const auto& c : cases) {
        const ToolRun run = Veltractl(c.arguments);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_NE(run.output.find(c.code), std::string::npos) << run.output;
    }
    // A failed pack leaves no package behind, and a failed restore leaves the target folder as it
    // was.
    EXPECT_FALSE(wxFileExists(m_folders / wxS("out.bin")));
    EXPECT_EQ(ReadTree(m_folders / wxS("save")), (FileTree{{wxS("a.sav"), "a"}}));
}

// A restore killed at random moments of a large package, then the recovery:
// the folder and the numbers are always one whole package, old or new.
TEST_F(VeltractlSaveTest, ARestoreKilledAnywhereIsRecoveredWhole)
{
    const wxString save = m_folders / wxS("save");
    const wxString package = m_folders / wxS("large.bin");
    FileTree large;
    // The fixed seed gives the same package bytes in each run; the kill moments still vary, as
    // their range is the measured time.
    std::mt19937 random(23);
    // 200 files of 102,400 bytes, about 20 MB, so that a restore takes long enough to be hit in
    // the middle.
    for (int n = 0; n < 200; ++n) {
        std::string bytes(100 * 1024, '\0');
        for (char& byte : bytes)
            byte = char(random());
        large[wxString::Format(wxS("slot%03d/data.sav"), n)] = bytes;
    }
    WriteTree(m_folders / wxS("large"), large);
    SaveEnvironment::SetEightNumbers(50);
    ASSERT_EQ(Veltractl({wxS("save"), wxS("pack"), m_folders / wxS("large"), package}).exitCode, 0);
    const FileTree small = {{wxS("a.sav"), "the player's"}};

    // How long one whole restore takes here: the kills fall within it.
    WriteTree(save, small);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(Veltractl({wxS("save"), wxS("restore"), package, save}).exitCode, 0);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);

    // Both ends are included: a kill may come before the restore has done anything or about when
    // it finishes.
    std::uniform_int_distribution<long> moment(0, long(whole.count()));
    int killed = 0;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        // Each round starts again from the small tree and the numbers 10 to 17, whatever the round
        // before left.
        ASSERT_TRUE(RemoveFolderTree(save));
        WriteTree(save, small);
        SaveEnvironment::SetEightNumbers(10);
        const pid_t child = StartVeltractl({wxS("save"), wxS("restore"), package, save});
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        killed += ::kill(child, SIGKILL) == 0;
        // The child must be reaped before the recovery starts, or the two could work on the folder
        // at the same time.
        int status = 0;
        ::waitpid(child, &status, 0);

        const ToolRun recover = Veltractl({wxS("save"), wxS("recover"), save});
        ASSERT_EQ(recover.exitCode, 0) << recover.output;
        const FileTree tree = ReadTree(save);
        // Folder and numbers must agree: the small tree goes with 10 and 17, the large one with 50
        // and 57. A mix means that the recovery finished only half of the change.
        if (tree == small) {
            EXPECT_EQ(SaveEnvironment::SaveNumber(0), 10);
            EXPECT_EQ(SaveEnvironment::SaveNumber(7), 17);
        } else {
            // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps a failure from printing
            // megabytes of file contents.
            EXPECT_TRUE(tree == large) << "the folder is neither package (" << tree.size() << " files)";
            EXPECT_EQ(SaveEnvironment::SaveNumber(0), 50);
            EXPECT_EQ(SaveEnvironment::SaveNumber(7), 57);
        }
        wxArrayString siblings;
        // Looks for working files named after the save folder that the restore or the recovery
        // left behind.
        wxDir(m_folders.Path()).GetAllFiles(m_folders.Path(), &siblings, wxS("save.*"), wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
        // The message is evaluated only when the check fails, so siblings[0] is not touched on an
        // empty array.
        EXPECT_TRUE(siblings.empty()) << siblings[0].utf8_string();
    }
    EXPECT_GT(killed, 0);
}

TEST_F(VeltractlSaveTest, WrongUsageShowsTheForms)
{
    // The package argument is missing. The usage must list the restore form too, although pack was
    // asked for.
    const ToolRun run = Veltractl({wxS("save"), wxS("pack"), m_folders.Path()});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.output.find("veltractl save restore PKG DIR"), std::string::npos) << run.output;
}

} // namespace
