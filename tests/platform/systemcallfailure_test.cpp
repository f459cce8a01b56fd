// Error paths of the POSIX backends that real files and sockets do not show
// on demand: a full disk, a failed fsync, close or rename while a registry
// value or an initialization file is replaced, no descriptors left, a full
// listen backlog. The calls fail through the platform layer's table of
// system calls (tests/support/failingsystemcall.h).

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/ini.h"
#include "platform/registry.h"
#include "platform/src/posix/unixsocket.h"
#include "tests/support/failingsystemcall.h"
#include "tests/support/testhome.h"

namespace {

namespace fs = std::filesystem;
using test_support::FailingSystemCall;
using test_support::SystemCall;

// The C library's text for an error, as the backends report it.
std::string SystemText(int error)
{
    return std::strerror(error);
}

std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Temporary files a failed replacement would have left behind.
std::vector<std::string> LeftoverTempFiles(const fs::path& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".tmp-", 0) == 0)
            found.push_back(entry.path().string());
    }
    return found;
}

// One step of replacing a file, failing with one error.
struct ReplaceFailure {
    SystemCall call;
    int error;
};

void PrintTo(const ReplaceFailure& failure, std::ostream* out)
{
    *out << test_support::SystemCallName(failure.call) << " fails with " << std::strerror(failure.error);
}

const ReplaceFailure kReplaceFailures[] = {
    {SystemCall::MakeTemp, EMFILE}, // no descriptor for the temporary file
    {SystemCall::Write, ENOSPC},    // the disk is full
    {SystemCall::Fsync, EIO},       // the data never reached the disk
    {SystemCall::Close, EIO},       // a deferred write error (network file systems)
    {SystemCall::Rename, EIO},      // the new file cannot take the old one's place
};

class ReplaceFailureTest : public ::testing::TestWithParam<ReplaceFailure> {
protected:
    test_support::TestHome m_home;
};

// ---------------------------------------------------------------- registry

class RegistryWriteFailureTest : public ReplaceFailureTest {
protected:
    static constexpr const wchar_t* kKey = L"HKEY_CURRENT_USER\\SOFTWARE\\VeltraFailureTests";
};

TEST_P(RegistryWriteFailureTest, FailureIsReportedAndTheOldValueStays)
{
    platform::RegistryKey key(kKey);
    ASSERT_TRUE(key.SetText(L"Name", L"old value"));
    {
        FailingSystemCall failing(GetParam().call, GetParam().error);
        EXPECT_FALSE(key.SetText(L"Name", L"new value"));
        EXPECT_GE(failing.Failures(), 1);
        EXPECT_EQ(key.LastError(), SystemText(GetParam().error));
    }
    std::wstring value;
    ASSERT_TRUE(platform::RegistryKey(kKey).QueryText(L"Name", value));
    EXPECT_EQ(value, L"old value");
    EXPECT_EQ(LeftoverTempFiles(m_home.Folder()), std::vector<std::string>());

    // Nothing stays broken once the system works again.
    EXPECT_TRUE(key.SetText(L"Name", L"new value"));
    ASSERT_TRUE(platform::RegistryKey(kKey).QueryText(L"Name", value));
    EXPECT_EQ(value, L"new value");
}

