#pragma once
// The requests that carry a session key (the save data list, download and
// upload, and the end of a session) go to the service's HTTPS address only: a
// key read off the wire would read and overwrite the player's saves until it
// expired. The paths, documents and cookie rules are those of the plain-HTTP
// exchange (ServiceClient::Exchange); the service is verified against the CA
// bundle of the installation.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <wx/buffer.h>
#include <wx/string.h>

#include "client/serviceclient.h"

// The CA bundle the session requests verify the service against: the
// installation's "Doc/cacert.pem", set by the program that checked it (the
// launcher's main window). Empty (the start): libcurl's default trust store,
// with verification on all the same. Any thread.
void SetSessionCaBundle(const wxString& path);
wxString GetSessionCaBundle();

// One HTTPS request to the service host: GET, or POST of postBody as it lies
// (not copied), with the plain-HTTP exchange's content type. Under the request
// lock, the jar goes out with it and takes the reply's cookies. False with
// 0x56 (host unreachable, jar untouched) or 0x57 (TLS or transfer failure, a
// reply longer than replyLimit, status 4xx/5xx; jar refreshed); a 3xx reply
// is not followed: its body lands in reply like any other.
// progress, when given, is told how far the reply has come.
bool SessionExchange(const wxString& path, const wxMemoryBuffer& postBody, std::vector<std::uint8_t>& reply,
                     std::size_t replyLimit = kDefaultReplyLimit, const ReplyProgress& progress = ReplyProgress());

// The path that ends one session: DELETE with "?session_key=" and the key.
extern const wchar_t* const kSessionPath;
// The longest the end of a session may take, connection included (a wait
// for the request lock aside): the launcher sends it as it exits, which must
// not wait long on it.
constexpr long kSessionEndMilliseconds = 3000;

// Asks the service to end the session of sessionKey. True when it did (status
// 2xx, return code 0); a service that does not know the request (404, from
// before it was added) or cannot be reached gives false, which callers may
// ignore: the session then expires on its own. Any failure is written to the
// calling thread's last-error record, so call it on a worker.
bool EndServiceSession(const wxString& sessionKey, long boundMilliseconds = kSessionEndMilliseconds);
