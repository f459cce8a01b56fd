/*
 * Asks the service over plain HTTP about a file, identified by its MD5 digest, and posts the
 * progress and answer as worker states. Entry hashes the file, StartVersionCheck sends the digest
 * with a fresh nonce, AcceptedReply decides whether the reply may be used, and ParseVersionReply
 * takes the return code and a comma-joined text from it. DecodeVersionReport turns a posted report
 * into an outcome for the receiver. TrustStatements has to be called before the thread runs,
 * because the keys and clock are read there without a lock.
 */
#include "client/versioncheck.h"

#include <ctime>
#include <vector>

#include "common/errorcodes.h"
#include "common/folders.h"
#include "common/lasterror.h"
#include "common/logging.h"
#include "common/hex.h"
#include "common/servicedocument.h"
#include "common/statement.h"
#include "platform/system.h"

VersionCheckThread::VersionCheckThread(std::shared_ptr<WorkerChannel> channel, const wxString& filePath,
                                       long minimumMilliseconds)
    : WorkerThread(std::move(channel), ID_VERSION_CHECK_EVENT, minimumMilliseconds), m_filePath(filePath)
{
}

VersionOutcome DecodeVersionReport(const WorkerReport& report)
{
    switch (report.state) {
    case VERSION_CHECK_NO_FILE:
        return VersionOutcome::NoFile;
    case VERSION_CHECK_FAILED:
        return VersionOutcome::Failed;
    case VERSION_CHECK_ANSWERED:
        // Any other code, such as 2 or -1, becomes Unknown and not Waiting, so an answered check
        // is not taken for one still running.
        switch (report.returnCode) {
        case 0:
            return VersionOutcome::Current;
        case 1:
            return VersionOutcome::NewerVersion;
        case 3:
            return VersionOutcome::Damaged;
        default:
            return VersionOutcome::Unknown;
        }
    default: // started, or anything unknown
        return VersionOutcome::Waiting;
    }
}

void VersionCheckThread::TrustStatements(TrustedKeys keys, std::function<std::int64_t()> clock)
{
    m_trust = std::move(keys);
    // An empty clock is allowed: AcceptedReply then uses the system time.
    m_clock = std::move(clock);
}

wxString VersionCheckThread::RequestPath(const wxString& digest, const wxString& nonce, int cohort)
{
    // The result is both the request sent and the text the signed statement is checked against, so
    // parameter order and encoding matter. Digest "ab12", nonce "00ff" and cohort 7 give
    // "?md5=ab12&nonce=00ff&cohort=7" after the path.
    wxString path = wxS("/products/12/patches/next.mpac?md5=") + PercentEncode(digest);
    if (!nonce.empty())
        path += wxS("&nonce=") + PercentEncode(nonce);
    // A cohort outside 0 to 99, such as -1 or 100, is left out of the request, not clamped.
    if (cohort >= 0 && cohort < 100)
        path += wxString::Format(wxS("&cohort=%d"), cohort);
    return path;
}

wxString VersionCheckThread::MakeNonce()
{
    // Sixteen random bytes become 32 hexadecimal digits; an empty string reports that no random
    // bytes were to be had, and StartVersionCheck then sends nothing.
    unsigned char bytes[16];
    if (!platform::GetRandomBytes(bytes, sizeof bytes))
        return wxString();
    return wxString::FromUTF8(HexFromBytes(bytes, sizeof bytes));
}

// Runs on the worker thread.
wxThread::ExitCode VersionCheckThread::Entry()
{
    PostState(VERSION_CHECK_STARTED);

    wxString digest;
    if (!GetFileMD5String(m_filePath, digest)) {
        // Nothing was asked, so there is nothing to pace.
        PostState(VERSION_CHECK_NO_FILE);
        return nullptr;
    }

    // The answer goes into members first, so that it can be held back until the minimum duration
    // has passed; a failure is paced in the same way.
    const bool answered = StartVersionCheck(m_returnCode, m_versionInfo, digest);
    WaitForMinimumDuration();
    if (answered)
        PostState(VERSION_CHECK_ANSWERED, m_returnCode, m_versionInfo);
    else
        PostState(VERSION_CHECK_FAILED);
    return nullptr;
}