TEST_P(RegistryWriteFailureTest, FailedFirstWriteLeavesNoValue)
{
    platform::RegistryKey key(kKey);
    {
        FailingSystemCall failing(GetParam().call, GetParam().error);
        EXPECT_FALSE(key.SetNumber(L"Count", 7));
    }
    EXPECT_FALSE(platform::RegistryKey(kKey).HasValue(L"Count"));
    EXPECT_EQ(LeftoverTempFiles(m_home.Folder()), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(EveryStep, RegistryWriteFailureTest, ::testing::ValuesIn(kReplaceFailures));

// ------------------------------------------------------ initialization files

class IniCommitFailureTest : public ReplaceFailureTest {
protected:
    fs::path FilePath() const { return m_home.Path("config.ini"); }
};

TEST_P(IniCommitFailureTest, FailureIsReportedAndTheFileStaysAsItWas)
{
    const std::string before = "[Screen]\r\nWidth=800\r\n; kept as it is\r\n";
    std::ofstream(FilePath(), std::ios::binary) << before;
    platform::IniFile file(FilePath().wstring());
    file.WriteString(L"Screen", L"Width", L"1280");
    {
        FailingSystemCall failing(GetParam().call, GetParam().error);
        EXPECT_FALSE(file.Commit());
        EXPECT_GE(failing.Failures(), 1);
        EXPECT_NE(file.LastError().find(SystemText(GetParam().error)), std::string::npos)
            << file.LastError();
    }
    EXPECT_EQ(ReadBytes(FilePath()), before);
    EXPECT_EQ(LeftoverTempFiles(m_home.Folder()), std::vector<std::string>());

    // The staged write is kept and goes through on the next try.
    EXPECT_TRUE(file.Commit());
    EXPECT_EQ(ReadBytes(FilePath()), "[Screen]\r\nWidth=1280\r\n; kept as it is\r\n");
}

TEST_P(IniCommitFailureTest, FailedFirstWriteMakesNoFile)
{
    platform::IniFile file(FilePath().wstring());
    file.WriteString(L"Screen", L"Width", L"1280");
    {
        FailingSystemCall failing(GetParam().call, GetParam().error);
        EXPECT_FALSE(file.Commit());
    }
    EXPECT_FALSE(fs::exists(FilePath()));
    EXPECT_EQ(LeftoverTempFiles(m_home.Folder()), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(EveryStep, IniCommitFailureTest, ::testing::ValuesIn(kReplaceFailures));

// A file that exists but cannot be read is not replaced by one holding only
// the new key.
TEST(IniReadFailureTest, UnreadableFileIsNotOverwritten)
{
    test_support::TestHome home;
    const fs::path path = home.Path("config.ini");
    const std::string before = "[Screen]\nWidth=800\n";
    std::ofstream(path, std::ios::binary) << before;
    platform::IniFile file(path.wstring());
    file.WriteString(L"Sound", L"Volume", L"3");
    {
        FailingSystemCall failing(SystemCall::Read, EIO);
        EXPECT_FALSE(file.Commit());
        EXPECT_GE(failing.Failures(), 1);
    }
    EXPECT_EQ(ReadBytes(path), before);
}

// --------------------------------------------------------------- sockets

class UnixSocketFailureTest : public ::testing::Test {
protected:
    std::string SocketPath() const { return m_home.Utf8("run/endpoint"); }
    test_support::TestHome m_home;
};

TEST_F(UnixSocketFailureTest, ListenWithoutDescriptorsFailsWithTheReason)
{
    FailingSystemCall failing(SystemCall::Socket, EMFILE);
    std::string error;
    EXPECT_EQ(platform::posix::ListenUnix(SocketPath(), 4, error), -1);
    EXPECT_EQ(errno, EMFILE);
    EXPECT_EQ(error, "socket: " + std::string(std::strerror(EMFILE)));
    EXPECT_FALSE(fs::exists(SocketPath()));
}

TEST_F(UnixSocketFailureTest, FailedBindKeepsItsErrorAndLeavesNoSocketFile)
{
    FailingSystemCall failing(SystemCall::Bind, EADDRINUSE);
    std::string error;
    EXPECT_EQ(platform::posix::ListenUnix(SocketPath(), 4, error), -1);
    EXPECT_EQ(errno, EADDRINUSE);
    EXPECT_EQ(error, "bind " + SocketPath() + ": " + std::strerror(EADDRINUSE));
    EXPECT_FALSE(fs::exists(SocketPath()));
}

TEST_F(UnixSocketFailureTest, ConnectWithoutDescriptorsFailsWithTheReason)
{
    std::string error;
    const int listener = platform::posix::ListenUnix(SocketPath(), 4, error);
    ASSERT_GE(listener, 0) << error;
    {
        FailingSystemCall failing(SystemCall::Socket, EMFILE);
        EXPECT_EQ(platform::posix::ConnectUnix(SocketPath(), false, error), -1);
        EXPECT_EQ(errno, EMFILE);
        EXPECT_EQ(error, "socket: " + std::string(std::strerror(EMFILE)));
    }
    close(listener);
}

// A listener whose backlog is full refuses with EAGAIN: still alive. One
// that refuses outright is not.
TEST_F(UnixSocketFailureTest, FullBacklogStillCountsAsAlive)
{
    std::string error;
    const int listener = platform::posix::ListenUnix(SocketPath(), 4, error);
    ASSERT_GE(listener, 0) << error;
    {
        FailingSystemCall failing(SystemCall::Connect, EAGAIN);
        EXPECT_TRUE(platform::posix::IsEndpointAlive(SocketPath()));
        EXPECT_EQ(failing.Failures(), 1);
    }
    {
        FailingSystemCall failing(SystemCall::Connect, ECONNREFUSED);
        EXPECT_FALSE(platform::posix::IsEndpointAlive(SocketPath()));
    }
    EXPECT_TRUE(platform::posix::IsEndpointAlive(SocketPath()));
    close(listener);
}

} // namespace
