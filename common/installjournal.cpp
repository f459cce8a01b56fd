/*
 * Carries out, resumes and undoes a journalled change of an installation's files. ApplyInstall
 * checks the plan, writes the journal and runs TakeAll, falling back to UndoAll; RecoverInstall
 * reads the journal back and runs the same two. How far a single file got is not recorded:
 * TakeChange and UndoChange read it from which of the staged, previous and target paths exist, so
 * both can be repeated. The journal's later records tell only about the version and the commit. It
 * must outlive the moves, so removing it is the last act of an undo or a discard.
 */
#include "common/installjournal.h"

#include <wx/file.h>
#include <wx/log.h>

#include "common/installverify.h"
#include "platform/filereplace.h"

namespace fs = std::filesystem;

const char* const kInstallJournalFileName = "install.journal";

namespace {

constexpr const char* kJournalHeader = "veltra-install-journal 1";
constexpr std::size_t kMaxJournalBytes = 64u << 20;

// What a journal says: the plan, and how far the change got.
struct JournalState {
    InstallPlan plan;
    bool versionRecorded = false; // "Version" may have been written
    bool committed = false;       // the change is complete
};

// The closing "end" line proves the plan whole to ParseJournal; "version" and "commit" records are
// appended after it.
std::string PlanText(const InstallPlan& plan)
{
    std::string text = std::string(kJournalHeader) + "\nversion " + plan.version + "\nfrom " +
                       plan.previousVersion + "\n";
    for (const InstallChange& change : plan.changes) {
        if (change.kind == InstallChange::Kind::Put)
            text += "put " + DigestHex(change.digest) + " " + change.path + "\n";
        else
            text += "remove " + change.path + "\n";
    }
    return text + "end\n";
}

// A put line holds its digest at 4 to 67, a space at 68 and the path from 69, so it needs at least
// 70 characters. The path must pass the test ApplyInstall makes, because recovery moves files by
// it.
bool ParseChange(const std::string& line, InstallChange& change)
{
    if (line.rfind("remove ", 0) == 0) {
        change.kind = InstallChange::Kind::Remove;
        change.path = line.substr(7);
    } else if (line.rfind("put ", 0) == 0 && line.size() > 4 + 64 + 1 && line[4 + 64] == ' ') {
        change.kind = InstallChange::Kind::Put;
        if (!DigestFromHex(line.substr(4, 64), change.digest))
            return false;
        change.path = line.substr(4 + 64 + 1);
    } else {
        return false;
    }
    return IsSafeInstallPath(change.path) && !IsPlayerOwnedPath(change.path);
}

// The text "version", a newline and "com" gives one line, so a half-written commit does not count.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break; // a record cut by a kill counts as not written
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// False for a journal whose plan is not whole: the plan is written with one
// rename, so that only happens to a damaged or foreign file.
bool ParseJournal(const std::string& text, JournalState& state)
{
    const std::vector<std::string> lines = Lines(text);
    if (lines.size() < 4 || lines[0] != kJournalHeader || lines[1].rfind("version ", 0) != 0 ||
        lines[2].rfind("from ", 0) != 0)
        return false;
    state.plan.version = lines[1].substr(8);
    state.plan.previousVersion = lines[2].substr(5);
    std::size_t at = 3;
    for (; at < lines.size() && lines[at] != "end"; ++at) {
        InstallChange change;
        if (!ParseChange(lines[at], change))
            return false;
        state.plan.changes.push_back(std::move(change));
    }
    if (at == lines.size())
        return false;
    // Records may repeat, since a recovery appends "version" again; other lines are passed over.
    for (++at; at < lines.size(); ++at) {
        state.versionRecorded = state.versionRecorded || lines[at] == "version";
        state.committed = state.committed || lines[at] == "commit";
    }
    return true;
}

// The toolkit's and the platform layer's form of a path, whatever the locale.
wxString TextOfPath(const fs::path& path)
{
#ifdef _WIN32
    return wxString(path.wstring());
#else
    return wxString::FromUTF8(path.u8string());
#endif
}

bool ReadJournalFile(const fs::path& path, JournalState& state)
{
    wxLogNull quiet;
    wxFile file;
    if (!file.Open(TextOfPath(path)))
        return false;
    const wxFileOffset length = file.Length();
    if (length <= 0 || static_cast<std::uint64_t>(length) > kMaxJournalBytes)
        return false;
    std::string text(static_cast<std::size_t>(length), '\0');
    return file.Read(text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ParseJournal(text, state);
}

// One record more, on the disk before the step it announces is taken.
bool Record(const InstallFolders& folders, const std::string& record)
{
    wxLogNull quiet;
    wxFile file(TextOfPath(folders.Journal()), wxFile::write_append);
    const std::string line = record + "\n";
    return file.IsOpened() && file.Write(line.data(), line.size()) == line.size() && file.Flush();
}

bool Exists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// A rename moves the file whole or not at all, but cannot cross file systems, so the work folder
// and the installation must share one. It may replace an existing file on some platforms, so
// callers first check that the destination is free.
bool MoveFile(const fs::path& from, const fs::path& to, std::string& reason)
{
    std::error_code error;
    fs::create_directories(to.parent_path(), error);
    if (!error)
        fs::rename(from, to, error);
    if (error)
        reason = "cannot move " + from.u8string() + " to " + to.u8string() + ": " + error.message();
    return !error;
}

bool StagedFileVerifies(const InstallFolders& folders, const InstallChange& change)
{
    FileDigest digest;
    std::uint64_t size = 0;
    return DigestInstalledFile(InstallPathOf(folders.Staging(), change.path), digest, size) &&
           digest == change.digest;
}

// Change one forward from wherever it stands: the old file aside, the staged
// one in place. Taking it again after it was taken changes nothing.
bool TakeChange(const InstallFolders& folders, const InstallChange& change, std::size_t index,
                const InstallStepHook& hook, bool& stopped, std::string& reason)
{
    const fs::path target = InstallPathOf(folders.install, change.path);
    const fs::path aside = InstallPathOf(folders.Previous(), change.path);
    const fs::path staged = InstallPathOf(folders.Staging(), change.path);
    // A Put whose staged file is gone has already been taken: its target is the new file and must
    // not go aside.
    const bool pending = change.kind == InstallChange::Kind::Remove || Exists(staged);
    // With aside occupied the old file has been saved already; a second move could overwrite it.
    if (pending && Exists(target) && !Exists(aside)) {
        // The assignment yields true, so this returns false with stopped set, which lets TakeAll
        // tell a stop from a failure.
        if (hook && !hook(InstallStep::OldAside, index))
            return !(stopped = true);
        if (!MoveFile(target, aside, reason))
            return false;
    }
    if (change.kind == InstallChange::Kind::Remove || !Exists(staged))
        return true;
    // The old file has left by now, so whatever is here belongs to no step of the plan and is not
    // overwritten.
    if (Exists(target)) {
        reason = "something new stands where " + change.path + " goes";
        return false;
    }
    if (hook && !hook(InstallStep::NewInPlace, index))
        return !(stopped = true);
    return MoveFile(staged, target, reason);
}

// Change one back: the new file to staging/, the old one from previous/.
bool UndoChange(const InstallFolders& folders, const InstallChange& change, std::string& reason)
{
    const fs::path target = InstallPathOf(folders.install, change.path);
    const fs::path aside = InstallPathOf(folders.Previous(), change.path);
    const fs::path staged = InstallPathOf(folders.Staging(), change.path);
    // For a Put, a missing staged file and an occupied target mean the new file went in; it goes
    // back first to free the target for the old one.
    if (change.kind == InstallChange::Kind::Put && !Exists(staged) && Exists(target) &&
        !MoveFile(target, staged, reason))
        return false;
    // An added file has nothing aside, so its target just stays empty. For a change never taken,
    // neither move happens.
    if (Exists(aside) && !Exists(target) && !MoveFile(aside, target, reason))
        return false;
    return true;
}

bool UndoAll(const InstallFolders& folders, const JournalState& state, const VersionWriter& writeVersion,
             std::string& reason)
{
    for (std::size_t index = state.plan.changes.size(); index-- > 0;) {
        if (!UndoChange(folders, state.plan.changes[index], reason))
            return false;
    }
    if (state.versionRecorded && !state.plan.previousVersion.empty() && !writeVersion(state.plan.previousVersion)) {
        reason = "cannot write the version back";
        return false;
    }
    std::error_code error;
    // Last, so that a failure above leaves the journal and the undo can be tried again.
    fs::remove(folders.Journal(), error);
    return !error;
}

enum class Forward { Done, Stopped, Failed };

// Takes the files in plan order, then the version, then the commit record. From a journal cut
// short after change 1 of 3, it passes over change 1 and takes the other two.
Forward TakeAll(const InstallFolders& folders, JournalState& state, const VersionWriter& writeVersion,
                const InstallStepHook& hook, std::string& reason)
{
    bool stopped = false;
    for (std::size_t index = 0; index < state.plan.changes.size(); ++index) {
        if (!TakeChange(folders, state.plan.changes[index], index, hook, stopped, reason))
            return stopped ? Forward::Stopped : Forward::Failed;
    }
    if (hook && !hook(InstallStep::VersionWritten, 0))
        return Forward::Stopped;
    // Recorded before the write: a kill between the two makes an undo write the old version once
    // more, which does no harm, whereas the other order could leave the new one standing.
    if (!Record(folders, "version")) {
        reason = "cannot write the install journal";
        return Forward::Failed;
    }
    state.versionRecorded = true;
    if (!writeVersion(state.plan.version)) {
        reason = "cannot write the new version";
        return Forward::Failed;
    }
    if (hook && !hook(InstallStep::Committed, 0))
        return Forward::Stopped;
    // From this record on recovery moves nothing more.
    if (!Record(folders, "commit")) {
        reason = "cannot write the install journal";
        return Forward::Failed;
    }
    return Forward::Done;
}

} // namespace

InstallOutcome ApplyInstall(const InstallFolders& folders, const InstallPlan& plan, const VersionWriter& writeVersion,
                            std::string& reason, const InstallStepHook& hook)
{
    // The whole plan is checked before anything is written, so RolledBack here means nothing was
    // touched.
    for (const InstallChange& change : plan.changes) {
        if (!IsSafeInstallPath(change.path) || IsPlayerOwnedPath(change.path)) {
            reason = "a change names a path outside what a release may hold: " + change.path;
            return InstallOutcome::RolledBack;
        }
        if (change.kind == InstallChange::Kind::Put && !StagedFileVerifies(folders, change)) {
            reason = "the staged " + change.path + " is not the file the release names";
            return InstallOutcome::RolledBack;
        }
    }
    std::error_code removeError;
    if (Exists(folders.Journal())) {
        reason = "an earlier change is unfinished and must be recovered first";
        return InstallOutcome::Stuck;
    }
    // A stale file in previous/ would make TakeChange skip saving the old file and an undo restore
    // the wrong one.
    fs::remove_all(folders.Previous(), removeError); // what a finished change left
    std::string error;
    if (removeError || !platform::ReplaceFileContent(TextOfPath(folders.Journal()).ToStdWstring(), PlanText(plan), platform::FileAccess::OwnerOnly,
                                      error)) {
        reason = "cannot write the install journal: " + (removeError ? removeError.message() : error);
        return InstallOutcome::RolledBack;
    }
    if (hook && !hook(InstallStep::JournalWritten, 0))
        return InstallOutcome::Stopped;
    JournalState state;
    state.plan = plan;
    const Forward forward = TakeAll(folders, state, writeVersion, hook, reason);
    if (forward == Forward::Done)
        return InstallOutcome::Applied;
    if (forward == Forward::Stopped)
        return InstallOutcome::Stopped;
    std::string undoReason;
    if (!UndoAll(folders, state, writeVersion, undoReason)) {
        reason += "; and undoing it failed: " + undoReason;
        return InstallOutcome::Stuck;
    }
    return InstallOutcome::RolledBack;
}

InstallRecovery RecoverInstall(const InstallFolders& folders, const VersionWriter& writeVersion, std::string& reason)
{
    if (!Exists(folders.Journal()))
        return InstallRecovery::NothingToDo;
    JournalState state;
    if (!ReadJournalFile(folders.Journal(), state)) {
        reason = "the install journal cannot be read";
        return InstallRecovery::Failed;
    }
    // The files and the version are done; the journal is left for DiscardFinishedInstall.
    if (state.committed)
        return InstallRecovery::RolledForward;
    bool stagedVerify = true;
    for (const InstallChange& change : state.plan.changes) {
        // A Put without a staged file has been moved in already. With three puts cut off after the
        // first, only the second and third are digested.
        const bool staged = change.kind == InstallChange::Kind::Put &&
                            Exists(InstallPathOf(folders.Staging(), change.path));
        stagedVerify = stagedVerify && (!staged || StagedFileVerifies(folders, change));
    }
    // The empty hook rules out Stopped, so anything but Done is a failure and leads to the undo;
    // reason then keeps why going forward failed, even when the undo succeeds.
    if (stagedVerify && TakeAll(folders, state, writeVersion, {}, reason) == Forward::Done)
        return InstallRecovery::RolledForward;
    std::string undoReason;
    if (!UndoAll(folders, state, writeVersion, undoReason)) {
        reason += (reason.empty() ? "" : "; ") + undoReason;
        return InstallRecovery::Failed;
    }
    return InstallRecovery::RolledBack;
}

bool DiscardFinishedInstall(const InstallFolders& folders)
{
    std::error_code error;
    // The journal goes last: until then it still says commit, so a discard cut short can simply be
    // repeated. Folders already gone are no error.
    fs::remove_all(folders.Previous(), error);
    if (!error)
        fs::remove_all(folders.Staging(), error);
    if (!error)
        fs::remove(folders.Journal(), error);
    return !error;
}

std::vector<fs::path> UnfinishedInstalls(const fs::path& updatesFolder)
{
    std::vector<fs::path> unfinished;
    std::error_code error;
    for (fs::directory_iterator it(updatesFolder, error), end; !error && it != end; it.increment(error)) {
        const InstallFolders folders{fs::path(), it->path()};
        JournalState state;
        if (!Exists(folders.Journal()))
            continue;
        // An unreadable journal counts as unfinished.
        if (!ReadJournalFile(folders.Journal(), state) || !state.committed)
            unfinished.push_back(it->path());
    }
    return unfinished;
}
