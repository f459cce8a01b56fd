#include "launcher/accountcheck.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include <openssl/crypto.h>

#include "common/errorcodes.h"
#include "common/lasterror.h"
#include "common/logging.h"
#include "common/servicedocument.h"
#include "common/valuestore.h"

const wchar_t* const kSignInPath = L"/products/12/sign_in.mpac";

namespace {
// State 4 follows state 3 after this pause, so a window sees them apart.
constexpr unsigned long kResultDelayMilliseconds = 100;
}

SignInOutcome DecodeSignInReport(const WorkerReport& report)
{
    if (report.state == ACCOUNT_CHECK_FAILED)
        return SignInOutcome::NoConnection;
    if (report.state != ACCOUNT_CHECK_RESULT)
        return SignInOutcome::Waiting;
    switch (report.returnCode) {
    case 0:
    case 1:
        return SignInOutcome::SignedIn;
    case 3:
    case 4:
        return SignInOutcome::WrongCredentials;
    default:
        return SignInOutcome::Refused;
    }
}

AccountCheckThread::AccountCheckThread(std::shared_ptr<WorkerChannel> channel, const wxString& name,
                                       const wxString& password, const wxString& machineName,
                                       const wxString& caBundlePath, long minimumMilliseconds)
    : WorkerThread(std::move(channel), ID_ACCOUNT_CHECK_EVENT, minimumMilliseconds),
      m_caBundlePath(caBundlePath),
      m_name(name),
      m_password(password),
      m_machineName(machineName)
{
}

// Runs on the worker thread.
wxThread::ExitCode AccountCheckThread::Entry()
{
    PostState(ACCOUNT_CHECK_STARTED);
    VELTRA_LOG_STATUS("accountcheck", "AccountCheckThread::Entry", "StartAccountCheckHttps");

    const bool signedIn =
        StartAccountCheckHttps(m_returnCode, m_sessionKey, m_name, m_password, m_machineName);
    m_password.clear();

    WaitForMinimumDuration();
    if (signedIn) {
        PostState(ACCOUNT_CHECK_READ, 0, m_userName);
        wxMilliSleep(kResultDelayMilliseconds);
        PostState(ACCOUNT_CHECK_RESULT, m_returnCode, m_sessionKey);
    } else {
        PostState(ACCOUNT_CHECK_FAILED);
    }

    // libcurl's TLS left per-thread state in OpenSSL; this thread ends now.
    OPENSSL_thread_stop();
    return nullptr;
}

bool AccountCheckThread::StartAccountCheckHttps(std::int32_t& returnCode, wxString& sessionKey,
                                                const wxString& name, const wxString& password,
                                                const wxString& machineName)
{
    ServiceClient& service = ServiceClient::Get();
    std::lock_guard<std::recursive_mutex> hold(service.RequestLock());

    HttpsClient client(m_caBundlePath);
    client.SetStopCondition([this] { return IsRevoked(); });
    service.SetCurlCookies(client);
    const wxString url = MakeServiceHttpsUrl(kSignInPath);

    wxString appKey;
    if (!GetMachineValue(wxS("AppKey"), appKey))
        appKey.clear(); // an installation without a key still signs in
    RequestDocument request;
    request.AddText("access_token", appKey);
    request.AddText("machine_name", machineName);
    request.AddText("name", name);
    request.AddText("password", password);
    std::vector<std::uint8_t> packed = request.Pack();
    client.AddFormField("data", packed.data(), packed.size());
    // The form keeps its own copy; do not leave the password lying around.
    std::fill(packed.begin(), packed.end(), std::uint8_t{0});

    std::vector<std::uint8_t> reply;
    bool result = false;
    if (client.Post(url, reply)) {
        result = ParseAccountReply(returnCode, sessionKey, reply.data(), reply.size());
    } else {
        VELTRA_LOG_STATUS("accountcheck", "AccountCheckThread::StartAccountCheckHttps", "HTTP[%d] %s",
                          static_cast<int>(client.GetResponseCode()), client.GetErrorString());
        SetLastErrorInfo(kErrorRequestFailed, wxString());
    }

    service.TakeCurlCookies(client, true);
    // Even for a stopped sign-in: the service's context is always closed.
    client.SetStopCondition({});
    client.Delete(); // the service closes the sign-in context; its answer does not matter
    return result;
}

bool AccountCheckThread::ParseAccountReply(std::int32_t& returnCode, wxString& sessionKey,
                                           const void* bytes, std::size_t length)
{
    ReplyDocument reply;
    if (!reply.Parse(bytes, length)) {
        SetLastErrorInfo(kErrorNotOneDocument, wxString());
        return false;
    }

    // Every field is looked at even after one is missing, so the last-error
    // record names the last problem, as for every reply.
    bool success = reply.GetInt("return_code", returnCode);
    success = reply.GetText("session_key", sessionKey, TextDecoding::Utf8) && success;
    success = reply.GetText("user_name", m_userName, TextDecoding::Utf8) && success;
    return success;
}
