#pragma once
// The two ways a patch (and its signature) arrives: plain "http:" addresses
// through the toolkit's URL stream, "https:" addresses through libcurl with
// peer and host verification. Each receive function hands the body to a
// receiver piece by piece; neither keeps any of it.

#include <cstddef>
#include <cstdint>

#include <wx/string.h>

// Runs on the worker that receives.
class BodyReceiver {
public:
    virtual ~BodyReceiver() = default;
    // Once, before the first piece: the announced length (-1 unknown).
    // False stops the transfer.
    virtual bool Begin(std::int64_t total) = 0;
    // False stops the transfer.
    virtual bool Accept(const void* bytes, std::size_t length) = 0;
};

enum class ReceiveOutcome {
    Received,    // the body was handed over (it may have been cut short or stopped)
    Unreachable, // no reply at all: no connection, no trusted peer, no reply
    Refused,     // the server answered with an error status (400 and above)
};

// Whether the address is one the transports take (its scheme's parser
// accepts it).
bool IsDownloadableAddress(const wxString& address);
bool IsHttpsAddress(const wxString& address);

ReceiveOutcome ReceiveOverHttp(const wxString& address, BodyReceiver& receiver);
// caBundlePath empty: libcurl's default trust store.
ReceiveOutcome ReceiveOverHttps(const wxString& address, const wxString& caBundlePath, BodyReceiver& receiver);
// The transport the address's scheme names.
ReceiveOutcome ReceiveBody(const wxString& address, const wxString& caBundlePath, BodyReceiver& receiver);
