/*
 * Maps installations and releases to numbers from 0 to 99 by hashing text with SHA-256, so equal
 * input gives the same number on every machine. Different leading words keep the two kinds of hash
 * apart.
 */
#include "common/rolloutcohort.h"

#include <openssl/evp.h>

namespace {

// The first four bytes of the SHA-256 digest, as a number.
unsigned long DigestNumber(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) || size < 4)
        return 0;
    return (static_cast<unsigned long>(digest[0]) << 24) | (static_cast<unsigned long>(digest[1]) << 16) |
           (static_cast<unsigned long>(digest[2]) << 8) | digest[3];
}

} // namespace

bool IsInstallId(const std::string& text)
{
    return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

int CohortOfInstallId(const std::string& installId)
{
    if (!IsInstallId(installId))
        return -1;
    return static_cast<int>(DigestNumber("veltra cohort " + installId) % kCohortCount);
}

int ReleaseOffset(const std::string& fromMd5, const std::string& version)
{
    return static_cast<int>(DigestNumber("veltra release " + fromMd5 + "\n" + version) % kCohortCount);
}

int RolloutBucket(int cohort, int offset)
{
    // Cohort 95 with offset 10 wraps to 5. The cohort must not be -1: with offset 0 that would
    // stay -1, below every percentage.
    return (cohort + offset) % kCohortCount;
}
