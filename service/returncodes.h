#pragma once
// The "return_code" values of every reply. The clients rely on the values
// they know (sign-in 0/3/4, version check 0/1/3, save list 0, download
// 0-5, upload 0-5); the others are this service's own and say why a request
// was refused.

namespace signin {
constexpr int kSignedIn = 0;
constexpr int kUnknownUser = 3;
constexpr int kWrongPassword = 4;
constexpr int kWrongAppKey = 5;  // "access_token" differs from the application key
constexpr int kBadRequest = 6;   // no "data" field, not a document, a field missing or not a string
constexpr int kServiceError = 7; // storage failure
constexpr int kTooManyAttempts = 8; // too many failed sign-ins: wait Retry-After seconds
} // namespace signin

namespace version {
constexpr int kCurrent = 0;
constexpr int kNext = 1;
constexpr int kUnknown = 3;    // a digest the service does not know: damaged files
constexpr int kBadRequest = 4; // no "md5" parameter
constexpr int kServiceError = 7;
} // namespace version

namespace savelist {
constexpr int kOk = 0;
constexpr int kSessionExpired = 1; // unknown, expired or missing session key
constexpr int kOtherUser = 2;      // "user_id" is not the session's user
constexpr int kServiceError = 7;
} // namespace savelist

namespace savedownload {
constexpr int kDelivered = 0;
constexpr int kSessionExpired = 1;
constexpr int kOtherUser = 2;
constexpr int kNoData = 3;
constexpr int kBroken = 4; // the stored package no longer matches its digest
constexpr int kServiceError = 5;
} // namespace savedownload

namespace saveupload {
constexpr int kStored = 0;
constexpr int kNotADocument = 1; // body missing, too large or not one document
constexpr int kBadField = 2;     // a field missing or of the wrong type
constexpr int kDigestMismatch = 3;
constexpr int kSessionExpired = 4;
constexpr int kServiceError = 5;
} // namespace saveupload

namespace session {
constexpr int kEnded = 0;        // also when no such session was open (any more)
constexpr int kBadRequest = 6;   // no "session_key" parameter
constexpr int kServiceError = 7;
} // namespace session
namespace updatereport {
constexpr int kAccepted = 0;   // read; counted only when it passes every check
constexpr int kBadRequest = 4; // not a document, a field missing or malformed
constexpr int kServiceError = 7;
constexpr int kTooMany = 8;    // too many reports from this address this hour
} // namespace updatereport

// Replies to requests no endpoint takes (unknown path, malformed HTTP).
constexpr int kNoSuchRequest = -1;
