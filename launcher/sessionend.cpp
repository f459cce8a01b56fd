/*
 * Hands a session key to a detached worker, whose Entry makes the one bounded service call and
 * then ends.
 */
#include "launcher/sessionend.h"

#include <openssl/crypto.h>

// Clone gives the worker a string that shares no buffer with the caller's thread.
SessionEndThread::SessionEndThread(const wxString& sessionKey, long boundMilliseconds)
    : WorkerThread(WorkerChannel::Open(nullptr), wxID_ANY, 0),
      m_sessionKey(sessionKey.Clone()),
      m_boundMilliseconds(boundMilliseconds)
{
}

wxThread::ExitCode SessionEndThread::Entry()
{
    EndServiceSession(m_sessionKey, m_boundMilliseconds);
    m_sessionKey.clear();
    // libcurl's TLS left per-thread state in OpenSSL; this thread ends now.
    OPENSSL_thread_stop();
    return nullptr;
}

bool StartSessionEnd(const wxString& sessionKey)
{
    // No key means no session to end, which counts as success.
    if (sessionKey.empty())
        return true;
    return StartWorker(new SessionEndThread(sessionKey), "sessionend", "StartSessionEnd");
}
