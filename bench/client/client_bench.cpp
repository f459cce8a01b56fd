// Loopback round trips of ServiceClient::Exchange (wxHTTP) and HttpsClient
// (libcurl, plain HTTP here so the figure is the client's, not TLS's), and
// the helpers every request runs.
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>
#include <wx/init.h>
#include <wx/socket.h>
#include <wx/utils.h>

#include "client/serviceclient.h"
#include "client/versioncheck.h"

namespace {

// A version reply of the usual size, packed by hand (fixmap of four).
std::string SampleReply()
{
    // The 14 counts the map header, the string header 0xab for eleven characters, "return_code"
    // itself and the value 1. The map header promises four pairs, so exactly three calls of text
    // must follow.
    std::string reply("\x84\xab" "return_code\x01", 14);
    const auto text = [&reply](const std::string& key, const std::string& value) {
        reply += static_cast<char>(0xa0 + key.size());
        reply += key;
        if (value.size() < 32) {
            reply += static_cast<char>(0xa0 + value.size());
        } else { // the service's writer would use 0xda; the reader takes both
            // The short header ends at 31 characters. The 32-character md5 comes here and gets
            // 0xd9 0x20, while the 22-character url stays short with 0xb6. The single length byte
            // limits a value to 255.
            reply += static_cast<char>(0xd9);
            reply += static_cast<char>(value.size());
        }
        reply += value;
    };
    text("md5", "0cc175b9c0f1b6a831c399e269772661");
    text("version", "1.0.2");
    text("url", "http://a.example/p.exe");
    return reply;
}

class LoopbackServer {
public:
    LoopbackServer()
    {
        const std::string reply = SampleReply();
        // Both handlers hold their own copy of the reply, since they run on the server's threads
        // after this constructor has returned.
        m_server.Get(".*", [reply](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "sid=abc; Path=/");
            res.set_content(reply, "application/x-msgpack");
        });
        m_server.Post(".*", [reply](const httplib::Request&, httplib::Response& res) {
            res.set_content(reply, "application/x-msgpack");
        });
        // Binding first makes the port known before the thread starts; listen_after_bind then
        // blocks that thread until stop() is called.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Without this wait, a request or the destructor's stop() could come before the server's
        // loop is running.
        while (!m_server.is_running())
            std::this_thread::yield();
        wxSetEnv(wxS("VELTRA_SERVICE_HOST"), wxS("127.0.0.1"));
        wxSetEnv(wxS("VELTRA_SERVICE_HTTP_PORT"), wxString::Format("%d", m_port));
    }
    ~LoopbackServer()
    {
        m_server.stop();
        // The join has to follow stop(), which lets the listen call return, and come before the
        // members go: destroying a std::thread that is still joinable ends the process.
        m_thread.join();
    }
    int Port() const { return m_port; }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
};

void BM_ExchangeRoundTrip(benchmark::State& state)
{
    LoopbackServer server;
    std::vector<std::uint8_t> reply;
    for (auto _ : state) {
        if (!ServiceClient::Get().Exchange(wxS("/products/12/patches/next.mpac?md5=0"), nullptr, reply))
            state.SkipWithError("exchange failed");
        benchmark::DoNotOptimize(reply.data());
    }
}
BENCHMARK(BM_ExchangeRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_HttpsClientPostRoundTrip(benchmark::State& state)
{
    LoopbackServer server;
    const wxString url = wxString::Format("http://127.0.0.1:%d/products/12/sign_in.mpac", server.Port());
    const std::string form(120, 'x');
    for (auto _ : state) {
        // The braces matter: with parentheses around wxString() this would declare a function. A
        // new client each round puts its construction and the form field into the measured time.
        HttpsClient client{wxString()};
        client.AddFormField("data", form.data(), form.size());
        std::vector<std::uint8_t> reply;
        if (!client.Post(url, reply))
            state.SkipWithError("post failed");
        benchmark::DoNotOptimize(reply.data());
    }
}
BENCHMARK(BM_HttpsClientPostRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_ParseVersionReply(benchmark::State& state)
{
    const std::string reply = SampleReply();
    std::int32_t code = 0;
    wxString info;
    // One parse outside the timing proves that the sample is accepted, so the loop cannot measure
    // a quick rejection.
    if (!VersionCheckThread::ParseVersionReply(code, info, reply.data(), reply.size()))
        state.SkipWithError("sample reply rejected");
    for (auto _ : state) {
        benchmark::DoNotOptimize(VersionCheckThread::ParseVersionReply(code, info, reply.data(), reply.size()));
    }
}
BENCHMARK(BM_ParseVersionReply);

void BM_PercentEncode(benchmark::State& state)
{
    const wxString key = wxS("3f2a9c1e-7b4d&4e0a+9f1c/8d2b5a7e6c3f 0b1a");
    for (auto _ : state)
        benchmark::DoNotOptimize(PercentEncode(key));
}
BENCHMARK(BM_PercentEncode);

} // namespace

int main(int argc, char** argv)
{
    wxInitializer toolkit(argc, argv);
    wxSocketBase::Initialize();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The shared client goes while libcurl and the toolkit are still up; the toolkit itself ends
    // last, when main returns.
    ServiceClient::Destroy();
    curl_global_cleanup();
    return 0;
}
