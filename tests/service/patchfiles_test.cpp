// Patch files served from the patch folder: size announced, streamed, and
// nothing outside the folder.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include "tests/service/servicetestclient.h"

namespace {

// 2^30 = 1073741824 bytes, also the exact Content-Length the streaming test expects.
constexpr std::size_t kBigFileBytes = std::size_t(1) << 30;

// One service is started for the whole suite and shared by its tests, which only read from it.
// Prepare comes first, then the folder is filled, then the service starts.
class ServicePatchFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_service = std::make_unique<ReferenceService>();
        ASSERT_TRUE(s_service->Prepare()) << s_service->LastError();
        std::string contents;
        // The pattern runs through the byte values 0 to 250, including zero and line breaks. Its
        // period of 251 does not divide the usual block sizes, so a lost or repeated 4096-byte
        // block would shift the bytes and show up in the comparison.
        for (int i = 0; i < 10000; ++i)
            contents += static_cast<char>(i % 251);
        ASSERT_TRUE(s_service->AddPatchFile("patch1.exe", contents)) << s_service->LastError();
        s_contents = contents;
        ASSERT_TRUE(s_service->AddPatchFile(".hidden", "hidden")) << s_service->LastError();
        const std::string dir = s_service->PatchDir();
        // A link inside the folder that leads to the database outside it; its name looks like any
        // other patch file.
        ASSERT_EQ(0, symlink(s_service->DatabasePath().c_str(), (dir + "/link.exe").c_str()));
        // A sparse file: a gigabyte on the wire without a gigabyte on disk.
        const int fd = open((dir + "/big.bin").c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // Sets the length without writing data; the bytes read back as zeros.
        ASSERT_EQ(0, ftruncate(fd, static_cast<off_t>(kBigFileBytes)));
        close(fd);
        ASSERT_TRUE(s_service->Start()) << s_service->LastError();
    }
    // Ends the service while the test program is still running normally, not during the
    // destruction of statics.
    static void TearDownTestSuite() { s_service.reset(); }

    static std::unique_ptr<ReferenceService> s_service;
    static std::string s_contents;
};
std::unique_ptr<ReferenceService> ServicePatchFiles::s_service;
std::string ServicePatchFiles::s_contents;

TEST_F(ServicePatchFiles, FileComesWithItsLength)
{
    const auto res = HttpGet(*s_service, "/patches/files/patch1.exe");
    ASSERT_TRUE(res);
    EXPECT_EQ(200, res->status);
    EXPECT_EQ(std::to_string(s_contents.size()), res->get_header_value("Content-Length"));
    // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of 10000 binary
    // bytes.
    EXPECT_TRUE(res->body == s_contents);
}

// HTTP/1.0 has no chunked coding, so the reply has to give a plain length and the server has to
// close the connection after it.
TEST_F(ServicePatchFiles, Http10DownloadOfTheFileIsComplete)
{
    bool closedByServer = false;
    const std::string reply =
        RawHttpExchange(*s_service, "GET /patches/files/patch1.exe HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", &closedByServer);
    EXPECT_TRUE(closedByServer);
    const std::size_t bodyStart = reply.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, bodyStart);
    EXPECT_NE(std::string::npos, reply.find("Content-Length: " + std::to_string(s_contents.size()) + "\r\n"));
    EXPECT_TRUE(reply.substr(bodyStart + 4) == s_contents);
}

// The targets are sent as raw text, because an HTTP client library could tidy up dots and escapes
// before the server sees them.
TEST_F(ServicePatchFiles, NothingOutsideThePlainFilesOfTheFolderIsServed)
{
    const char* targets[] = {
        "/patches/files/..%2Fservice.db",
        "/patches/files/%2E%2E%2Fservice.db",
        "/patches/files/../service.db",
        "/patches/files/..%5Cservice.db",
        "/patches/files/..",
        "/patches/files/%2Fetc%2Fpasswd",
        "/patches/files/.hidden",
        "/patches/files/link.exe",
        "/patches/files/missing.exe",
        "/patches/files/",
    };
    for (const char* target : targets) {
        SCOPED_TRACE(target);
        const std::string reply =
            RawHttpExchange(*s_service, std::string("GET ") + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(0u, reply.find("HTTP/1.1 404")) << reply.substr(0, 40);
        // The three strings would betray the database's file header, the password file and the
        // contents of .hidden. The last one also fails if the 404 repeats the requested name.
        EXPECT_EQ(std::string::npos, reply.find("SQLite format 3"));
        EXPECT_EQ(std::string::npos, reply.find("root:"));
        EXPECT_EQ(std::string::npos, reply.find("hidden"));
    }
}

// Reads the peak resident size that Linux keeps for a process. The label VmHWM: is 6 characters
// long; stol skips the blanks after it and stops before the unit. Gives -1 when the file or the
// line is absent, which the caller checks for.
long PeakResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// A gigabyte file is sent as it is read: the server's peak memory stays far
// below the file's size.
TEST_F(ServicePatchFiles, LargeFileIsStreamedNotLoaded)
{
    httplib::Client client(s_service->Host(), s_service->HttpPort());
    std::string announced;
    std::size_t received = 0;
    // The first callback sees the headers before any of the body, the second receives the body
    // piece by piece.
    const auto res = client.Get(
        "/patches/files/big.bin",
        [&](const httplib::Response& response) {
            announced = response.get_header_value("Content-Length");
            return true;
        },
        [&](const char*, std::size_t length) {
            received += length;
            // Returning false cancels the transfer. The last piece can go past the mark, so the
            // check below asks for at least 16 MiB.
            return received < (std::size_t(16) << 20); // stop after 16 MiB
        });
    EXPECT_EQ(std::to_string(kBigFileBytes), announced);
    EXPECT_GE(received, std::size_t(16) << 20);
    // The value is a high-water mark, so memory that was used and given back during the transfer
    // still counts.
    const long peakKiB = PeakResidentKiB(s_service->Pid());
    ASSERT_GT(peakKiB, 0);
    // 512 * 1024 KiB is 512 MiB, half the size of the file.
    EXPECT_LT(peakKiB, 512 * 1024) << "the server holds the file in memory";
}

} // namespace
