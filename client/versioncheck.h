#pragma once
// Asks the online service whether the installed game is current. Runs as a
// detached worker (client/worker.h) and reports through its channel with
// wxThreadEvent (id ID_VERSION_CHECK_EVENT):
//   GetInt() = state, GetExtraLong() = return code, GetString() = version info,
//   and the same with the error it met in the WorkerReport payload.

#include <cstddef>
#include <cstdint>
#include <functional>

#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include "client/serviceclient.h"
#include "client/worker.h"
#include "common/trustedkeys.h"

enum { ID_VERSION_CHECK_EVENT = 6000 };

enum VersionCheckState {
    VERSION_CHECK_STARTED = 1,  // the worker has started
    VERSION_CHECK_NO_FILE = 2,  // the game executable cannot be read; no request made
    VERSION_CHECK_FAILED = 3,   // request or reply failed; reason in the report's error
    VERSION_CHECK_ANSWERED = 4, // long: return code, text: "md5,version,url"
    VERSION_CHECK_STOPPED = 5,  // never sent: the window's state after the player stopped the wait
};

// What a version check came to, as a window reads one report.
enum class VersionOutcome {
    Waiting,      // no final report yet
    NoFile,       // the game executable cannot be read
    Failed,       // the request or the reply failed (the report names the error)
    Current,      // answered: result 0
    NewerVersion, // answered: result 1
    Damaged,      // answered: result 3
    Unknown,      // answered with any other result
    Stopped,      // never decoded: the window's own, the player stopped the wait
};
VersionOutcome DecodeVersionReport(const WorkerReport& report);

class VersionCheckThread : public WorkerThread {
public:
    VersionCheckThread(std::shared_ptr<WorkerChannel> channel, const wxString& filePath,
                       long minimumMilliseconds = kMinimumRequestMilliseconds);

    // Before the worker runs: the installation's keys. With keys, only an
    // answer whose statement verifies under a key they certify, and that
    // answers this very request, counts; any other fails with 0x69. A key
    // file that cannot be used refuses every answer. Without a key file the
    // reply's fields count as they come. clock: seconds since 1970 (empty:
    // the machine's clock), weighed against the key's expiry.
    void TrustStatements(TrustedKeys keys, std::function<std::int64_t()> clock = {});
    // Before the worker runs: the installation's cohort (common/installid.h);
    // -1 (the default): none sent.
    void SetCohort(int cohort) { m_cohort = cohort; }

    // "/products/12/patches/next.mpac?md5=<digest>[&nonce=<nonce>][&cohort=<0-99>]"
    static wxString RequestPath(const wxString& digest, const wxString& nonce = wxString(), int cohort = -1);
    // 32 random hexadecimal digits; empty when the system has no random bytes.
    static wxString MakeNonce();

    bool StartVersionCheck(std::int32_t& returnCode, wxString& versionInfo, const wxString& digest);
    // Reads "return_code", "md5", "version", "url" (code page 932 texts).
    // versionInfo gets "md5,version,url"; a missing field sets 0x59.
    static bool ParseVersionReply(std::int32_t& returnCode, wxString& versionInfo,
                                  const void* bytes, std::size_t length);

protected:
    ExitCode Entry() override;

private:
    // The reply the fields are read from: the signed one when the
    // installation trusts keys. False with 0x69 in the record otherwise.
    bool AcceptedReply(const std::string& request, const std::vector<std::uint8_t>& reply,
                       std::vector<std::uint8_t>& accepted) const;

    TrustedKeys m_trust;
    std::function<std::int64_t()> m_clock;
    std::int32_t m_returnCode = -1;
    wxString m_versionInfo;
    wxString m_filePath;
    int m_cohort = -1;
};
