/*
 * Decides whether a statement key may be used, from a certificate whose trusted comment names the
 * key's id and expiry day. CheckStatementCertificate verifies the signature over the key file
 * before it believes that comment, then matches the id; expiry is left to CheckCertifiedKeyTime,
 * so an expired key can still be read and shown. Dates are handled as whole UTC days counted from
 * 1970-01-01, which makes the expiry test a subtraction.
 */
#include "common/statementkey.h"

#include <cstdio>

namespace {

constexpr const char* kStatementKeyCommentTag = "veltra-statement-key";
constexpr std::int64_t kSecondsPerDay = 86400;

// Days from civil date (H. Hinnant's algorithm), valid far beyond any key.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day)
{
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    year -= month <= 2;
    // Division truncates toward zero, so negative years are shifted first: January of year 0
    // becomes year -1, which gives era -1 and year 399 of it.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 400 years have 146097 days, and 719468 moves day 0 from 0000-03-01 to 1970-01-01.
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

void CivilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day)
{
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days before dividing by 365. The last term matters on the era's final
    // day: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Month 0 is March. Day 31 of the year gives (155 + 2) / 153 = 1, April, and the next line
    // makes it the 1st.
    const unsigned shifted = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    month = shifted < 10 ? shifted + 3 : shifted - 9;
    year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2);
}

bool AllDigits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

bool ParseCalendarDay(const std::string& text, std::int64_t& day)
{
    // The length is tested before the characters are indexed. Digits only, since stoll would also
    // take a sign or a space.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !AllDigits(text.substr(0, 4)) ||
        !AllDigits(text.substr(5, 2)) || !AllDigits(text.substr(8, 2)))
        return false;
    const std::int64_t year = std::stoll(text.substr(0, 4));
    const unsigned month = static_cast<unsigned>(std::stoul(text.substr(5, 2)));
    const unsigned dayOfMonth = static_cast<unsigned>(std::stoul(text.substr(8, 2)));
    if (month < 1 || month > 12 || dayOfMonth < 1 || dayOfMonth > 31)
        return false;
    day = DaysFromCivil(year, month, dayOfMonth);
    // 2027-02-30 would be 2027-03-02: only dates that exist come back as written.
    return FormatCalendarDay(day) == text;
}

std::string FormatCalendarDay(std::int64_t day)
{
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned dayOfMonth = 0;
    CivilFromDays(day, year, month, dayOfMonth);
    char text[32];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(year), month, dayOfMonth);
    return text;
}

std::int64_t DayOf(std::int64_t seconds)
{
    // Rounds down, also before 1970: second -1 gives -86400 / 86400 = -1, where plain division
    // would give day 0. FormatUtcTime relies on this to get 0 to 86399 seconds within the day.
    return (seconds >= 0 ? seconds : seconds - kSecondsPerDay + 1) / kSecondsPerDay;
}

std::string FormatUtcTime(std::int64_t seconds)
{
    const std::int64_t within = seconds - DayOf(seconds) * kSecondsPerDay;
    char text[32];
    std::snprintf(text, sizeof text, " %02d:%02d:%02d UTC", static_cast<int>(within / 3600),
                  static_cast<int>(within / 60 % 60), static_cast<int>(within % 60));
    return FormatCalendarDay(DayOf(seconds)) + text;
}

std::int64_t DaysLeft(const StatementKeyBinding& binding, std::int64_t now)
{
    return binding.expiryDay - DayOf(now);
}

bool ParseStatementKeyComment(const std::string& comment, StatementKeyBinding& binding, std::string& reason)
{
    binding = StatementKeyBinding();
    const std::string idPrefix = std::string(kStatementKeyCommentTag) + " id=";
    const std::string expiresWord = " expires=";
    const std::size_t expiresAt = comment.find(expiresWord);
    bool shaped = comment.compare(0, idPrefix.size(), idPrefix) == 0 && expiresAt != std::string::npos;
    if (shaped) {
        // The prefix cannot overlap " expires=", so with both found this length is never negative.
        const std::string id = comment.substr(idPrefix.size(), expiresAt - idPrefix.size());
        // ParseCalendarDay wants exactly ten characters, so anything after the date refuses the
        // comment.
        shaped = !id.empty() && id.size() <= 16 && id.find_first_not_of("0123456789ABCDEF") == std::string::npos &&
                 ParseCalendarDay(comment.substr(expiresAt + expiresWord.size()), binding.expiryDay);
        // As KeyIdText writes it: leading zeros, which minisign leaves out, do not count.
        const std::size_t digit = id.find_first_not_of('0');
        // An id of zeros alone becomes "0"; substr from npos would throw.
        binding.keyId = digit == std::string::npos ? std::string("0") : id.substr(digit);
    }
    if (!shaped) {
        reason = "the trusted comment is not \"veltra-statement-key id=KEYID expires=YYYY-MM-DD\": " + comment;
        // ParseCalendarDay may have stored a day even for a date it refused, so the binding is
        // cleared again.
        binding = StatementKeyBinding();
        return false;
    }
    return true;
}

std::string FormatStatementKeyComment(const StatementKeyBinding& binding)
{
    return std::string(kStatementKeyCommentTag) + " id=" + binding.keyId + " expires=" + FormatCalendarDay(binding.expiryDay);
}

bool CheckStatementCertificate(const std::string& keyText, const std::string& certificateText,
                               const std::vector<MinisignPublicKey>& trusted, CertifiedKey& certified,
                               std::string& reason)
{
    MinisignCheck signature;
    std::vector<MinisignPublicKey> online;
    StatementKeyBinding binding;
    if (!VerifyMinisignBytes(certificateText, trusted, keyText, signature, reason)) {
        reason = "the statement key's certificate is refused: " + reason;
        return false;
    }
    if (!ParseStatementKeyComment(signature.trustedComment, binding, reason))
        return false;
    // With several keys in the file it would be open which one the certificate means.
    if (!ParsePublicKeys(keyText, online, reason) || online.size() != 1) {
        reason = "the certified statement key is not one minisign public key";
        return false;
    }
    if (KeyIdText(online[0].keyId) != binding.keyId) {
        reason = "the certificate names key " + binding.keyId + ", the statement key is " +
                 KeyIdText(online[0].keyId);
        return false;
    }
    // Set only after all checks have passed; a refusal leaves the caller's certified as it was.
    certified.key = online[0];
    certified.binding = binding;
    certified.makerKeyId = signature.key.keyId;
    return true;
}

bool ReadCertificateComment(const std::string& certificateText, StatementKeyBinding& binding,
                            MinisignKeyId& makerKeyId, std::string& reason)
{
    std::string comment;
    // Only reads the comment; no signature is verified, as there are no trusted keys to verify it
    // with.
    return ReadMinisignSignature(certificateText, makerKeyId, comment, reason) &&
           ParseStatementKeyComment(comment, binding, reason);
}

bool CheckCertifiedKeyTime(const CertifiedKey& certified, std::int64_t now, std::string& reason)
{
    // The expiry day itself no longer counts: with expires=2027-03-01 the last good second is
    // 2027-02-28 23:59:59 UTC.
    if (DaysLeft(certified.binding, now) > 0)
        return true;
    reason = "the statement key " + certified.binding.keyId + " expired on " +
             FormatCalendarDay(certified.binding.expiryDay) + "; the machine's clock says " + FormatUtcTime(now);
    return false;
}