bool VersionCheckThread::StartVersionCheck(std::int32_t& returnCode, wxString& versionInfo,
                                           const wxString& digest)
{
    const wxString nonce = MakeNonce();
    if (nonce.empty()) {
        // Without a nonce a replayed answer could not be told from a fresh one.
        SetLastErrorInfo(kErrorStatementRefused, wxS("no random bytes for the nonce"));
        return false;
    }
    // Kept for the verification below: building the path again with a new nonce would not match
    // what was sent.
    const wxString request = RequestPath(digest, nonce, m_cohort);
    std::vector<std::uint8_t> reply;
    // A null body makes this a GET; Exchange has already written the last-error record when it
    // fails.
    if (!ServiceClient::Get().Exchange(request, nullptr, reply))
        return false;

    // Parsing works on these bytes and not on the raw reply, since a verified statement carries
    // the actual reply inside it.
    std::vector<std::uint8_t> accepted;
    if (!AcceptedReply(request.utf8_string(), reply, accepted))
        return false;
    const bool result = ParseVersionReply(returnCode, versionInfo, accepted.data(), accepted.size());
    VELTRA_LOG_STATUS("versioncheck", "VersionCheckThread::StartVersionCheck", "isSuccess: %d",
                      result ? 1 : 0);
    return result;
}

bool VersionCheckThread::ParseVersionReply(std::int32_t& returnCode, wxString& versionInfo,
                                           const void* bytes, std::size_t length)
{
    // The texts are joined as "md5,version,url". If url is missing, versionInfo is left as
    // "md5,version," and the result is false, so callers must go by the result before using the
    // text.
    ReplyDocument reply;
    if (!reply.Parse(bytes, length)) {
        SetLastErrorInfo(kErrorNotOneDocument, wxString());
        return false;
    }

    // Every field is looked at even after one is missing, so the last-error
    // record names the last problem, as for every reply.
    bool result = reply.GetInt("return_code", returnCode);
    wxString text;
    if (reply.GetText("md5", text, TextDecoding::Cp932))
        versionInfo = text + wxS(",");
    else
        result = false;
    if (reply.GetText("version", text, TextDecoding::Cp932))
        versionInfo += text + wxS(",");
    else
        result = false;
    if (reply.GetText("url", text, TextDecoding::Cp932))
        versionInfo += text;
    else
        result = false;
    return result;
}

bool VersionCheckThread::AcceptedReply(const std::string& request, const std::vector<std::uint8_t>& reply,
                                       std::vector<std::uint8_t>& accepted) const
{
    std::string reason;
    switch (m_trust.state) {
    case TrustedKeys::State::Absent:
        // With no keys present the reply is passed on unchanged and no statement is looked for.
        // Unreadable keys refuse the reply instead, so a damaged key set does not switch the check
        // off.
        accepted = reply;
        return true;
    case TrustedKeys::State::Unreadable:
        reason = "the installation's keys cannot be used: " + m_trust.reason;
        break;
    case TrustedKeys::State::Loaded: {
        // A supplied clock must count as std::time does, because either value is passed on as the
        // current time.
        const std::int64_t now = m_clock ? m_clock() : static_cast<std::int64_t>(std::time(nullptr));
        VerifiedStatement verified;
        if (VerifyStatementReply(reply.data(), reply.size(), m_trust.keys, request, now, verified, reason)) {
            accepted = std::move(verified.reply);
            return true;
        }
        break;
    }
    }
    // Reached with unusable keys and after a failed verification; accepted is left unfilled, and
    // the log and the last-error record carry the same reason.
    const wxString text = wxString::FromUTF8(reason);
    VELTRA_LOG_STATUS("versioncheck", "VersionCheckThread::StartVersionCheck", "answer refused: %s", text);
    SetLastErrorInfo(kErrorStatementRefused, text);
    return false;
}
