#pragma once
// Staged rollouts. Each installation has an install id (128 random bits as
// 32 lower-case hexadecimal digits) that never leaves the machine with the
// version check; the check carries only the cohort derived from it, one of
// 100, so nobody on the path can follow an installation. The service
// derives the same cohort from the id in an update report to see that the
// release was offered to it.
//
// A release reaches the cohorts whose (cohort + the release's offset) mod
// 100 is below its percentage: each release starts with other
// installations, and raising the percentage only adds some.

#include <string>

constexpr int kCohortCount = 100;

// True for 32 lower-case hexadecimal digits.
bool IsInstallId(const std::string& text);
// 0 to 99; -1 when the text is not an install id.
int CohortOfInstallId(const std::string& installId);
// 0 to 99, from the release's installed digest and version.
int ReleaseOffset(const std::string& fromMd5, const std::string& version);
// The position of a cohort in a release's rollout: offered while below
// the percentage.
int RolloutBucket(int cohort, int offset);
