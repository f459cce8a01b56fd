// Requests through the system's proxy: a real HTTP proxy (tinyproxy) on
// loopback, started with a configuration of its own; its log shows which
// requests went through it. The version check (the service client's plain
// HTTP) and the patch download (plain HTTP and HTTPS, as a tunnel) take the
// proxy when the settings name one, and go direct when they name none or
// exempt the host.

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <wx/socket.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client/serviceclient.h"
#include "platform/process.h"
#include "platform/proxy.h"
#include "tests/servicefixture/referenceservice.h"
#include "tests/support/waitfor.h"
#include "tests/updater/updatertestsupport.h"
#include "updater/filedownload.h"

namespace {

// Real transfers through a proxy process are tested first, then the rules that choose a proxy. For
// a transfer, the fixture starts the proxy, the test points the environment variables at its URL
// and sends requests to a loopback server, and the proxy's log file tells which way they went. The
// rule tests use no network and compare returned strings with expected ones. The environment is
// shared by the whole process, so each setting is held in a scoped object that must outlive the
// lookup it is meant for.
bool Accepts(int port)
{
    // Without a socket, probe is -1, connect fails and the answer is false, which the caller's
    // wait takes as "not listening yet".
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return connected;
}

// tinyproxy in the foreground on a free port, logging every request.
class Tinyproxy {
public:
    explicit Tinyproxy(const std::string& folder) : m_log(folder + "/tinyproxy.log"), m_port(UnusedPort())
    {
        const std::string config = folder + "/tinyproxy.conf";
        WriteFileBytes(config, "Port " + std::to_string(m_port) + "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" +
                                   m_log + "\"\nLogLevel Info\nMaxClients 10\nAllow 127.0.0.1\n"
                                   "DisableViaHeader Yes\n");
        // With -d the child held in m_process is the proxy itself, so Kill in the destructor
        // reaches it; a proxy that went to the background would outlive the test.
        m_started = m_process.Start(L"/usr/bin/tinyproxy", {L"-d", L"-c", wxString::FromUTF8(config).ToStdWstring()});
        // A started process need not be listening yet, so the port is tried until it accepts, for
        // at most 10 seconds. A failed start skips the wait.
        m_ready = m_started && WaitFor([this] { return Accepts(m_port); }, std::chrono::seconds(10));
    }
    ~Tinyproxy()
    {
        if (m_started) {
            m_process.Kill();
            m_process.Wait(10000);
        }
    }
    bool Ready() const { return m_ready; }
    int Port() const { return m_port; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::string Log() const { return ReadFileBytes(m_log); }

private:
    std::string m_log;
    int m_port;
    platform::Process m_process;
    bool m_started = false;
    bool m_ready = false;
};

class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // wxWidgets wants its sockets initialised on the main thread before another thread uses
        // them.
        wxSocketBase::Initialize();
        // tinyproxy comes with scripts/packages.txt.
        m_proxy = std::make_unique<Tinyproxy>(env.m_root);
        // A fatal failure in SetUp keeps the test body from running, so a missing proxy shows here
        // with its log and not as a wrong route later.
        ASSERT_TRUE(m_proxy->Ready()) << m_proxy->Log();
    }

    // One download of the stub's file to its end; true when saved.
    bool Download(const std::string& address, const std::string& md5, const wxString& caBundle = wxString())
    {
        wxEvtHandler receiver;
        std::shared_ptr<DownloadedPatch> patch;
        bool finished = false;
        // The event sets finished even when it hands over nothing; patch then stays null and the
        // download counts as failed instead of timing out. The static cast checks no type, so the
        // binding must stay limited to the finished event.
        receiver.Bind(wxEVT_THREAD, [&](wxThreadEvent& event) {
            finished = true;
            patch = std::static_pointer_cast<DownloadedPatch>(GetWorkerReport(event).handover);
        }, ID_DOWNLOAD_FINISHED_EVENT);
        DownloadOptions options;
        options.caBundlePath = caBundle;
        // No waits means no retries, so a wrong route fails at once.
        options.retryWaitsMilliseconds = {};
        auto channel = WorkerChannel::Open(&receiver);
        auto* worker = new FileDownLoadThread(channel, wxString::FromUTF8(address),
                                              wxString::FromUTF8(env.DownloadRoot()), wxString::FromUTF8(md5), options);
        EXPECT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
        EXPECT_TRUE(WaitFor([&] { return finished; }, std::chrono::seconds(60)));
        // The finished event can arrive before its thread has ended; waiting for the count to
        // reach zero keeps a worker from running on into the next round.
        EXPECT_TRUE(WaitFor([] { return WorkerThread::LiveCount() == 0; }));
        // Only the result leaves this function: releasing the patch removes its file, so a later
        // round with the same MD5 has to fetch it again and leaves a fresh trace in the log.
        return patch != nullptr;
    }

