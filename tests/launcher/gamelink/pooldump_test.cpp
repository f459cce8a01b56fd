// veltractl pool dump: a pool file as JSON lines, and its refusals.

#include <cstdio>
#include <fstream>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "gamedata/gamestatus.h"
#include "tests/launcher/gamelink/gamelinksupport.h"

namespace {

struct ToolRun {
    int code;
    std::string output;
};

// Standard output, with the error stream only when asked (the log records
// go there).
ToolRun Veltractl(const std::string& arguments, bool withErrors)
{
    const std::string command =
        std::string(VELTRA_BIN_DIR) + "/veltractl " + arguments + (withErrors ? " 2>&1" : " 2>/dev/null");
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char chunk[4096];
    for (std::size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        output.append(chunk, got);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

} // namespace

TEST(PoolDump, PrintsOneJsonLinePerItem)
{
    TempHome home;
    const std::string path = home.Path() + "/gamestatus.bin";
    GameStatusPool pool;
    ASSERT_TRUE(pool.addItem(wxS("Achivement"), Buffer("\x82\xA2id\x07\xA4name\xA3\xE5\x8B\x87")));
    ASSERT_TRUE(pool.addItem(wxS("DungeonResult"), Buffer(std::string("\x94\xC0\xC3\xD0\x85\xCB\x3F\xF8\0\0\0\0\0\0", 14))));
    ASSERT_TRUE(pool.addItem(wxS("Achivement"), Buffer("\x81\x01\xA2\"\n")));
    ASSERT_TRUE(pool.savePoolFile(wxString::FromUTF8(path)));

    const ToolRun run = Veltractl("pool dump " + path, false);
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(run.output, "[\"Achivement\",{\"id\":7,\"name\":\"\xE5\x8B\x87\"}]\n"
                          "[\"DungeonResult\",[null,true,-123,1.5]]\n"
                          "[\"Achivement\",{\"1\":\"\\\"\\u000a\"}]\n");
}

TEST(PoolDump, RefusesWhatIsNotAPool)
{
    TempHome home;
    const std::string path = home.Path() + "/gamestatus.bin";
    std::ofstream(path, std::ios::binary) << std::string(48, 'x');
    struct Case {
        std::string arguments;
        int code;
        std::string message;
    } cases[] = {
        {"pool dump " + path, 1, "is not a readable game status pool"},
        {"pool dump " + home.Path() + "/missing.bin", 1, "cannot read"},
        {"pool dump", 2, "pool dump FILE"},
    };
    for (const Case& c : cases) {
        const ToolRun run = Veltractl(c.arguments, true);
        EXPECT_EQ(run.code, c.code) << c.arguments;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
}
