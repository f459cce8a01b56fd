/*
 * Runs the commands that publish, list, change and report on patch releases. RunReleaseCommand
 * parses the options a command accepts and hands them to one function, whose result it returns.
 * Publishing builds the whole record and checks its signature and addresses before it opens the
 * store, so a refusal up to then leaves the store untouched. Stored releases are changed inside a
 * ChangeReleases callback, which edits the list for one `from-md5` and returns whether there is a
 * change. A release is open until it is replaced or withdrawn, and only open ones are changed.
 */
#include "service/releasecommands.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>

#include "common/patchsignature.h"
#include "service/admin.h"
#include "service/commandline.h"
#include "service/passwords.h"
#include "service/preflight.h"
#include "service/store.h"

namespace {

constexpr int kPreflightSeconds = 30;

// `ok` tells a file that cannot be opened from an empty one, since both give an empty string.
std::string FileBytes(const std::string& path, bool& ok)
{
    std::ifstream file(path, std::ios::binary);
    ok = static_cast<bool>(file);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The signature must verify under the key file for this version and game;
// fills the id of the key that signed it.
int CheckSignature(CommandLine& options, const std::string& signature, std::string& keyId)
{
    if (!options.Has("patch-file") || !options.Has("key-file"))
        return CommandUsageError("--signature needs --patch-file and --key-file");
    bool read = false;
    const std::string keyText = FileBytes(options.Get("key-file"), read);
    std::vector<MinisignPublicKey> keys;
    std::string reason;
    // `reason` is added only when the file was opened; otherwise ParsePublicKeys has not run and
    // there is nothing to add.
    if (!read || !ParsePublicKeys(keyText, keys, reason))
        return CommandFailed("cannot use the key file " + options.Get("key-file") + (read ? ": " + reason : ""));
    // Read from disk as a stream here, apart from the bytes DescribeRelease hashed, so
    // --patch-file must be given even where a digest would do.
    std::ifstream patch(options.Get("patch-file"), std::ios::binary);
    if (!patch)
        return CommandFailed("cannot read " + options.Get("patch-file"));
    const std::string version = options.Get("version"), from = options.Get("from-md5");
    if (!VerifyPatchStream(patch, signature, keys, version, from, reason))
        return CommandFailed("the patch's signature is refused: " + reason);
    // VerifyPatchStream answers only yes or no with a reason. This second call fills `checked`,
    // which names the key that matched, for the release record.
    CheckedSignature checked;
    if (!CheckPatchSignature(signature, keys, version, from, checked, reason))
        return CommandFailed("the patch's signature is refused: " + reason);
    keyId = KeyIdText(checked.signature.key.keyId);
    return 0;
}

bool ParseBounded(const std::string& text, int minimum, int maximum, int& out)
{
    // Nine digits at most, so the largest value, 999999999, fits an int. A sign is no digit, so
    // "-1" is refused here and not by the minimum.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = std::stoi(text);
    return out >= minimum && out <= maximum;
}

// "0.25" and the like, as per thousand.
bool ParseRatio(const std::string& text, int& permille)
{
    char* end = nullptr;
    const double ratio = std::strtod(text.c_str(), &end);
    // The whole text must be a number, so "0.25x" is refused. Written as !(ratio > 0.0), the test
    // also refuses NaN, for which each comparison is false.
    if (text.empty() || *end != '\0' || !(ratio > 0.0) || ratio > 1.0)
        return false;
    // Rounds to the nearest step: 0.25 gives 250.5, cut to 250. A share as small as 0.0001 gives
    // 0.6, cut to 0, and is refused by the return below.
    permille = static_cast<int>(ratio * 1000.0 + 0.5);
    return permille > 0;
}

// --percent, --halt-after and --halt-ratio onto a release; false with the
// usage error printed.
bool ApplyRolloutOptions(CommandLine& options, ReleaseRecord& release, int& refused)
{
    // An option that is not given leaves its field as it was. `refused` is written only on
    // failure, and a value out of range may by then be in the record, so the caller must drop the
    // record when this returns false.
    if (options.Has("percent") && !ParseBounded(options.Get("percent"), 0, 100, release.percent)) {
        refused = CommandUsageError("--percent wants 0 to 100");
        return false;
    }
    if (options.Has("halt-after") && !ParseBounded(options.Get("halt-after"), 1, 1000000, release.haltAfter)) {
        refused = CommandUsageError("--halt-after wants a number of installations");
        return false;
    }
    if (options.Has("halt-ratio") && !ParseRatio(options.Get("halt-ratio"), release.haltPermille)) {
        refused = CommandUsageError("--halt-ratio wants a share above 0, at most 1");
        return false;
    }
    return true;
}

bool IsOpen(const ReleaseRecord& release)
{
    // Told by exclusion, so live, paused and halted releases are all open: they block a second
    // publication of their version and can still be changed.
    return release.status != "replaced" && release.status != "withdrawn";
}

// What the maker asked for: the patch, its addresses, its signature.
int DescribeRelease(CommandLine& options, ReleaseRecord& release, std::string& signature)
{
    release.fromMd5 = options.Get("from-md5");
    release.patch.version = options.Get("version");
    // Digest and size come from the same bytes, so they cannot disagree. With --patch-file given,
    // --patch-md5 is not looked at; with the digest alone, no size is measured, and Preflight
    // needs one.
    if (options.Has("patch-file")) {
        bool read = false;
        const std::string bytes = FileBytes(options.Get("patch-file"), read);
        if (!read)
            return CommandFailed("cannot read " + options.Get("patch-file"));
        release.patch.md5 = Md5Hex(bytes);
        release.size = static_cast<std::int64_t>(bytes.size());
    } else {
        release.patch.md5 = options.Get("patch-md5");
    }
    if (!IsMd5Hex(release.fromMd5) || !IsMd5Hex(release.patch.md5))
        return CommandUsageError("digests are 32 lower-case hexadecimal digits (give --patch-md5 or --patch-file)");
    for (const std::string& url : options.All("url")) {
        // The reply joins the addresses with ",", so one address cannot hold one.
        if (url.empty() || url.find(',') != std::string::npos)
            return CommandUsageError("an address may not be empty or contain ','");
        // The comma goes before each address but the first: "a" and "b" become "a,b".
        release.patch.urls += (release.patch.urls.empty() ? "" : ",") + url;
    }
    if (release.patch.version.find(',') != std::string::npos)
        return CommandUsageError("the version may not contain ','");
    // There are three ways through: signed, with the key file to prove it; unsigned, by explicit
    // consent; or refused. `signedBy` is filled only in the first, and the printed lines take an
    // empty one to mean unsigned.
    if (options.Has("signature")) {
        bool read = false;
        signature = FileBytes(options.Get("signature"), read);
        if (!read)
            return CommandFailed("cannot read " + options.Get("signature"));
        if (const int refused = CheckSignature(options, signature, release.signedBy))
            return refused;
    } else if (options.Has("key-file")) {
        // Without this a forgotten --signature would go unnoticed when --allow-unsigned is also
        // given.
        return CommandUsageError("--key-file needs --signature");
    } else if (!options.Has("allow-unsigned")) {
        return CommandFailed("the patch has no signature: give --signature and --key-file, or --allow-unsigned "
                           "(installations that carry keys refuse it)");
    }
    return 0;
}

int Preflight(CommandLine& options, const ReleaseRecord& release, const std::string& signature)
{
    if (options.Has("no-preflight"))
        return 0;
    // Without a size there is no limit for the download and nothing to compare its length with.
    if (release.size < 0)
        return CommandUsageError("the check of the addresses needs --patch-file (or give --no-preflight)");
    const PreflightExpectation expected{release.patch.md5, release.size, signature};
    // Each address gets the full 30 seconds, so three slow ones can take about 90. The first that
    // fails refuses the release, and the rest are not tried.
    for (const std::string& url : options.All("url")) {
        std::string reason;
        if (!PreflightAddress(url, expected, kPreflightSeconds, reason))
            return CommandFailed("refused: " + reason + " (give --no-preflight for addresses this machine cannot reach)");
    }
    return 0;
}

int PublishRelease(CommandLine& options, const std::vector<std::string>& args)
{
    if (!options.Require({"db", "from-md5", "version", "url"}))
        return CommandUsageError(options.Error());
    ReleaseRecord release;
    std::string signature;
    int refused = DescribeRelease(options, release, signature);
    // The order matters: the preflight may download the patch from each address, so it runs only
    // after the options have passed. `refused` carries the code of whichever step failed, and
    // ApplyRolloutOptions sets it before returning false.
    if (refused != 0 || !ApplyRolloutOptions(options, release, refused) ||
        (refused = Preflight(options, release, signature)) != 0)
        return refused;
    release.publishedAt = static_cast<std::int64_t>(std::time(nullptr));
    release.command = "publish-patch";
    // Keeps the arguments as they were given, joined by spaces, for list-patches to show
    // who-knows-which options made this release.
    for (const std::string& word : args)
        release.command += " " + word;
    ServiceStore store;
    if (!OpenCommandStore(store, options.Get("db")))
        return 1;
    std::string existing;
    const bool replace = options.Has("replace");
    // The search for an earlier release and the adding of the new one happen in one callback, on
    // the same list. It returns false when nothing is to change and leaves the cause in
    // `existing`.
    const bool stored = store.ChangeReleases(release.fromMd5, [&](std::vector<ReleaseRecord>& releases) {
        for (ReleaseRecord& earlier : releases) {
            // Closed releases are passed over, so a version that was withdrawn can be published
            // again without --replace.
            if (!IsOpen(earlier) || earlier.patch.version != release.patch.version)
                continue;
            if (!replace) {
                existing = "release " + release.patch.version + " for " + release.fromMd5 + " exists (#" +
                           std::to_string(earlier.id) + "); give --replace to replace it";
                return false;
            }
            earlier.status = "replaced";
            // Set before push_back copies the record, so the stored release carries the link. Were
            // several earlier ones open, all would be closed and the last one's id kept.
            release.replaces = earlier.id;
        }
        releases.push_back(release);
        return true;
    });
    // The store's own failure comes first; `existing` is a refusal by the callback and has its own
    // message, not LastError.
    if (!stored)
        return CommandFailed(store.LastError());
    if (!existing.empty())
        return CommandFailed(existing);
    // The strings built inside the call live until printf returns, so their c_str() pointers hold;
    // kept in a variable past this statement they would dangle.
    std::printf("published %s for %s at %d %%, %s%s\n", release.patch.version.c_str(), release.fromMd5.c_str(),
                release.percent, release.signedBy.empty() ? "unsigned" : ("signed by key " + release.signedBy).c_str(),
                release.replaces ? (", replacing #" + std::to_string(release.replaces)).c_str() : "");
    return 0;
}

std::string TimeText(std::int64_t seconds)
{
    // Zero or less means no time was recorded. 86400 gives "1970-01-02T00:00:00Z", and such a text
    // with its terminator takes 21 of the 32 bytes.
    if (seconds <= 0)
        return "-";
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

int ListReleases(CommandLine& options)
{
    if (!options.Require({"db"}))
        return CommandUsageError(options.Error());
    ServiceStore store;
    std::vector<ReleaseRecord> releases;
    if (!OpenCommandStore(store, options.Get("db")))
        return 1;
    if (!store.ListReleases(releases))
        return CommandFailed(store.LastError());
    // No filter on the status: replaced and withdrawn releases are listed too, so the history
    // stays visible.
    for (const ReleaseRecord& release : releases) {
        std::printf("#%lld from %s version %s: %s at %d %%, patch %s, %s\n  addresses %s\n"
                    "  published %s by \"%s\"%s\n",
                    static_cast<long long>(release.id), release.fromMd5.c_str(), release.patch.version.c_str(),
                    release.status.c_str(), release.percent, release.patch.md5.c_str(),
                    release.signedBy.empty() ? "unsigned" : ("signed by key " + release.signedBy).c_str(),
                    release.patch.urls.c_str(), TimeText(release.publishedAt).c_str(), release.command.c_str(),
                    release.replaces ? (", replaced #" + std::to_string(release.replaces)).c_str() : "");
    }
    return 0;
}

// Changes the open release (from, version) with `change`; 1 when there is none.
int ChangeOneRelease(CommandLine& options, const std::function<void(ReleaseRecord&)>& change)
{
    if (!options.Require({"db", "from-md5", "version"}))
        return CommandUsageError(options.Error());
    ServiceStore store;
    if (!OpenCommandStore(store, options.Get("db")))
        return 1;
    bool found = false;
    // `found` does two jobs: it tells the store whether anything changed, and afterwards it tells
    // a missing release from a successful change.
    const bool stored = store.ChangeReleases(options.Get("from-md5"), [&](std::vector<ReleaseRecord>& releases) {
        for (ReleaseRecord& release : releases) {
            // Only open releases match, so a withdrawn or replaced one cannot be brought back by
            // --resume.
            if (IsOpen(release) && release.patch.version == options.Get("version")) {
                change(release);
                found = true;
            }
        }
        return found;
    });
    if (!stored)
        return CommandFailed(store.LastError());
    return found ? 0 : CommandFailed("no release " + options.Get("version") + " for " + options.Get("from-md5"));
}

int Rollout(CommandLine& options)
{
    // Each flag adds one, so the sum counts how many of the three were given.
    const int actions = options.Has("pause") + options.Has("resume") + options.Has("halt");
    if (actions > 1)
        return CommandUsageError("give one of --pause, --resume and --halt");
    // A scratch record: the values are checked here, before the store is opened, and copied later
    // only for the options given, so its defaults do not overwrite what is stored.
    ReleaseRecord asked;
    int refused = 0;
    if (!ApplyRolloutOptions(options, asked, refused))
        return refused;
    if (actions == 0 && !options.Has("percent") && !options.Has("halt-after") && !options.Has("halt-ratio"))
        return CommandUsageError("rollout wants --percent, --pause, --resume, --halt, --halt-after or --halt-ratio");
    return ChangeOneRelease(options, [&](ReleaseRecord& release) {
        if (options.Has("percent"))
            release.percent = asked.percent;
        if (options.Has("halt-after"))
            release.haltAfter = asked.haltAfter;
        if (options.Has("halt-ratio"))
            release.haltPermille = asked.haltPermille;
        // Without one of the three flags the status stays, so a new --percent does not wake a
        // paused or halted release. --resume makes either of them live.
        if (actions != 0)
            release.status = options.Has("pause") ? "paused" : options.Has("halt") ? "halted" : "live";
    });
}

int Unpublish(CommandLine& options)
{
    // The record is kept and only its status changes, which closes it for later commands and still
    // leaves it in the listing.
    return ChangeOneRelease(options, [](ReleaseRecord& release) { release.status = "withdrawn"; });
}

int RolloutStatus(CommandLine& options)
{
    if (!options.Require({"db", "from-md5", "version"}))
        return CommandUsageError(options.Error());
    ServiceStore store;
    std::vector<ReleaseRecord> releases;
    if (!OpenCommandStore(store, options.Get("db")) || !store.ListReleases(releases))
        return CommandFailed(store.LastError());
    // Points into `releases`, so that vector must stay alive and unchanged while the report is
    // printed.
    const ReleaseRecord* release = nullptr;
    for (const ReleaseRecord& candidate : releases) {
        // The status is not tested, so a withdrawn release can still be reported on. The last
        // match wins.
        if (candidate.fromMd5 == options.Get("from-md5") && candidate.patch.version == options.Get("version"))
            release = &candidate; // the newest of that version, replaced ones before it
    }
    if (!release)
        return CommandFailed("no release " + options.Get("version") + " for " + options.Get("from-md5"));
    OfferCounts offers;
    std::vector<std::pair<int, std::int64_t>> byCode;
    if (!store.ReadOffers(release->id, offers) || !store.CountReports(release->id, byCode))
        return CommandFailed(store.LastError());
    std::int64_t offered = 0, tried = 0, failed = 0;
    for (std::int64_t count : offers.perCohort)
        offered += count;
    // Code 0 is a success, any other a failure. With 90 reports of code 0 and 10 of code 5, tried
    // is 100, failed 10 and succeeded 100 - 10 = 90.
    for (const auto& entry : byCode) {
        tried += entry.second;
        failed += entry.first != 0 ? entry.second : 0;
    }
    // The share is held per thousand and printed as percent with one decimal without floating
    // point: 255 gives 255 / 10 = 25 and 255 % 10 = 5, "25.5".
    std::printf("release %s for %s: %s at %d %% (halts after %d reports with %d.%d %% failed)\n",
                release->patch.version.c_str(), release->fromMd5.c_str(), release->status.c_str(), release->percent,
                release->haltAfter, release->haltPermille / 10, release->haltPermille % 10);
    std::printf("offered %lld\ntried %lld\nsucceeded %lld\nfailed %lld\n", static_cast<long long>(offered),
                static_cast<long long>(tried), static_cast<long long>(tried - failed), static_cast<long long>(failed));
    for (const auto& entry : byCode) {
        // Printed as unsigned so that a negative code shows its bits: -1 becomes 0xffffffff.
        if (entry.first != 0)
            std::printf("  code 0x%x: %lld\n", static_cast<unsigned>(entry.first), static_cast<long long>(entry.second));
    }
    return 0;
}

} // namespace

int RunReleaseCommand(const std::string& command, const std::vector<std::string>& args)
{
    CommandLine options;
    // Shared by the two commands that only name a release and take nothing more.
    const std::set<std::string> target{"db", "from-md5", "version"};
    if (command == "publish-patch") {
        // The first set holds the options read with a value, the second the bare flags. An option
        // the code asks for must be listed here for its command as well.
        const bool ok = options.Parse(args, {"db", "from-md5", "patch-md5", "patch-file", "version", "url", "signature",
                                             "key-file", "percent", "halt-after", "halt-ratio"},
                                      {"replace", "allow-unsigned", "no-preflight"});
        return ok ? PublishRelease(options, args) : CommandUsageError(options.Error());
    }
    if (command == "list-patches")
        return options.Parse(args, {"db"}) ? ListReleases(options) : CommandUsageError(options.Error());
    if (command == "unpublish-patch")
        return options.Parse(args, target) ? Unpublish(options) : CommandUsageError(options.Error());
    if (command == "rollout") {
        const bool ok = options.Parse(args, {"db", "from-md5", "version", "percent", "halt-after", "halt-ratio"},
                                      {"pause", "resume", "halt"});
        return ok ? Rollout(options) : CommandUsageError(options.Error());
    }
    if (command == "rollout-status")
        return options.Parse(args, target) ? RolloutStatus(options) : CommandUsageError(options.Error());
    // Reached only when the name matches none of the commands above, so it differs from a command
    // that ran and failed.
    return kNotAReleaseCommand;
}