    UpdaterEnvironment env;
    std::unique_ptr<Tinyproxy> m_proxy;
};

// A null noProxy means the variable is not set at all; through says whether the proxy's log must
// show both requests.
struct ProxyCase {
    const char* title;
    bool setProxy;
    const char* noProxy;
    bool through;
};

TEST_F(ProxyTest, VersionCheckAndDownloadGoThroughTheProxyOnlyWhenTheSettingsSaySo)
{
    StubPatchServer stub;
    const std::string body(300 * 1024, 'p');
    stub.SetFile("p.exe", {body});
    stub.SetVersionReply(1, Md5Hex(body), "1.1", stub.FileUrl("p.exe"));
    env.PointAtService(stub.Port());
    test_support::ScopedEnvironment host("VELTRA_SERVICE_HOST", "127.0.0.1");

    const ProxyCase cases[] = {
        {"proxy set", true, nullptr, true},
        {"host exempt", true, "localhost,127.0.0.1", false},
        {"other host exempt", true, "example.org", true},
        {"no proxy set", false, nullptr, false},
    };
    int round = 0;
    for (const ProxyCase& c : cases) {
        SCOPED_TRACE(c.title);
        // Cleared so that settings of the machine running the test cannot choose the route.
        test_support::ScopedEnvironment https("https_proxy");
        test_support::ScopedEnvironment upper("HTTP_PROXY");
        test_support::ScopedEnvironment all("all_proxy");
        // Each branch yields a temporary that becomes the variable itself, so the setting lasts
        // until the end of the round.
        test_support::ScopedEnvironment http = c.setProxy ? test_support::ScopedEnvironment("http_proxy", m_proxy->Url())
                                                          : test_support::ScopedEnvironment("http_proxy");
        test_support::ScopedEnvironment noProxy = c.noProxy ? test_support::ScopedEnvironment("no_proxy", c.noProxy)
                                                            : test_support::ScopedEnvironment("no_proxy");
        // The log grows over all rounds. Its length now marks where this round begins, and the
        // numbered query (case1 to case4) keeps the version checks apart.
        const std::string before = m_proxy->Log();
        const std::string query = "/products/12/patches/next.mpac?md5=case" + std::to_string(++round);

        std::vector<std::uint8_t> reply;
        EXPECT_TRUE(ServiceClient::Get().Exchange(wxString::FromUTF8(query), nullptr, reply));
        EXPECT_FALSE(reply.empty());
        EXPECT_TRUE(Download(stub.FileUrl("p.exe"), Md5Hex(body)));

        const std::string log = m_proxy->Log().substr(before.size());
        // A plain HTTP request names its full address to the proxy, so its path appears in the
        // log. In round 2 the host is exempt and neither path may be found.
        EXPECT_EQ(log.find(query) != std::string::npos, c.through) << log;
        EXPECT_EQ(log.find("/files/p.exe") != std::string::npos, c.through) << log;
    }
}

// HTTPS goes through the proxy as a tunnel (CONNECT), with the peer still
// verified end to end.
TEST_F(ProxyTest, HttpsDownloadTunnelsThroughTheProxy)
{
    ReferenceService service;
    std::string md5;
    const std::string body(70000, 's');
    ASSERT_TRUE(service.AddPatchFile("s.exe", body, &md5)) << service.LastError();
    ASSERT_TRUE(service.Start()) << service.LastError();
    test_support::ScopedEnvironment https("https_proxy", m_proxy->Url());
    test_support::ScopedEnvironment noProxy("no_proxy");
    const std::string address = service.HttpsUrl("/patches/files/s.exe");
    // The service's certificate is checked against its own CA file, so the download succeeds only
    // if the tunnel leads to that service.
    ASSERT_TRUE(Download(address, md5, wxString::FromUTF8(service.CaPath())));
    // Inside the tunnel the path is encrypted, so only the CONNECT request can be looked for.
    EXPECT_NE(m_proxy->Log().find("CONNECT"), std::string::npos) << m_proxy->Log();
}

