#pragma once
// Changing an installation's files so that it is always one version whole:
// every new file is staged and verified first, then a journal of the whole
// change is written, then each file is moved in its turn, the old one first
// moved aside. Each step is recorded in the journal before it is taken, so
// that after a kill at any moment RecoverInstall finds every file either at
// its old place, aside or in place, and finishes the change (when every
// staged file still verifies) or undoes it.
//
//   <work>/staging/<path>   the new files, verified before the journal
//   <work>/previous/<path>  the replaced and removed files while the change runs
//   <work>/install.journal  the change and the steps taken
//
// Only the updater, which has the rights to change the installation, applies
// or recovers a journal; the launcher only asks whether one is unfinished.
// Free of the GUI toolkit's windows: the updater and veltractl use it.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/manifest.h"

extern const char* const kInstallJournalFileName; // "install.journal"

struct InstallFolders {
    std::filesystem::path install; // the installation folder
    std::filesystem::path work;    // the updater's own folder of this change, below "updates"

    std::filesystem::path Staging() const { return work / "staging"; }
    std::filesystem::path Previous() const { return work / "previous"; }
    std::filesystem::path Journal() const { return work / kInstallJournalFileName; }
};

struct InstallChange {
    enum class Kind { Put, Remove };
    Kind kind = Kind::Put; // Put: add the staged file, or replace the old one by it
    std::string path;      // a manifest path (IsSafeInstallPath)
    FileDigest digest{};   // Put: the staged file's digest
};

struct InstallPlan {
    std::string version;         // what "Version" says once the change is complete
    std::string previousVersion; // what it says before, written back by an undo that comes too late
    std::vector<InstallChange> changes;
};

// The points where a change can be cut short; a test's hook stops there as
// if the process had been killed, before the step is taken.
enum class InstallStep {
    JournalWritten, // the plan is on the disk, nothing moved yet
    OldAside,       // change n: its old file is about to go to previous/
    NewInPlace,     // change n: its staged file is about to move in
    VersionWritten, // "Version" is about to be written
    Committed,      // the journal is about to say the change is complete
};
// False: stop before the step, leaving everything as a kill would.
using InstallStepHook = std::function<bool(InstallStep step, std::size_t change)>;
// Writes "Version"; false when it cannot.
using VersionWriter = std::function<bool(const std::string& version)>;

enum class InstallOutcome {
    Applied,    // the new version is in place and "Version" says so
    Stopped,    // the hook stopped it (tests): the journal is left for recovery
    RolledBack, // a step failed and the old version is back whole
    Stuck,      // a step failed and so did the undo: the journal stays for the next start
};

// Applies plan to folders.install. Every staged file is verified against its
// digest before the journal is written (a mismatch changes nothing: RolledBack).
InstallOutcome ApplyInstall(const InstallFolders& folders, const InstallPlan& plan, const VersionWriter& writeVersion,
                            std::string& reason, const InstallStepHook& hook = {});

enum class InstallRecovery {
    NothingToDo,   // no journal
    RolledForward, // the interrupted change is complete, "Version" written
    RolledBack,    // the old version is back whole
    Failed,        // it could not be finished nor undone: the journal stays
};

// Finishes an interrupted change when every staged file it still needs
// verifies, else undoes it.
InstallRecovery RecoverInstall(const InstallFolders& folders, const VersionWriter& writeVersion,
                               std::string& reason);

// Removes previous/, staging/ and the journal of a change that is complete
// (the updater does this once the installation verifies against the new
// version's manifest). False when something stays.
bool DiscardFinishedInstall(const InstallFolders& folders);

// The work folders below updatesFolder whose journal's change is not complete
// (the launcher starts the updater instead of signing in when there is one).
std::vector<std::filesystem::path> UnfinishedInstalls(const std::filesystem::path& updatesFolder);
