// The operator's side of the service: the configuration file and
// check-config, help and version, clear messages for the usual mistakes,
// the service manager's notifications, SIGHUP and the processors the pools
// are sized for.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/minisign.h"
#include "common/statement.h"
#include "service/processors.h"
#include "service/returncodes.h"
#include "tests/service/attacksupport.h"
#include "tests/service/servicetestclient.h"
#include "tests/servicefixture/testbalancer.h"
#include "tests/servicefixture/testcertificates.h"
#include "tests/support/tempfolder.h"

namespace {

using namespace std::chrono_literals;
using namespace attack_test;

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class ServiceConfiguration : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_service.Prepare()) << m_service.LastError(); }
    std::string Path(const std::string& name) const { return m_service.Folder() + "/" + name; }
    // check-config with the words; its exit code, the output in `output`.
    int CheckConfig(const std::vector<std::string>& words, std::string& output)
    {
        std::vector<std::string> args{"check-config"};
        args.insert(args.end(), words.begin(), words.end());
        return m_service.RunCommand(args, "", &output);
    }
    ReferenceService m_service;
};

TEST_F(ServiceConfiguration, CheckConfigPrintsTheFileWithFlagsOverItAndThePasswordMasked)
{
    WriteText(Path("service.conf"), "# the maker's settings\n"
                                    "db = postgresql://veltra:hunter2@db.example.com/veltra\n"
                                    "http = 0.0.0.0:80   # players\n"
                                    "sign-in-delay-ms = 250\n"
                                    "proxy-protocol-from = 10.0.0.5/32\n"
                                    "proxy-protocol-from = 10.0.0.6/32\n"
                                    "\n"
                                    "threads = 16\n");
    std::string output;
    ASSERT_EQ(0, CheckConfig({"--config", Path("service.conf"), "--threads", "4"}, output)) << output;
    for (const char* line : {"db = postgresql://veltra:***@db.example.com/veltra\n", "http = 0.0.0.0:80\n",
                             "sign-in-delay-ms = 250\n", "proxy-protocol-from = 10.0.0.5/32 10.0.0.6/32\n",
                             "threads = 4\n", "drain-seconds = 5\n", "admin = \n"})
        EXPECT_NE(std::string::npos, output.find(line)) << line << " in\n" << output;
    EXPECT_EQ(std::string::npos, output.find("hunter2")) << output;
}

