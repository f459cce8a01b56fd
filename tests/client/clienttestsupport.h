#pragma once
// Shared pieces of the client tests: a tiny loopback HTTP(S) server that
// records what reaches it, a receiver for worker events, scoped environment
// variables, reply packing with msgpack-c and throw-away TLS certificates.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <msgpack.hpp>
#include <wx/event.h>
#include <wx/filename.h>
#include <wx/string.h>

#include "tests/support/tempfolder.h"
#include "tests/support/testhome.h"
#include "tests/support/waitfor.h"

// ---------------------------------------------------------------------------
// Sets an environment variable for one scope and restores the old value
// (tests/support/testhome.h), named with the toolkit's strings.
class ScopedEnv : public test_support::ScopedEnvironment {
public:
    ScopedEnv(const wxString& name, const wxString& value)
        : ScopedEnvironment(name.utf8_string(), value.utf8_string()) {}
    // Removes the variable for the scope.
    explicit ScopedEnv(const wxString& name) : ScopedEnvironment(name.utf8_string()) {}
};

// A temporary folder (tests/support/tempfolder.h), removed with its contents
// at the end of the scope, with its paths as the toolkit's strings.
class TempFolder {
public:
    TempFolder() : m_folder("veltra-client"), m_path(wxString::FromUTF8(m_folder.Utf8())) {}
    const wxString& Path() const { return m_path; }
    wxString File(const wxString& name) const { return m_path + wxFILE_SEP_PATH + name; }

private:
    test_support::TempFolder m_folder;
    wxString m_path;
};

// ---------------------------------------------------------------------------
// The process-wide cookie jar as it is now (a copy, sorted by name).
using Jar = std::map<wxString, wxString>;
Jar CurrentJar();
// A reply's bytes as a string.
std::string AsString(const std::vector<std::uint8_t>& bytes);

// ---------------------------------------------------------------------------
struct RecordedRequest {
    std::string method;
    std::string version; // "HTTP/1.0"
    std::string target;  // path and query exactly as sent
    std::string path;
    std::map<std::string, std::string> params; // decoded query
    httplib::Headers headers;
    std::string body;
    httplib::MultipartFormDataMap files;

    bool HasHeader(const std::string& name) const { return headers.count(name) != 0; }
    std::string Header(const std::string& name) const;
};

struct StubReply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// A loopback server on a free port. Every request, whatever its method and
// path, is recorded and answered by the reply function.
class StubServer {
public:
    using ReplyFunction = std::function<StubReply(const RecordedRequest&)>;

    // Plain HTTP; with certificate and key files, HTTPS.
    explicit StubServer(ReplyFunction reply, const std::string& certFile = {},
                        const std::string& keyFile = {});
    ~StubServer();
    StubServer(const StubServer&) = delete;
    StubServer& operator=(const StubServer&) = delete;

    int Port() const { return m_port; }
    std::vector<RecordedRequest> Requests() const;
    std::size_t RequestCount() const;
    // The largest number of requests the server was handling at one time.
    int MaxConcurrent() const { return m_maxConcurrent; }

private:
    void Handle(const httplib::Request& request, httplib::Response& response);

    std::unique_ptr<httplib::Server> m_server;
    ReplyFunction m_reply;
    std::thread m_thread;
    int m_port = -1;
    mutable std::mutex m_mutex;
    std::vector<RecordedRequest> m_requests;
    std::atomic<int> m_active{0};
    std::atomic<int> m_maxConcurrent{0};
};

// A port on which nothing listens (bound once, then released).
int ClosedLoopbackPort();

// Points the plain-HTTP and HTTPS service address at 127.0.0.1:port.
class ServiceAddressOverride {
public:
    explicit ServiceAddressOverride(int port, const wxString& host = wxS("127.0.0.1"));

private:
    ScopedEnv m_host;
    ScopedEnv m_httpPort;
    ScopedEnv m_httpsPort;
};

// ---------------------------------------------------------------------------
// Collects the thread events a worker queues, as a window would.
class EventRecorder : public wxEvtHandler {
public:
    struct Event {
        int id;
        int state;
        long value;
        wxString text;
        long elapsedMs; // from the recorder's making to the worker queueing it
        int errorCode;  // the error the worker met, from its report
    };

    EventRecorder();
    void QueueEvent(wxEvent* event) override;
    bool ProcessEvent(wxEvent& event) override;
    std::vector<Event> Events() const { return m_events; }
    // Pumps pending events until one with the state arrives.
    bool WaitForState(int state, std::chrono::milliseconds timeout = std::chrono::seconds(15));
    bool HasState(int state) const;
    const Event* Find(int state) const;

private:
    void OnThreadEvent(wxThreadEvent& event);

    std::chrono::steady_clock::time_point m_start;
    std::vector<Event> m_events;
    long m_handledStamp = 0; // the stamp of the queued event being handled
};

// ---------------------------------------------------------------------------
// Reply documents for the stub servers, packed with msgpack-c so that tests
// can also build the shapes our own writer never makes.
struct ReplyField {
    std::string key;
    std::function<void(msgpack::sbuffer&)> packValue;
};
ReplyField IntField(const std::string& key, std::int64_t value);
ReplyField TextField(const std::string& key, const std::string& utf8OrBytes);
// A string with the 8-bit length header 0xd9, even for a short text.
ReplyField Str8Field(const std::string& key, const std::string& bytes);
ReplyField BinField(const std::string& key, const std::string& bytes);
std::string PackMap(const std::vector<ReplyField>& fields);

// Unpacks a request document's string map (keys and values as bytes).
bool UnpackStringMap(const std::string& bytes, std::map<std::string, std::string>& out);

// ---------------------------------------------------------------------------
// Self-signed certificates made with the openssl program.
struct TlsFiles {
    std::string cert;
    std::string key;
};
// A certificate valid for the given subjectAltName text, e.g.
// "IP:127.0.0.1,DNS:localhost". False when openssl failed.
bool MakeSelfSignedCertificate(const wxString& folder, const wxString& baseName,
                               const wxString& subjectAltName, TlsFiles& out);
