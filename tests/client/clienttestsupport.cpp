/*
 * Lets client tests talk to a local HTTP or HTTPS server, watch a worker's events and build or
 * read msgpack bodies. Each request to the stub is copied into a record, stored, then handed to
 * the test's reply function, whose answer is sent back. Server threads share the request list
 * under a mutex and count concurrency in atomics. The event recorder stamps events as the worker
 * queues them and keeps the thread events once they are handled, so tests can check order and
 * timing afterwards.
 */
#include "tests/client/clienttestsupport.h"

#include "client/serviceclient.h"
#include "client/worker.h"

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/utils.h>

#include <wx/app.h>

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------

Jar CurrentJar()
{
    Jar jar;
    for (const auto& cookie : ServiceClient::Get().GetCookies())
        jar[cookie.first] = cookie.second;
    return jar;
}

std::string AsString(const std::vector<std::uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::string RecordedRequest::Header(const std::string& name) const
{
    const auto it = headers.find(name);
    // An absent header and one with an empty value look the same to the caller.
    return it == headers.end() ? std::string() : it->second;
}

StubServer::StubServer(ReplyFunction reply, const std::string& certFile, const std::string& keyFile)
    : m_reply(std::move(reply))
{
    // The certificate path alone picks the protocol: empty means plain HTTP, whatever keyFile
    // holds.
    if (certFile.empty())
        m_server = std::make_unique<httplib::Server>();
    else
        m_server = std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str());

    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        Handle(request, response);
    };
    m_server->Get(".*", handler);
    m_server->Post(".*", handler);
    m_server->Delete(".*", handler);
    m_server->Put(".*", handler);

    // Binding before the thread starts fixes the port, so it is known by the time the constructor
    // returns.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // Waiting here lets a test connect at once, and gives the destructor's stop() a running server
    // to end.
    WaitFor([this] { return m_server->is_running(); }, std::chrono::seconds(5));
}

StubServer::~StubServer()
{
    // listen_after_bind returns only after the stop, so joining first would hang. The join must
    // finish before the members go, since the handlers use them through `this`.
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

void StubServer::Handle(const httplib::Request& request, httplib::Response& response)
{
    const int active = ++m_active;
    int seen = m_maxConcurrent.load();
    // Raises the maximum without a lock. With seen 1 and active 2, if another thread stores 3
    // first, the exchange fails and reloads seen as 3; 2 > 3 is false, so the larger value stays.
    while (active > seen && !m_maxConcurrent.compare_exchange_weak(seen, active)) {
    }

    RecordedRequest record;
    record.method = request.method;
    record.version = request.version;
    record.target = request.target;
    record.path = request.path;
    for (const auto& param : request.params)
        record.params[param.first] = param.second;
    record.headers = request.headers;
    record.body = request.body;
    record.files = request.files;
    {
        // Stored before the reply is made, so a test sees the request even while its reply
        // function blocks. The lock ends before m_reply runs: replies can overlap, and a reply
        // function may call Requests() without deadlock.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_requests.push_back(record);
    }

    const StubReply reply = m_reply(record);
    response.status = reply.status;
    for (const auto& header : reply.headers)
        response.set_header(header.first.c_str(), header.second);
    response.set_content(reply.body, "application/x-msgpack");
    --m_active;
}

std::vector<RecordedRequest> StubServer::Requests() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // Returns a copy made under the lock, so the caller can walk it while handlers add more.
    return m_requests;
}

std::size_t StubServer::RequestCount() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_requests.size();
}

// Lets the system choose a free port (port 0), reads it back and closes the socket without ever
// listening. Nothing reserves the number afterwards.
int ClosedLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Both port variables get the same number, because one stub server speaks either HTTP or HTTPS.
ServiceAddressOverride::ServiceAddressOverride(int port, const wxString& host)
    : m_host(wxS("VELTRA_SERVICE_HOST"), host),
      m_httpPort(wxS("VELTRA_SERVICE_HTTP_PORT"), wxString::Format("%d", port)),
      m_httpsPort(wxS("VELTRA_SERVICE_HTTPS_PORT"), wxString::Format("%d", port))
{
}

// ---------------------------------------------------------------------------

EventRecorder::EventRecorder() : m_start(std::chrono::steady_clock::now())
{
    Bind(wxEVT_THREAD, &EventRecorder::OnThreadEvent, this);
}

void EventRecorder::QueueEvent(wxEvent* event)
{
    // Stamped on the worker's thread as it queues the event: the worker's own
    // timing, however late this thread gets round to handling it.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - m_start);
    // The stamp has to come before queuing: the base call takes ownership, and the other thread
    // may handle and delete the event at once.
    event->SetTimestamp(static_cast<long>(elapsed.count()));
    wxEvtHandler::QueueEvent(event);
}