TEST_F(ServiceConfiguration, RefusesBrokenFilesAndOptionsWithTheReason)
{
    const struct {
        const char* label;
        std::string file;  // "": no --config
        std::vector<std::string> words;
        const char* said;
    } cases[] = {
        {"unknown key", "db = x.db\nhttp = 127.0.0.1:0\ncolour = blue\n", {}, "service.conf:3: unknown key colour"},
        {"key without a value", "db = x.db\nhttp\n", {}, "service.conf:2: want http = VALUE"},
        {"bad number", "db = x.db\nhttp = 127.0.0.1:0\nthreads = many\n", {}, "--threads wants 1 to 1024"},
        {"bad address", "db = x.db\nhttp = localhost\n", {}, "bad address localhost"},
        {"missing file", "", {"--config", "/nonexistent/service.conf"}, "cannot read the configuration file"},
        {"unknown flag", "db = x.db\nhttp = 127.0.0.1:0\n", {"--colour", "blue"}, "unknown option --colour"},
        {"no listener", "db = x.db\n", {}, "give --http and/or --https"},
        {"https without a key", "db = x.db\nhttps = 127.0.0.1:0\ncert = c.pem\n", {}, "--https needs --cert and --key"},
        {"admin on a players' port", "db = x.db\nhttp = 127.0.0.1:8080\nadmin = 127.0.0.1:8080\n", {}, "--admin"},
        {"unreadable key file", "db = x.db\nhttp = 127.0.0.1:0\napp-key-file = /nonexistent/app.key\n", {},
         "cannot read /nonexistent/app.key"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words = c.words;
        if (!c.file.empty()) {
            WriteText(Path("service.conf"), c.file);
            words.insert(words.begin(), {"--config", Path("service.conf")});
        }
        std::string output;
        EXPECT_NE(0, CheckConfig(words, output)) << c.label;
        EXPECT_NE(std::string::npos, output.find(c.said)) << c.label << ":\n" << output;
    }
}

TEST_F(ServiceConfiguration, SecretFilesComeFromTheServiceManagersCredentials)
{
    // The fixture's folder holds app.key, as systemd's credentials folder would.
    ::setenv("CREDENTIALS_DIRECTORY", m_service.Folder().c_str(), 1);
    std::string output;
    const int code = CheckConfig({"--db", "x.db", "--http", "127.0.0.1:0", "--app-key-file", "app.key",
                                  "--port-file", "ports", "--key", Path("server.key")},
                                 output);
    ::unsetenv("CREDENTIALS_DIRECTORY");
    ASSERT_EQ(0, code) << output;
    EXPECT_NE(std::string::npos, output.find("app-key-file = " + Path("app.key") + "\n")) << output;
    EXPECT_NE(std::string::npos, output.find("key = " + Path("server.key") + "\n")) << "an absolute path stays";
    EXPECT_NE(std::string::npos, output.find("port-file = ports\n")) << "not a secret";
    EXPECT_EQ(std::string::npos, output.find(m_service.AppKey())) << "the secret itself is never shown";
}

TEST(ServiceConfigurationFile, AddsToTheFlagsOfARunningService)
{
    test_support::TempFolder settings("veltra-conf");
    WriteText(settings.Utf8("service.conf"), "admin = 127.0.0.1:0\n");
    ReferenceServiceOptions options;
    options.serveArgs = {"--config", settings.Utf8("service.conf")};
    ReferenceService service(options);
    ASSERT_TRUE(service.Start()) << service.LastError();
    ASSERT_GT(service.AdminPort(), 0);
    httplib::Client admin(service.Host(), service.AdminPort());
    const auto live = admin.Get("/healthz");
    ASSERT_TRUE(live);
    EXPECT_EQ(200, live->status);
}

TEST_F(ServiceConfiguration, HelpAndVersion)
{
    std::string output;
    ASSERT_EQ(0, m_service.RunCommand({"serve", "--help"}, "", &output)) << output;
    for (const char* option : {"--db ", "--proxy-protocol-from CIDR", "--admin HOST:PORT", "--drain-seconds",
                               "--db-password-file", "/etc/veltra/service.conf"})
        EXPECT_NE(std::string::npos, output.find(option)) << option;
    ASSERT_EQ(0, m_service.RunCommand({"--version"}, "", &output)) << output;
    EXPECT_EQ(0u, output.rfind("veltra-service 1.", 0)) << output;
    EXPECT_NE(std::string::npos, output.find("(commit ")) << output;
}

TEST_F(ServiceConfiguration, SaysWhatWentWrongInTheUsualMistakes)
{
    ASSERT_TRUE(m_service.AddUser("ann@example.com", "ann", "pass"));
    std::string output;
    EXPECT_EQ(1, m_service.RunCommand({"add-user", "--db", m_service.DatabasePath(), "--email", "ann@example.com",
                                       "--name", "ann2"},
                                      "pass\n", &output));
    EXPECT_NE(std::string::npos, output.find("an account with the mail address ann@example.com exists already"))
        << output;

    EXPECT_EQ(1, m_service.RunCommand({"serve", "--db", "postgresql://veltra@127.0.0.1:1/veltra?connect_timeout=2",
                                       "--http", "127.0.0.1:0", "--no-statements"},
                                      "", &output));
    EXPECT_NE(std::string::npos, output.find("cannot open the database: ")) << output;

    const int taken = TestBalancer::FreePort();
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(taken));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, ::listen(holder, 1));
    EXPECT_EQ(1, m_service.RunCommand({"serve", "--db", m_service.DatabasePath(), "--http",
                                       "127.0.0.1:" + std::to_string(taken), "--no-statements"},
                                      "", &output));
    ::close(holder);
    EXPECT_NE(std::string::npos, output.find("the port is in use")) << output;
}

// The service manager's end of the notification socket.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path) : m_fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotifySocket() { ::close(m_fd); }
    bool Bound() const { return m_bound; }
    // Messages until one holds `text` (true) or 10 s pass.
    bool WaitFor(const std::string& text)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd wait{m_fd, POLLIN, 0};
            if (::poll(&wait, 1, 100) <= 0)
                continue;
            char message[512];
            const ssize_t got = ::recv(m_fd, message, sizeof message, 0);
            if (got > 0 && std::string(message, static_cast<std::size_t>(got)).find(text) != std::string::npos)
                return true;
        }
        return false;
    }

private:
    int m_fd;
    bool m_bound = false;
};

TEST(ServiceUnderAServiceManager, SaysReadyPingsTheWatchdogAndSaysStopping)
{
    // A path short enough for a socket address, whatever the temporary folder is.
    const std::string path = "/tmp/veltra-notify-" + std::to_string(::getpid());
    ::unlink(path.c_str());
    NotifySocket manager(path);
    ASSERT_TRUE(manager.Bound());
    ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
    ::setenv("WATCHDOG_USEC", "400000", 1);
    ReferenceService service;
    const bool started = service.Start();
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    ASSERT_TRUE(started) << service.LastError();
    EXPECT_TRUE(manager.WaitFor("READY=1"));
    EXPECT_TRUE(manager.WaitFor("WATCHDOG=1"));
    EXPECT_TRUE(service.Stop());
    EXPECT_TRUE(manager.WaitFor("STOPPING=1"));
    ::unlink(path.c_str());
}

