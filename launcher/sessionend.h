#pragma once
// The end of a session the launcher lets go of (a new sign-in, the sign-in
// dialog cancelled, the launcher's exit): a detached worker of the kit
// (client/worker.h) asks the service to end it (EndServiceSession), so that
// the key stops working at once rather than when it expires. Nobody waits for
// its answer: the worker reports to no window, and a service that does not
// know the request is as good as one that ended the session. Its end is
// bounded (kSessionEndMilliseconds once it has the request lock), and the
// program's exit waits for it with the bound of ReleaseLibraries.

#include <wx/string.h>

#include "client/sessionexchange.h"
#include "client/worker.h"

class SessionEndThread : public WorkerThread {
public:
    explicit SessionEndThread(const wxString& sessionKey, long boundMilliseconds = kSessionEndMilliseconds);

protected:
    ExitCode Entry() override;

private:
    wxString m_sessionKey;
    long m_boundMilliseconds;
};

// Starts the worker for a session key (nothing for an empty one). False when
// the system has no thread for it (0x55, logged as StartWorker does).
bool StartSessionEnd(const wxString& sessionKey);
