/*
 * Downloads what an address serves and compares it with what is about to be published: first the
 * patch by size and MD5, then the signature file byte for byte. PreflightAddress sets one deadline
 * and hands it to FetchBounded for both downloads, so time spent on the patch is taken from the
 * signature. Both downloads also share one body buffer, emptied before it is filled again. The
 * first failure ends the check and leaves its cause in `reason`.
 */
#include "service/preflight.h"

#include <chrono>

#include <httplib.h>

#include "common/patchsignature.h"
#include "service/passwords.h"

namespace {

using Clock = std::chrono::steady_clock;

// GETs the address into `body`, refusing more than `limit` bytes and
// giving up at the deadline.
bool FetchBounded(const std::string& address, std::size_t limit, Clock::time_point deadline, std::string& body,
                  std::string& reason)
{
    const std::size_t schemeEnd = address.find("://");
    const std::size_t pathStart = schemeEnd == std::string::npos ? std::string::npos : address.find('/', schemeEnd + 3);
    if (schemeEnd == std::string::npos || (address.compare(0, schemeEnd, "http") != 0 &&
                                           address.compare(0, schemeEnd, "https") != 0)) {
        reason = address + " is not an http or https address";
        return false;
    }
    const std::string origin = address.substr(0, pathStart);
    const std::string path = pathStart == std::string::npos ? "/" : address.substr(pathStart);
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now()).count();
    // Whole seconds, rounded down: 0.9 s left counts as none.
    if (left <= 0) {
        reason = "no time left for " + address;
        return false;
    }
    httplib::Client client(origin);
    client.set_connection_timeout(static_cast<time_t>(left), 0);
    client.set_read_timeout(static_cast<time_t>(left), 0);
    client.set_follow_location(false);
    body.clear();
    bool tooLong = false;
    int status = 0;
    // The status before the body: an error page is no patch, whatever its size.
    const auto head = [&status](const httplib::Response& response) {
        status = response.status;
        return status == 200;
    };
    const httplib::Result result = client.Get(path, head, [&](const char* data, std::size_t length) {
        if (body.size() + length > limit) {
            tooLong = true;
            return false;
        }
        body.append(data, length);
        // The read timeout starts anew with each wait for data, so a slow trickle would not trip
        // it; this test stops one.
        return Clock::now() < deadline;
    });
    // Both lambdas stop the transfer by returning false, which also makes `result` an error, so
    // status and length are looked at first to report the real cause.
    if (status != 0 && status != 200) {
        reason = address + " answers with status " + std::to_string(status);
        return false;
    }
    if (tooLong) {
        reason = address + " serves more bytes than were published";
        return false;
    }
    if (!result) {
        reason = "cannot fetch " + address + ": " + httplib::to_string(result.error());
        return false;
    }
    return true;
}

} // namespace

bool PreflightAddress(const std::string& address, const PreflightExpectation& expected, int seconds,
                      std::string& reason)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    std::string body;
    // A negative size allows no bytes and then fails the comparison below, as no body has that
    // length.
    const std::size_t limit = expected.size < 0 ? 0 : static_cast<std::size_t>(expected.size);
    if (!FetchBounded(address, limit, deadline, body, reason))
        return false;
    if (static_cast<std::int64_t>(body.size()) != expected.size || Md5Hex(body) != expected.md5) {
        reason = address + " serves other bytes than were published";
        return false;
    }
    if (expected.signature.empty())
        return true;
    const std::string signatureAddress = SignatureAddressFor(address);
    if (!FetchBounded(signatureAddress, kMaxSignatureFileBytes, deadline, body, reason))
        return false;
    if (body != expected.signature) {
        reason = signatureAddress + " serves another signature than was published";
        return false;
    }
    return true;
}
