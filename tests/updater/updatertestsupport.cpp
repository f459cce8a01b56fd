#include "tests/updater/updatertestsupport.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <curl/curl.h>
#include <msgpack.hpp>
#include <wx/socket.h>
#include <wx/app.h>
#include <wx/filefn.h>
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/folders.h"
#include "common/lasterror.h"
#include "client/serviceclient.h"
#include "common/valuestore.h"
#include "client/versioncheck.h"
#include "tests/support/waitfor.h"

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, just like an empty file, so a caller can
// poll for a file that does not exist yet.
std::string ReadFileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

bool WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    return file.good();
}

std::string Md5Hex(const std::string& bytes)
{
    wxString digest;
    GetMD5String(bytes.data(), bytes.size(), digest);
    return digest.ToStdString();
}

std::string BinPath(const std::string& name)
{
    return std::string(VELTRA_BIN_DIR) + "/" + name;
}

// The error code keeps a missing folder from throwing: it yields an empty list. The names come in
// no particular order.
std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().string());
    return names;
}

std::vector<std::string> PatchFilesBelow(const std::string& downloadRoot)
{
    std::vector<std::string> files = FilesBelow(downloadRoot);
    files.erase(std::remove_if(files.begin(), files.end(),
                               [](const std::string& file) { return file.rfind("reports/", 0) == 0; }),
                files.end());
    return files;
}

std::vector<std::string> PatchFoldersIn(const std::string& downloadRoot)
{
    std::vector<std::string> names = FolderEntries(downloadRoot);
    names.erase(std::remove(names.begin(), names.end(), std::string("reports")), names.end());
    return names;
}

std::vector<std::string> FilesBelow(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ignored)) {
        if (!entry.is_directory())
            files.push_back(entry.path().lexically_relative(folder).generic_string());
    }
    // Directory iteration has no defined order; sorting lets tests compare with a literal list
    // such as "x/patch.exe", "x/patch.exe.part".
    std::sort(files.begin(), files.end());
    return files;
}

int UnusedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves port 0, which makes bind choose a free port; getsockname then
    // tells which. The socket never listens and is closed before returning, so connecting to the
    // port is refused unless another program takes it.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// ---------------------------------------------------------------------------

UpdaterEnvironment::UpdaterEnvironment()
    : m_home("veltra-updater-test"), m_root(m_home.Utf8()), m_installDir(m_root + "/install"),
      m_tempDir(*m_home.DefaultValue("TMPDIR"))
{
    // The test home points TMPDIR, TMP and TEMP at m_tempDir and the service
    // at loopback, and restores what is set here; the folders the updater
    // expects are made ahead. Tests remove "hklm" to lose the machine store.
    for (const char* folder : {"/install/Doc", "/tmp", "/data", "/state", "/config", "/hkcu", "/hklm"})
        fs::create_directories(m_root + folder);
    test_support::SetEnvironment("VELTRA_REGISTRY_HKCU", m_root + "/hkcu");
    test_support::SetEnvironment("VELTRA_REGISTRY_HKLM", m_root + "/hklm");
    test_support::SetEnvironment("VELTRA_COMPUTER_NAME", "UPDATERTEST");
    // The updater serves the installation its program lies in; the tests'
    // builds take this one instead, which is also the working folder.
    test_support::SetEnvironment("VELTRA_INSTALL_DIR", m_installDir);

    WriteFileBytes(GamePath(), "stand-in game 1.0\n");
    WriteFileBytes(m_installDir + "/Doc/cacert.pem", "");
    SetMachineValue(wxS("Version"), wxS("1.0"));

    m_originalCwd = fs::current_path().string();
    fs::current_path(m_installDir);
    // Workers of an earlier test must not leave a code behind.
    SetLastErrorInfo(0, wxString());
}

UpdaterEnvironment::~UpdaterEnvironment()
{
    // Members are destroyed after this body, so the process has left the install folder before
    // m_home goes.
    fs::current_path(m_originalCwd);
}

void UpdaterEnvironment::PointAtService(int httpPort)
{
    setenv("VELTRA_SERVICE_HTTP_PORT", std::to_string(httpPort).c_str(), 1);
}