std::string FileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// True once the file holds the text (10 s at most).
bool FileHolds(const std::string& path, const std::string& text)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (FileText(path).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

bool HandshakeTrusting(const ReferenceService& service, const std::string& caPath)
{
    RawClient client;
    TlsOptions tls;
    tls.caPath = caPath;
    return client.Connect(service.HttpsPort()) && client.StartTls(tls);
}

TEST(ServiceReload, SighupRereadsTheCertificateTheAppKeyAndReopensTheLog)
{
    test_support::TempFolder other("veltra-reload");
    const std::string log = other.Utf8("own.log");
    ReferenceServiceOptions options;
    options.serveArgs = {"--log", log};
    ReferenceService service(options);
    ASSERT_TRUE(service.AddUser("ann@example.com", "ann", "ann-pass"));
    ASSERT_TRUE(service.Start()) << service.LastError();
    TestCertificatePaths fresh;
    std::string error;
    ASSERT_TRUE(MakeTestCertificates(other.Utf8(), fresh, error)) << error;
    ASSERT_FALSE(HandshakeTrusting(service, fresh.caCertificate)) << "another CA's certificate before the reload";

    WriteText(service.Folder() + "/server.pem", FileText(fresh.serverCertificate));
    WriteText(service.Folder() + "/server.key", FileText(fresh.serverKey));
    WriteText(service.Folder() + "/app.key", "the-next-app-key\n");
    ASSERT_EQ(0, std::rename(log.c_str(), (log + ".1").c_str()));
    ASSERT_EQ(0, ::kill(service.Pid(), SIGHUP));
    ASSERT_TRUE(FileHolds(log, "reloaded the certificate, the application key and the log")) << FileText(log + ".1");

    EXPECT_TRUE(service.IsRunning());
    EXPECT_TRUE(HandshakeTrusting(service, fresh.caCertificate));
    EXPECT_FALSE(HandshakeTrusting(service, service.CaPath()));
    // The fixture's own client trusts the old CA: sign in over the new one.
    RawClient client;
    TlsOptions tls;
    tls.caPath = fresh.caCertificate;
    ASSERT_TRUE(client.Connect(service.HttpsPort()) && client.StartTls(tls));
    const std::string body = MultipartSignIn(SignInDocument("the-next-app-key", "ann@example.com", "ann-pass"));
    ASSERT_TRUE(client.Send(RawRequest("POST", kSignInPath, body, "multipart/form-data; boundary=XyZ")));
    EXPECT_EQ(signin::kSignedIn, ReturnCode(client.ReadResponse().body));
    EXPECT_TRUE(FileHolds(log, "route=sign_in status=200 code=0")) << "new lines go to the new file";
}

// A rotated online key: the answers after SIGHUP carry the new key and its
// certificate, and they verify under the maker's key as before.
TEST(ServiceReload, SighupTakesUpARotatedStatementKey)
{
    ReferenceService service;
    ASSERT_TRUE(service.Start()) << service.LastError();
    const std::string folder = service.Folder();
    const std::string request = "/products/12/patches/next.mpac?md5=" + std::string(32, 'a') + "&nonce=" +
                                std::string(32, '1');
    const auto before = HttpGet(service, request);
    ASSERT_TRUE(before);
    const std::string oldKey = FileText(folder + "/online.pub");
    ASSERT_NE(std::string::npos, before->body.find(oldKey));

    ASSERT_EQ(0, std::system(("minisign -G -W -f -p '" + folder + "/online.pub' -s '" + folder +
                              "/online.key' >/dev/null 2>&1").c_str()));
    std::string output;
    ASSERT_EQ(0, service.RunCommand({"certify-statement-key", "--maker-key", folder + "/maker.key", "--online-key",
                                     folder + "/online.pub", "--out", folder + "/online.pub.minisig"},
                                    "", &output))
        << output;
    const std::string newKey = FileText(folder + "/online.pub");
    ASSERT_NE(oldKey, newKey);
    ASSERT_EQ(0, ::kill(service.Pid(), SIGHUP));
    const std::string log = service.LogOnceItHolds("reloaded the statement key");
    ASSERT_NE(std::string::npos, log.find("reloaded the statement key")) << log;

    const auto after = HttpGet(service, request);
    ASSERT_TRUE(after);
    EXPECT_NE(std::string::npos, after->body.find(newKey));
    EXPECT_EQ(std::string::npos, after->body.find(oldKey));
    VerifiedStatement verified;
    std::vector<MinisignPublicKey> maker;
    std::string reason;
    ASSERT_TRUE(ParsePublicKeys(service.MakerKeyText(), maker, reason)) << reason;
    EXPECT_TRUE(VerifyStatementReply(after->body.data(), after->body.size(), maker, request, std::time(nullptr),
                                     verified, reason))
        << reason;
}

TEST(ServiceProcessors, CountsTheQuotaAndTheAffinity)
{
    const struct {
        const char* cpuMax;
        unsigned processors;
    } quotas[] = {{"max 100000", 0}, {"100000 100000", 1}, {"150000 100000", 2}, {"400000 100000", 4},
                  {"50000 100000", 1}, {"", 0}, {"garbage", 0}};
    for (const auto& quota : quotas)
        EXPECT_EQ(quota.processors, ProcessorsOfQuota(quota.cpuMax)) << quota.cpuMax;

    cpu_set_t before;
    ASSERT_EQ(0, sched_getaffinity(0, sizeof before, &before));
    int first = 0;
    while (!CPU_ISSET(first, &before))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(0, sched_setaffinity(0, sizeof one, &one));
    const unsigned pinned = UsableProcessors();
    sched_setaffinity(0, sizeof before, &before);
    EXPECT_EQ(1u, pinned);
}

} // namespace
