#pragma once
// How a patch (and its signature) arrives: libcurl for "http:" and "https:"
// addresses alike (peer and host verification for HTTPS), through the
// system's proxy (platform/proxy.h), optionally from an offset on (a range
// request). The body goes to a receiver piece by piece; nothing here keeps
// any of it.

#include <cstddef>
#include <cstdint>
#include <string>

#include <wx/string.h>

// What the server said about the body it is sending.
struct ResponseInfo {
    long status = 0;
    // The first byte of the body in the whole file: the start of a 206's
    // Content-Range, else 0.
    std::int64_t offset = 0;
    // The whole file's size: a 206's Content-Range total, a 200's
    // Content-Length; -1 when not announced.
    std::int64_t fullSize = -1;
    // The validators of the file (empty when not sent).
    std::string etag;
    std::string lastModified;
};

// Runs on the worker that receives.
class BodyReceiver {
public:
    virtual ~BodyReceiver() = default;
    // Once, before the first piece. False stops the transfer.
    virtual bool Begin(const ResponseInfo& response) = 0;
    // False stops the transfer.
    virtual bool Accept(const void* bytes, std::size_t length) = 0;
    // Asked now and then, also while no byte comes; false stops the transfer.
    virtual bool KeepGoing() { return true; }
};

struct ReceiveRequest {
    wxString address;
    // CA bundle for https addresses; empty: libcurl's default trust store.
    wxString caBundlePath;
    // Not 0: ask for the file from this byte on ("Range: bytes=N-").
    std::int64_t from = 0;
    // With from: the validator the kept part was taken under ("If-Range").
    std::string ifRange;
    // No byte for this long ends the transfer as cut.
    long stallSeconds = 30;
    long connectSeconds = 30;
};

enum class ReceiveOutcome {
    Complete,    // the whole body arrived (as far as the server announced it)
    Cut,         // the body began and broke off (connection lost, stalled)
    Stopped,     // the receiver stopped it
    Unreachable, // no reply at all: no connection, no trusted peer, no reply
    Refused,     // an answer that is no body: 3xx and 4xx (416 included)
    ServerError, // 5xx: the server may answer later
};

// Whether the address is one the transports take.
bool IsDownloadableAddress(const wxString& address);
bool IsHttpsAddress(const wxString& address);

// With a 416 answer, status says so (the receiver never began).
ReceiveOutcome ReceiveBody(const ReceiveRequest& request, BodyReceiver& receiver, long* status = nullptr);