std::string UpdaterEnvironment::WriteLauncherScript()
{
    const std::string path = m_installDir + "/launcher.sh";
    // $# is the argument count, so a start without arguments records "started 0". Appending makes
    // a second start show up as a second line.
    WriteFileBytes(path, "#!/bin/sh\necho \"started $#\" >> '" + RecordPath() + "'\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

// ---------------------------------------------------------------------------

std::string EditedDocument(const std::string& packed, const std::string& key, int value, const std::string& dropped,
                           bool twice)
{
    const msgpack::object_handle outer = msgpack::unpack(packed.data(), packed.size());
    const msgpack::object_map& fields = outer.get().via.map;
    std::vector<const msgpack::object_kv*> kept;
    for (std::uint32_t i = 0; i < fields.size; ++i) {
        const std::string name = fields.ptr[i].key.as<std::string>();
        if (name != key && name != dropped)
            kept.push_back(&fields.ptr[i]);
    }
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    const bool adds = !key.empty();
    packer.pack_map(static_cast<std::uint32_t>(kept.size() + (adds ? 1 : 0) + (twice ? 1 : 0)));
    for (const msgpack::object_kv* field : kept)
        packer.pack(field->key).pack(field->val);
    if (adds)
        packer.pack(key).pack(value);
    if (twice)
        packer.pack(key).pack(value + 1);
    return std::string(buffer.data(), buffer.size());
}

StubPatchServer::StubPatchServer()
{
    SetVersionReply(0, "", "", "");
    m_server.Get("/products/12/patches/next.mpac", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_versionRequests;
        ++m_requests["next.mpac"];
        const std::string reply =
            m_answer   ? m_answer(request.target)
            : m_signer ? SignReplyDocument(m_versionReply, *m_signer, request.target, std::time(nullptr))
                       : m_versionReply;
        response.set_content(reply, "application/x-msgpack");
    });
    m_server.Get(R"(/files/(.*))", [this](const httplib::Request& request, httplib::Response& response) {
        File file;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            ++m_requests[request.matches[1]];
            const auto found = m_files.find(request.matches[1]);
            if (found == m_files.end()) {
                response.status = 404;
                return;
            }
            file = found->second;
        }
        if (file.beforeAnswer)
            file.beforeAnswer();
        response.status = file.status;
        auto body = std::make_shared<std::string>(file.body);
        const int delay = file.pieceDelayMs;
        const int hold = file.holdMs;
        auto piece = [body, delay, hold](size_t offset, httplib::DataSink& sink) {
            if (offset >= body->size()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(hold));
                return false;
            }
            if (delay > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            const size_t length = std::min<size_t>(4096, body->size() - offset);
            return sink.write(body->data() + offset, length);
        };
        if (file.body.empty() && !file.chunked) {
            response.set_content("", "application/octet-stream");
        } else if (file.chunked) {
            response.set_chunked_content_provider("application/octet-stream",
                                                  [body, piece](size_t offset, httplib::DataSink& sink) {
                                                      if (offset >= body->size()) {
                                                          sink.done();
                                                          return true;
                                                      }
                                                      return piece(offset, sink);
                                                  });
        } else {
            response.set_content_provider(body->size() + file.missingBytes, "application/octet-stream",
                                          [piece](size_t offset, size_t, httplib::DataSink& sink) {
                                              return piece(offset, sink);
                                          });
        }
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

StubPatchServer::~StubPatchServer()
{
    m_server.stop();
    m_thread.join();
}

void StubPatchServer::SetVersionReply(int returnCode, const std::string& md5, const std::string& version,
                                      const std::string& url)
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    // The count must match the key and value pairs packed below, or the reply is not a valid map.
    packer.pack_map(4);
    packer.pack(std::string("md5"));
    packer.pack(md5);
    packer.pack(std::string("return_code"));
    packer.pack(returnCode);
    packer.pack(std::string("url"));
    packer.pack(url);
    packer.pack(std::string("version"));
    packer.pack(version);
    std::lock_guard<std::mutex> hold(m_lock);
    m_versionReply.assign(buffer.data(), buffer.size());
}

void StubPatchServer::SignAnswersWith(std::shared_ptr<const StatementSigner> signer)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_signer = std::move(signer);
}

std::string StubPatchServer::VersionReply()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_versionReply;
}

void StubPatchServer::AnswerWith(std::function<std::string(const std::string& target)> answer)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_answer = std::move(answer);
}