// An empty string sets the variable to an empty value, which the lookup must treat like no
// setting.
struct RouteCase {
    const char* url;
    const char* httpProxy;
    const char* httpsProxy;
    const char* noProxy;
    const char* expected; // "" direct
};

// The environment's rules, as the lookup reads them on POSIX systems.
TEST(SystemProxy, FollowsTheEnvironment)
{
    const RouteCase cases[] = {
        {"http://svc.example:8080/a", "http://proxy:3128", "", "", "http://proxy:3128"},
        {"https://svc.example/a", "http://proxy:3128", "", "", ""},
        {"https://svc.example/a", "", "proxy2:8000", "", "http://proxy2:8000"},
        {"http://svc.example/a", "proxy", "", "", "http://proxy:80"},
        {"http://svc.example/a", "http://user:pw@proxy:1/", "", "", "http://proxy:1"},
        {"http://svc.example/a", "socks5://proxy:1080", "", "", ""},
        {"http://svc.example/a", "http://proxy:3128", "", "*", ""},
        {"http://svc.example/a", "http://proxy:3128", "", ".example", ""},
        {"http://a.svc.example/a", "http://proxy:3128", "", "svc.example", ""},
        {"http://notsvc.example/a", "http://proxy:3128", "", "svc.example", "http://proxy:3128"},
        {"http://svc.example:81/a", "http://proxy:3128", "", "svc.example:80", "http://proxy:3128"},
        {"http://[::1]:81/a", "http://proxy:3128", "", "::1", ""},
        {"http://svc.example/a", "http://[fe80::1]:3128", "", "", "http://[fe80::1]:3128"},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + c.httpProxy + " " + c.httpsProxy + " " + c.noProxy);
        test_support::ScopedEnvironment http("http_proxy", c.httpProxy);
        test_support::ScopedEnvironment https("https_proxy", c.httpsProxy);
        test_support::ScopedEnvironment no("no_proxy", c.noProxy);
        // The upper-case names and all_proxy are fallbacks, and a value left in them could answer
        // for an empty lower-case one.
        test_support::ScopedEnvironment upper("HTTP_PROXY");
        test_support::ScopedEnvironment upperS("HTTPS_PROXY");
        test_support::ScopedEnvironment all("all_proxy");
        test_support::ScopedEnvironment allUpper("ALL_PROXY");
        test_support::ScopedEnvironment noUpper("NO_PROXY");
        EXPECT_EQ(platform::FindProxyFor(c.url).Url(), c.expected);
    }
    // The upper-case forms count when the lower-case ones are not set.
    test_support::ScopedEnvironment http("http_proxy");
    test_support::ScopedEnvironment upper("HTTP_PROXY", "http://big:9");
    test_support::ScopedEnvironment no("no_proxy");
    test_support::ScopedEnvironment noUpper("NO_PROXY", "svc.example");
    EXPECT_EQ(platform::FindProxyFor("http://other.example/").Url(), "http://big:9");
    EXPECT_EQ(platform::FindProxyFor("http://svc.example/").Url(), "");
}

// The Windows settings' forms, read the same way on every platform.
TEST(SystemProxy, ReadsWindowsListsAndBypassRules)
{
    // An entry without a scheme serves all schemes; a list that names only other schemes yields no
    // proxy.
    EXPECT_EQ(platform::PickProxyForScheme("proxy:3128", "https"), "proxy:3128");
    EXPECT_EQ(platform::PickProxyForScheme("http=a:1;https=b:2", "https"), "b:2");
    EXPECT_EQ(platform::PickProxyForScheme("http=a:1;https=b:2", "http"), "a:1");
    EXPECT_EQ(platform::PickProxyForScheme("ftp=a:1", "http"), "");
    // "<local>" stands for names without a dot. "*.corp" needs something before the dot, so "corp"
    // itself is not exempt. Case is ignored, and a scheme and port in a rule do not stop it from
    // matching the bare host.
    const struct {
        const char* list;
        const char* host;
        bool bypass;
    } cases[] = {
        {"<local>", "intranet", true},   {"<local>", "svc.example", false}, {"*.corp;10.*", "a.corp", true},
        {"*.corp;10.*", "10.1.2.3", true}, {"*.corp;10.*", "corp", false},    {"svc.example", "SVC.example", true},
        {"", "svc.example", false},      {"http://svc.example:80", "svc.example", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::ProxyOverrideMatches(c.list, c.host), c.bypass) << c.list << " " << c.host;
}

} // namespace
