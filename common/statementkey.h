#pragma once
// The service's online key and its certificate. The service signs its
// answers with an online key of its own; one of the installation's trusted
// keys certifies it with a minisign signature over the online key's public
// key file, whose trusted comment names the key and the day it expires:
//
//   veltra-statement-key id=<key id> expires=<YYYY-MM-DD>
//
// So the online key can be replaced without a new installation, it cannot
// sign patches (their parser wants "veltra-patch"), and it runs out by
// itself: a key is refused from 00:00 UTC of its expiry day on. Makers
// certify at most kMaxStatementKeyDays ahead.
//
// Free of the GUI toolkit.

#include <cstdint>
#include <string>
#include <vector>

#include "common/minisign.h"

constexpr int kMaxStatementKeyDays = 90;

struct StatementKeyBinding {
    std::string keyId;          // as KeyIdText shows it
    std::int64_t expiryDay = 0; // days since 1970-01-01
};
// Takes only comments that begin with "veltra-statement-key".
bool ParseStatementKeyComment(const std::string& comment, StatementKeyBinding& binding, std::string& reason);
std::string FormatStatementKeyComment(const StatementKeyBinding& binding);

// "YYYY-MM-DD" and days since 1970-01-01 (proleptic Gregorian).
bool ParseCalendarDay(const std::string& text, std::int64_t& day);
std::string FormatCalendarDay(std::int64_t day);
// The day (UTC) of a time in seconds since 1970, and its text with the time.
std::int64_t DayOf(std::int64_t seconds);
std::string FormatUtcTime(std::int64_t seconds);
// Whole days from `now` until the key expires (negative once it has).
std::int64_t DaysLeft(const StatementKeyBinding& binding, std::int64_t now);

// An online key that passed its certificate.
struct CertifiedKey {
    MinisignPublicKey key;
    StatementKeyBinding binding;
    MinisignKeyId makerKeyId{};
};

// The certificate alone: signed by a key of `trusted` over exactly keyText,
// for this purpose, naming the one key keyText holds. No look at the clock.
bool CheckStatementCertificate(const std::string& keyText, const std::string& certificateText,
                               const std::vector<MinisignPublicKey>& trusted, CertifiedKey& certified,
                               std::string& reason);
// What a certificate says, unchecked: the service shows and weighs its own
// certificate, having no maker key to check it with.
bool ReadCertificateComment(const std::string& certificateText, StatementKeyBinding& binding,
                            MinisignKeyId& makerKeyId, std::string& reason);
// And unexpired at `now` (seconds since 1970, the machine's clock); a
// refusal for expiry names the expiry day and the clock.
bool CheckCertifiedKeyTime(const CertifiedKey& certified, std::int64_t now, std::string& reason);
