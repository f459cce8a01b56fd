// The listening socket of the game link's transports: its mode comes from
// the socket itself, never from the process-wide umask, which another thread
// may be relying on at that moment (starting the game, writing files).

#include <atomic>
#include <string>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/src/posix/unixsocket.h"
#include "tests/support/tempfolder.h"

namespace {
// Counts every change of the umask made while a test watches. The program's
// own umask() replaces the C library's for all code linked into it.
std::atomic<bool> g_watching{false};
std::atomic<int> g_umaskCalls{0};
} // namespace

extern "C" mode_t umask(mode_t mask)
{
    if (g_watching)
        ++g_umaskCalls;
    return static_cast<mode_t>(syscall(SYS_umask, mask));
}

namespace {

mode_t CurrentUmask()
{
    const mode_t mask = static_cast<mode_t>(syscall(SYS_umask, 0));
    syscall(SYS_umask, mask);
    return mask;
}

class ListenUnixTest : public ::testing::Test {
protected:
    void SetUp() override { m_previous = static_cast<mode_t>(syscall(SYS_umask, 0)); }
    void TearDown() override { syscall(SYS_umask, m_previous); }

    test_support::TempFolder folder;
    mode_t m_previous = 0;
};

} // namespace

TEST_F(ListenUnixTest, SocketIsPrivateWhateverTheUmaskAndTheUmaskIsNeverTouched)
{
    const mode_t masks[] = {0000, 0022, 0077};
    int index = 0;
    for (const mode_t mask : masks) {
        SCOPED_TRACE(mask);
        syscall(SYS_umask, mask);
        const std::string path = (folder.Path() / ("s" + std::to_string(index++))).string();
        std::string error;
        g_umaskCalls = 0;
        g_watching = true;
        const int fd = platform::posix::ListenUnix(path, 1, error);
        g_watching = false;
        ASSERT_GE(fd, 0) << error;
        EXPECT_EQ(g_umaskCalls.load(), 0);
        EXPECT_EQ(CurrentUmask(), mask);

        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        close(fd);
    }
}

TEST_F(ListenUnixTest, AnOccupiedPathIsStillReportedAsInUse)
{
    const std::string path = (folder.Path() / "taken").string();
    std::string error;
    const int first = platform::posix::ListenUnix(path, 1, error);
    ASSERT_GE(first, 0) << error;
    EXPECT_EQ(platform::posix::ListenUnix(path, 1, error), -1);
    EXPECT_EQ(errno, EADDRINUSE);
    close(first);
}
