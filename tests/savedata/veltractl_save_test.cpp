// `veltractl save pack|restore`, run as the real program against a private
// registry root and temporary folders.

#include <cstdio>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "tests/savedata/saveenvironment.h"

namespace {

// exitCode stays -1 when the shell cannot be started or does not exit normally, which no real exit
// status (0 to 255) can equal.
struct ToolRun {
    int exitCode = -1;
    std::string output; // standard output and error
};

// Wraps one argument for the shell that popen runs. Inside single quotes only the quote itself is
// special, so it closes the string, adds an escaped quote and opens the string again: it's becomes
// 'it'\''s'.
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
    // popen hands back standard output alone; without the redirection the error texts would miss
    // the captured output.
    command += " 2>&1";
    ToolRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char chunk[4096];
    std::size_t got;
    // Reads to the end before pclose, so the tool cannot block on a full pipe. The explicit length
    // keeps zero bytes and partial chunks intact.
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        run.output.append(chunk, got);
    const int status = ::pclose(pipe);
    if (WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}

// The environment is constructed before the folders and destroyed after them, and a test starts
// the tool only while both exist.
class VeltractlSaveTest : public ::testing::Test {
protected:
    SaveEnvironment m_environment;
    TempFolder m_folders;
};

// The numbers are consecutive from the given start: 20 means number 0 is 20 and number 7 is 27.
// Resetting them to 0 between the two runs proves that the restore wrote them. The Japanese names
// check that paths survive the command line and the package.
TEST_F(VeltractlSaveTest, PackThenRestoreBringsBackFilesAndNumbers)
{
    const FileTree tree = {{wxString::FromUTF8("セーブ/データ01.sav"), "slot"}, {wxS("system.dat"), "sys"}};
    WriteTree(m_folders / wxS("save"), tree);
    SaveEnvironment::SetEightNumbers(20);
    const wxString package = m_folders / wxString::FromUTF8("パッケージ.bin");

    const ToolRun pack = Veltractl({wxS("save"), wxS("pack"), m_folders / wxS("save"), package});
    ASSERT_EQ(pack.exitCode, 0) << pack.output;

    SaveEnvironment::SetEightNumbers(0);
    const ToolRun restore = Veltractl({wxS("save"), wxS("restore"), package, m_folders / wxS("restored")});
    ASSERT_EQ(restore.exitCode, 0) << restore.output;
    EXPECT_EQ(ReadTree(m_folders / wxS("restored")), tree);
    EXPECT_EQ(SaveEnvironment::SaveNumber(0), 20);
    EXPECT_EQ(SaveEnvironment::SaveNumber(7), 27);
}

// Packing fails because number 3 of the eight is deleted; restoring fails because the input is no
// package. Both must exit with 1 and print their own code.
TEST_F(VeltractlSaveTest, FailuresPrintTheLastErrorCode)
{
    SaveEnvironment::SetEightNumbers(0);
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
    // A failed pack leaves no output file, and a failed restore leaves the existing target folder
    // as it was.
    EXPECT_FALSE(wxFileExists(m_folders / wxS("out.bin")));
    EXPECT_EQ(ReadTree(m_folders / wxS("save")), (FileTree{{wxS("a.sav"), "a"}}));
}

// Pack gets one path instead of two. Exit code 2 sets wrong usage apart from a failed operation,
// which gives 1, and the help lists the restore form too.
TEST_F(VeltractlSaveTest, WrongUsageShowsTheForms)
{
    const ToolRun run = Veltractl({wxS("save"), wxS("pack"), m_folders.Path()});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.output.find("veltractl save restore PKG DIR"), std::string::npos) << run.output;
}

} // namespace