bool EventRecorder::ProcessEvent(wxEvent& event)
{
    // A worker channel queues a call that hands its report over while the
    // call is handled: the report then takes the call's stamp, the moment
    // the worker sent it.
    if (event.GetTimestamp() == 0)
        event.SetTimestamp(m_handledStamp);
    // Saved and restored because handling can nest. While a call stamped 120 runs, an unstamped
    // report inside it gets 120; afterwards the outer stamp returns, so later events don't inherit
    // 120.
    const long outer = m_handledStamp;
    m_handledStamp = event.GetTimestamp();
    const bool handled = wxEvtHandler::ProcessEvent(event);
    m_handledStamp = outer;
    return handled;
}

void EventRecorder::OnThreadEvent(wxThreadEvent& event)
{
    // As a window does: the last-error record comes from the report.
    const WorkerReport report = GetWorkerReport(event);
    RecordReportedError(report);
    // The error code is kept per event, since the next report overwrites the last-error record.
    m_events.push_back({event.GetId(), event.GetInt(), event.GetExtraLong(), event.GetString(),
                        event.GetTimestamp(), report.errorCode});
}

bool EventRecorder::HasState(int state) const
{
    return Find(state) != nullptr;
}

// Gives the first event with that state, or nullptr. It points into m_events, so don't hold it
// while more events are handled.
const EventRecorder::Event* EventRecorder::Find(int state) const
{
    for (const Event& event : m_events)
        if (event.state == state)
            return &event;
    return nullptr;
}

bool EventRecorder::WaitForState(int state, std::chrono::milliseconds timeout)
{
    // A state recorded before the call counts too, as HasState searches the whole history.
    return WaitFor([this, state] { return HasState(state); }, timeout);
}

// ---------------------------------------------------------------------------

ReplyField IntField(const std::string& key, std::int64_t value)
{
    // The value is captured by copy, and msgpack picks the shortest form: 5 becomes the single
    // byte 05.
    return {key, [value](msgpack::sbuffer& buffer) { msgpack::pack(buffer, value); }};
}

ReplyField TextField(const std::string& key, const std::string& utf8OrBytes)
{
    return {key, [utf8OrBytes](msgpack::sbuffer& buffer) { msgpack::pack(buffer, utf8OrBytes); }};
}

ReplyField Str8Field(const std::string& key, const std::string& bytes)
{
    return {key, [bytes](msgpack::sbuffer& buffer) {
                // Forces the str 8 form, where TextField would choose a shorter one: "abc" is d9
                // 03 61 62 63 here, but a3 61 62 63 there. The length has one byte, so bytes may
                // hold at most 255.
                const char header[2] = {static_cast<char>(0xd9), static_cast<char>(bytes.size())};
                buffer.write(header, sizeof header);
                buffer.write(bytes.data(), bytes.size());
            }};
}

ReplyField BinField(const std::string& key, const std::string& bytes)
{
    return {key, [bytes](msgpack::sbuffer& buffer) {
                msgpack::packer<msgpack::sbuffer> packer(buffer);
                packer.pack_bin(static_cast<uint32_t>(bytes.size()));
                packer.pack_bin_body(bytes.data(), static_cast<uint32_t>(bytes.size()));
            }};
}

std::string PackMap(const std::vector<ReplyField>& fields)
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    // The count precedes the entries, and each packValue must add exactly one value or the map no
    // longer parses. One field "a" with 1 gives 81 a1 61 01.
    packer.pack_map(static_cast<uint32_t>(fields.size()));
    for (const ReplyField& field : fields) {
        packer.pack(field.key);
        field.packValue(buffer);
    }
    return std::string(buffer.data(), buffer.size());
}

bool UnpackStringMap(const std::string& bytes, std::map<std::string, std::string>& out)
{
    try {
        std::size_t offset = 0;
        const msgpack::object_handle handle = msgpack::unpack(bytes.data(), bytes.size(), offset);
        // The map must fill the whole input; bytes left after it are refused.
        if (offset != bytes.size() || handle.get().type != msgpack::type::MAP)
            return false;
        // Throws when a key or value is not a string, which the catch turns into false; out
        // changes only on success.
        out = handle.get().as<std::map<std::string, std::string>>();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// ---------------------------------------------------------------------------

bool MakeSelfSignedCertificate(const wxString& folder, const wxString& baseName,
                               const wxString& subjectAltName, TlsFiles& out)
{
    const wxString cert = folder + wxFILE_SEP_PATH + baseName + wxS(".pem");
    const wxString key = folder + wxFILE_SEP_PATH + baseName + wxS(".key");
    // The -nodes option leaves the key unencrypted, so the server can load it without a
    // passphrase.
    const wxString command = wxString::Format(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=veltra-test -addext subjectAltName=%s -keyout %s -out %s",
        subjectAltName, key, cert);
    wxArrayString output, errors;
    if (wxExecute(command, output, errors, wxEXEC_SYNC | wxEXEC_NODISABLE) != 0)
        return false;
    out.cert = cert.utf8_string();
    out.key = key.utf8_string();
    return true;
}