void StubPatchServer::SetFile(const std::string& name, const File& file)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_files[name] = file;
}

int StubPatchServer::Requests(const std::string& name)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // operator[] adds a zero entry for a name never requested, so even this read changes the map
    // and needs the lock.
    return m_requests[name];
}

std::string StubPatchServer::FileUrl(const std::string& name) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + "/files/" + name;
}

// ---------------------------------------------------------------------------

void TestUpdaterFrame::SendIdle()
{
    wxIdleEvent event;
    event.SetEventObject(this);
    ProcessWindowEvent(event);
}

// Also returns true after a cancel, so callers tell the endings apart by LastErrorCode or the log.
// The deadline is checked between rounds only; a handler that waits inside a round can overrun it.
bool TestUpdaterFrame::RunToEnd(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_step != STEP_DONE && !IsCancelled()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        SendIdle();
        // Delivers what workers queued and what tests passed to CallAfter; without it the frame
        // would never see a worker's result.
        wxTheApp->ProcessPendingEvents();
    }
    return true;
}

void TestUpdaterFrame::ReceiveVersionResult(const wxString& text)
{
    // Plays the worker's answer with result 1, handled before this returns. The text has the form
    // "md5,version,address", with further addresses after more commas.
    wxThreadEvent event(wxEVT_THREAD, ID_VERSION_CHECK_EVENT);
    event.SetInt(VERSION_CHECK_ANSWERED);
    event.SetExtraLong(1);
    event.SetString(text);
    GetEventHandler()->ProcessEvent(event);
}

namespace {
// The frame must hold a child with this name and control type. The const_cast is there because
// wxWidgets' lookup takes a non-const parent.
template <typename Control>
Control& Named(const wxWindow* frame, const char* name)
{
    auto* control = dynamic_cast<Control*>(wxWindow::FindWindowByName(name, const_cast<wxWindow*>(frame)));
    EXPECT_NE(control, nullptr) << name;
    return *control;
}
} // namespace

wxString TestUpdaterFrame::Log() const
{
    return Named<wxTextCtrl>(this, "text").GetValue();
}

wxString TestUpdaterFrame::StatusLine() const
{
    return Named<wxStaticText>(this, "staticText").GetLabel();
}

wxString TestUpdaterFrame::ButtonLabel() const
{
    return Named<wxButton>(this, "button").GetLabel();
}

wxGauge& TestUpdaterFrame::Gauge() const
{
    return Named<wxGauge>(this, "gauge");
}

void TestUpdaterFrame::ClickButton()
{
    wxCommandEvent click(wxEVT_BUTTON, m_button->GetId());
    click.SetEventObject(m_button);
    // The handler runs inside this call, including any modal question it asks, so tests expecting
    // one wrap the click in wxTEST_DIALOG.
    m_button->ProcessWindowEvent(click);
}

UpdaterTimings FastTimings()
{
    UpdaterTimings timings;
    timings.versionPollMilliseconds = 5;
    timings.downloadPollMilliseconds = 2;
    timings.versionMinimumMilliseconds = 0;
    // A round of retries costs milliseconds, not a minute.
    timings.retryWaitsMilliseconds = {5, 10};
    return timings;
}

// Destroy() only puts a top-level window on the pending-delete list; the idle pass is what deletes
// it. A frame already being deleted skips the first step and still gets the second.
void DisposeFrame(wxWindow* frame)
{
    if (frame && !frame->IsBeingDeleted())
        frame->Destroy();
    wxTheApp->ProcessIdle();
}

namespace {
// What MyApp::OnInit does before any worker runs.
class UpdaterLibraries : public ::testing::Environment {
public:
    void SetUp() override
    {
        wxSocketBase::Initialize();
        curl_global_init(CURL_GLOBAL_DEFAULT);
    }
    void TearDown() override
    {
        // The teardown reverses the setup: the service client goes first, because libcurl must not
        // be used after its global cleanup.
        ServiceClient::Destroy();
        curl_global_cleanup();
        wxSocketBase::Shutdown();
    }
};
// The initialiser registers the environment before main runs. GoogleTest takes ownership of the
// object, so nothing here may delete it.
[[maybe_unused]] ::testing::Environment* const g_libraries =
    ::testing::AddGlobalTestEnvironment(new UpdaterLibraries);
} // namespace
