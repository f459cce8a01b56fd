#pragma once
// Signs a user in to the online service over HTTPS. Runs as a detached worker
// (client/worker.h) and reports through its channel with wxThreadEvent
// (id ID_ACCOUNT_CHECK_EVENT):
//   GetInt() = state, GetExtraLong() = return code, GetString() = text,
//   and the same with the error it met in the WorkerReport payload.

#include <cstddef>
#include <cstdint>

#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include "client/serviceclient.h"
#include "client/worker.h"

enum { ID_ACCOUNT_CHECK_EVENT = 6001 };

enum AccountCheckState {
    ACCOUNT_CHECK_STARTED = 1, // the worker has started
    ACCOUNT_CHECK_FAILED = 2,  // request or reply failed; reason in the report's error
    ACCOUNT_CHECK_READ = 3,    // text: the account's user name
    ACCOUNT_CHECK_RESULT = 4,  // long: return code, text: session key; 100 ms after state 3
    ACCOUNT_CHECK_STOPPED = 5, // never sent: the window's state after the player stopped the wait
};

// What a sign-in attempt came to, as the window reads one report.
enum class SignInOutcome {
    Waiting,          // no final report yet (started, or the user name read)
    NoConnection,     // the request or the reply failed (the report names the error)
    SignedIn,         // answered: return code 0 or 1
    WrongCredentials, // answered: 3 or 4, unknown user name or wrong password
    Refused,          // answered with any other return code
};
SignInOutcome DecodeSignInReport(const WorkerReport& report);

// The sign-in endpoint, below the service host.
extern const wchar_t* const kSignInPath;

class AccountCheckThread : public WorkerThread {
public:
    AccountCheckThread(std::shared_ptr<WorkerChannel> channel, const wxString& name, const wxString& password,
                       const wxString& machineName, const wxString& caBundlePath,
                       long minimumMilliseconds = kMinimumRequestMilliseconds);

    // One sign-in post (and the DELETE that always follows it) under the
    // service client's request lock.
    bool StartAccountCheckHttps(std::int32_t& returnCode, wxString& sessionKey, const wxString& name,
                                const wxString& password, const wxString& machineName);
    // Reads "return_code", "session_key", "user_name" (UTF-8); fills m_userName.
    bool ParseAccountReply(std::int32_t& returnCode, wxString& sessionKey,
                           const void* bytes, std::size_t length);

    const wxString& GetUserName() const { return m_userName; }

protected:
    ExitCode Entry() override;

private:
    std::int32_t m_returnCode = -1;
    wxString m_sessionKey;
    wxString m_caBundlePath;
    wxString m_name;
    wxString m_password;     // cleared once the request is sent
    wxString m_machineName;
    wxString m_userName;
};
