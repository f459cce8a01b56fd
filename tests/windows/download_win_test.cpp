// The patch download on Windows: the system's proxy as the user's "Internet
// Settings" keep it, and a download that goes on from a kept part, against
// the native reference service (test-programs.sh starts it and a tinyproxy:
// VELTRA_WINDOWS_TEST_SERVICE, VELTRA_WINDOWS_TEST_PROXY_PORT and
// VELTRA_WINDOWS_TEST_PROXY_LOG).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <wx/app.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include "client/serviceclient.h"
#include "common/folders.h"
#include "platform/proxy.h"
#include "tests/support/tempfolder.h"
#include "ui/libraries.h"
#include "updater/filedownload.h"
#include "updater/patchtransfer.h"

#include <windows.h>

namespace {

// Checks that the proxy lookup obeys the registry values of the signed-in user, then runs real
// downloads against a service on loopback. ScopedInternetSettings saves and replaces those values
// for one scope, so the proxy tests build it before they ask for a proxy or send a request. The
// service fixture reads the port, publishes a file into the service's folder and runs one worker
// thread per download, pumping wx events by hand until the worker's report arrives. The saved
// bytes go from the report into m_saved, where the test compares them with what was published.
constexpr const wchar_t* kInternetSettings = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::string ReadAll(const wxString& path)
{
    // Binary mode keeps line ends as they are stored. A missing or an empty file both give an
    // empty string, so a caller can't tell the two apart.
    std::ifstream file(std::filesystem::path(path.ToStdWstring()), std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

bool WriteAll(const wxString& path, const std::string& bytes)
{
    std::ofstream file(std::filesystem::path(path.ToStdWstring()), std::ios::binary | std::ios::trunc);
    file << bytes;
    return file.good();
}

// Sets the user's proxy values for the scope, as the settings dialog keeps
// them, and puts back what was there.
class ScopedInternetSettings {
public:
    ScopedInternetSettings(DWORD enable, const std::wstring& server, const std::wstring& bypass)
    {
        RegCreateKeyExW(HKEY_CURRENT_USER, kInternetSettings, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key, nullptr);
        // The three old values are saved before the first write below; in the other order the
        // destructor would put back the test's own values.
        Save(L"ProxyEnable");
        Save(L"ProxyServer");
        Save(L"ProxyOverride");
        RegSetValueExW(m_key, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable), sizeof enable);
        SetText(L"ProxyServer", server);
        SetText(L"ProxyOverride", bypass);
    }
    ~ScopedInternetSettings()
    {
        for (const auto& saved : m_saved) {
            // REG_NONE marks a value that did not exist before, so it is deleted again instead of
            // being left behind empty. The others go back with their old type and their raw bytes.
            if (saved.second.first == REG_NONE)
                RegDeleteValueW(m_key, saved.first.c_str());
            else
                RegSetValueExW(m_key, saved.first.c_str(), 0, saved.second.first,
                               reinterpret_cast<const BYTE*>(saved.second.second.data()),
                               static_cast<DWORD>(saved.second.second.size()));
        }
        RegCloseKey(m_key);
    }

private:
    void Save(const wchar_t* name)
    {
        DWORD type = REG_NONE, size = 0;
        std::string bytes;
        // The first query passes no buffer and only learns type and size; the second fills the
        // string, which by then has that size. Text is kept as raw bytes with its terminator, so
        // it can be written back unchanged.
        if (RegQueryValueExW(m_key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
            bytes.resize(size);
            RegQueryValueExW(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(&bytes[0]), &size);
        } else {
            type = REG_NONE;
        }
        m_saved.push_back({name, {type, bytes}});
    }
    void SetText(const wchar_t* name, const std::wstring& text)
    {
        RegSetValueExW(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }

    HKEY m_key = nullptr;
    std::vector<std::pair<std::wstring, std::pair<DWORD, std::string>>> m_saved;
};

TEST(WindowsProxy, FollowsTheUsersInternetSettings)
{
    // An empty expected address means a direct connection. The second row picks the https entry,
    // port 3129, from a list by scheme. With the bypass list, svc.example matches *.example and
    // intranet has no dot, so <local> covers it, while svc.other matches neither and keeps the
    // proxy. The last row names a server but has the switch off.
    const struct {
        DWORD enable;
        const wchar_t* server;
        const wchar_t* bypass;
        const char* url;
        const char* expected;
    } cases[] = {
        {1, L"127.0.0.1:3128", L"", "http://svc.example/a", "http://127.0.0.1:3128"},
        {1, L"http=127.0.0.1:3128;https=127.0.0.1:3129", L"", "https://svc.example/a", "http://127.0.0.1:3129"},
        {1, L"127.0.0.1:3128", L"*.example;<local>", "http://svc.example/a", ""},
        {1, L"127.0.0.1:3128", L"*.example;<local>", "http://intranet/a", ""},
        {1, L"127.0.0.1:3128", L"*.example;<local>", "http://svc.other/a", "http://127.0.0.1:3128"},
        {0, L"127.0.0.1:3128", L"", "http://svc.example/a", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Built inside the loop, so the user's own values are back before the next row saves them
        // again.
        ScopedInternetSettings settings(c.enable, c.server, c.bypass);
        EXPECT_EQ(platform::FindProxyFor(c.url).Url(), c.expected);
    }
}

class NativeServiceDownloadTest : public ::testing::Test {
protected:
    // The libraries are set up once for the suite, before its first test, and released after its
    // last, not around each test.
    static void SetUpTestSuite() { InitialiseLibraries(); }
    static void TearDownTestSuite() { ReleaseLibraries(); }

    void SetUp() override
    {
        if (!wxGetEnv(wxS("VELTRA_WINDOWS_TEST_SERVICE"), &m_service) || m_service.empty())
            GTEST_SKIP() << "no reference service given (scripts/windows/test-programs.sh starts one)";
        // Both characters are delimiters and empty tokens are dropped, so CRLF and LF files read
        // alike. A line "http=8080" gives "8080"; an "https=" line does not match, since its fifth
        // character is not the equals sign.
        for (const wxString& line : wxStringTokenize(wxString::FromUTF8(ReadAll(m_service + "\\ports")), "\r\n")) {
            if (line.StartsWith("http="))
                m_httpPort = line.AfterFirst('=');
        }
        wxSetEnv("VELTRA_SERVICE_HTTP_PORT", m_httpPort);
        wxSetEnv("VELTRA_SERVICE_HOST", "127.0.0.1");
        // Comes after the variables are set, so that a client left from an earlier test is not
        // used on with the older host and port.
        ServiceClient::Destroy();
    }
    void TearDown() override { ServiceClient::Destroy(); }

    // Puts a patch into the service's folder; its address.
    wxString Publish(const wxString& name, const std::string& body)
    {
        // The file goes to the folder "patches" on disk but is asked for under "/patches/files/",
        // so the two paths differ on purpose.
        EXPECT_TRUE(WriteAll(m_service + "\\patches\\" + name, body));
        return "http://127.0.0.1:" + m_httpPort + "/patches/files/" + name;
    }

    // One download to its end; the error code (0: saved and verified).
    int Download(const wxString& address, const wxString& root, const std::string& md5)
    {
        wxEvtHandler receiver;
        bool finished = false;
        // Stays -1 when no report arrives, which differs from 0 and from the error code the tests
        // expect.
        int code = -1;
        std::shared_ptr<DownloadedPatch> patch;
        receiver.Bind(wxEVT_THREAD, [&](wxThreadEvent& event) {
            const WorkerReport report = GetWorkerReport(event);
            finished = true;
            code = report.errorCode;
            // The shared pointer keeps the handed-over patch alive after the event is gone, until
            // its file has been read below.
            patch = std::static_pointer_cast<DownloadedPatch>(report.handover);
        }, ID_DOWNLOAD_FINISHED_EVENT);
        DownloadOptions options;
        options.retryWaitsMilliseconds = {};
        auto channel = WorkerChannel::Open(&receiver);
        auto* worker = new FileDownLoadThread(channel, address, root, wxString::FromUTF8(md5), options);
        EXPECT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
        // No event loop runs in the test, so the queued report reaches the handler only through
        // ProcessPendingEvents. 3000 rounds of 20 ms give the download at least 60 seconds.
        for (int i = 0; i < 3000 && !finished; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            wxTheApp->ProcessPendingEvents();
        }
        EXPECT_TRUE(finished);
        // The worker must have ended before this function returns, because the channel it reports
        // through was opened on the local receiver.
        EXPECT_TRUE(WorkerThread::WaitForAll(std::chrono::seconds(30)));
        if (patch)
            m_saved = ReadAll(patch->Path());
        return code;
    }

    wxString m_service;
    wxString m_httpPort;
    std::string m_saved;
};

// A kept part with its record: the download asks for the rest only. Kept
// bytes that are not the file's show it: the whole then fails its check.
TEST_F(NativeServiceDownloadTest, GoesOnFromAKeptPart)
{
    // 3145805 bytes in all. The pattern repeats every 253 bytes, and the kept 1048581 bytes are no
    // multiple of that, so a rest joined at the wrong place, such as from the start of the file,
    // gives different content.
    std::string body(3 * 1024 * 1024 + 77, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 31 % 253);
    wxString md5;
    GetMD5String(body.data(), body.size(), md5);
    const wxString address = Publish(wxS("resume.exe"), body);
    const struct {
        const char* title;
        char damage; // 0: the kept part is the file's own
        int code;
    } cases[] = {{"kept part is the file's", 0, 0}, {"kept part is not the file's", 'X', 0x66}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        test_support::TempFolder temp("veltra-resume");
        const wxString root = wxString::FromUTF8(temp.Utf8("updates"));
        // The folder is named by the file's MD5, under the root that is handed to the download.
        // Both levels are created here, as the root does not exist yet.
        const wxString folder = root + "\\" + md5;
        ASSERT_TRUE(wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
        std::string kept = body.substr(0, 1024 * 1024 + 5);
        // The byte at 10 is 10 * 31 % 253 = 57, the character '9', so writing 'X' really changes
        // it. The length stays the same and only the content is wrong.
        if (c.damage)
            kept[10] = c.damage;
        ASSERT_TRUE(WriteAll(folder + "\\patch.exe", kept));
        // The record describes the whole file, not the kept part: its size is that of the full
        // body, and address and MD5 equal those the download is given.
        PartialRecord record;
        record.address = address.utf8_string();
        record.md5 = md5.utf8_string();
        record.size = static_cast<std::int64_t>(body.size());
        ASSERT_TRUE(WritePartialRecord(folder, record));
        // Download sets m_saved only when a patch is handed over, so bytes from the round before
        // would otherwise remain.
        m_saved.clear();
        EXPECT_EQ(Download(address, root, md5.utf8_string()), c.code);
        if (c.code == 0) {
            // Compared as a plain condition, so a mismatch does not print two strings of three
            // megabytes.
            EXPECT_TRUE(m_saved == body);
        }
        EXPECT_FALSE(wxFileName::FileExists(folder + "\\patch.exe.part"));
    }
}

// The version check and the download go through the proxy the user's
// settings name, and straight to the service when they name none.
TEST_F(NativeServiceDownloadTest, RequestsGoThroughTheProxyOfTheSettings)
{
    wxString port, log;
    if (!wxGetEnv(wxS("VELTRA_WINDOWS_TEST_PROXY_PORT"), &port) || !wxGetEnv(wxS("VELTRA_WINDOWS_TEST_PROXY_LOG"), &log))
        GTEST_SKIP() << "no proxy given (scripts/windows/test-programs.sh starts one)";
    const std::string body(200000, 'q');
    wxString md5;
    GetMD5String(body.data(), body.size(), md5);
    const wxString address = Publish(wxS("proxied.exe"), body);
    // The server value is written in both rounds and only the switch differs, so the second round
    // shows that a named but disabled proxy is not used.
    for (const DWORD enable : {1u, 0u}) {
        SCOPED_TRACE(enable);
        ScopedInternetSettings settings(enable, (L"127.0.0.1:" + port).ToStdWstring(), L"");
        // The log keeps growing across rounds. Its length is noted first, and only what was added
        // after it is searched.
        const std::size_t before = ReadAll(log).size();
        // The number makes the query differ by round, "proxy1" and then "proxy0", so a line of one
        // round can't pass for the other's.
        const wxString query = wxString::Format("/products/12/patches/next.mpac?md5=proxy%lu", enable);
        std::vector<std::uint8_t> reply;
        EXPECT_TRUE(ServiceClient::Get().Exchange(query, nullptr, reply));
        // A new folder for each round, so the second download finds nothing the first one saved
        // and has to fetch the file again.
        test_support::TempFolder temp("veltra-proxied");
        EXPECT_EQ(Download(address, wxString::FromUTF8(temp.Utf8("updates")), md5.utf8_string()), 0);
        const std::string seen = ReadAll(log).substr(before);
        // Tests both directions: the request must be in the log when the proxy is on and must be
        // absent when it is off.
        EXPECT_EQ(seen.find(query.utf8_string()) != std::string::npos, enable == 1) << seen;
        EXPECT_EQ(seen.find("/patches/files/proxied.exe") != std::string::npos, enable == 1) << seen;
    }
}

} // namespace
