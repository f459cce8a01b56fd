#pragma once
// The journal of a folder replacement: a small file beside the folder being
// replaced ("<folder>.journal") that is written before the first rename and
// removed after the last step. When the process ends in between, the next
// start (and "veltractl save recover DIR") reads it and finishes the
// replacement or rolls it back, so the folder - and for a restore the save
// numbers with it - is always the old or the new data, whole.
//
// Two operations use it:
//   restore: a staged save folder replaces the save folder, then the
//            package's numbers are written, then the old folder is kept as a
//            backup (or deleted).
//   move:    another user's folder replaces the signed-in user's folder,
//            then the old one (already copied to a backup) is deleted.
//
// Whether the swap happened is read from the disk: the incoming folder is
// only ever removed by its rename into the target, so while it exists the
// swap did not happen (roll back); once it is gone it did (roll forward).

#include <functional>

#include <wx/string.h>

#include "common/folders.h"

struct FolderJournal {
    wxString operation;  // "restore" or "move"
    wxString target;     // the folder being replaced (no trailing separator)
    wxString incoming;   // the staged folder (restore) or the source (move)
    wxString aside;      // where the old target lies during the swap (empty:
                         // a restore that keeps the folder, numbers only)
    wxString numbers;    // restore: the package's save numbers
    wxString oldNumbers; // restore: the numbers before, empty when unknown
    wxString backup;     // restore: the backup folder the old target goes
                         // to; empty: it is deleted
};

// "<target>.journal".
wxString JournalPathOf(const wxString& target);
// Writes the journal whole (a temporary file flushed to the disk, then
// renamed over any older one); false when it cannot.
bool WriteJournal(const FolderJournal& journal);
// False when there is no journal for target or it cannot be read.
bool ReadJournal(const wxString& target, FolderJournal& journal);
bool RemoveJournal(const wxString& target);

enum class RecoveryOutcome {
    NothingToDo,   // no journal, nothing left over
    RolledBack,    // the old data is back in place
    RolledForward, // the new data is complete
    Failed,        // a step failed; the journal stays for the next try
};

// Finishes or rolls back an interrupted replacement of target (a save
// folder or a user folder, with or without a trailing separator). Without a
// journal it still puts back a save folder an older program version left
// only at "<target>.previous", and removes staged folders nobody will use.
RecoveryOutcome RecoverFolder(const wxString& target);

// RecoverFolder for the signed-in user's folder (an interrupted move), then
// for its save folder (an interrupted restore).
void RecoverSignedInUserData();

// Rolls forward once the swap happened: writes the numbers of a restore,
// keeps or deletes the old folder, removes the journal. Used by the restore
// itself and by the recovery.
bool FinishSwap(const FolderJournal& journal);

// The old folder of a finished restore into journal.backup (a rename,
// falling back to a full copy); false when it could be neither and it stays
// at its aside place.
bool KeepAsBackup(const wxString& aside, const wxString& backup);

// The steps of a journaled move, for tests that end the process there.
enum class MoveStep { JournalWritten, TargetAside, Swapped, Finished };

// Puts source in the place of target under a journal: an existing target is
// renamed aside (its path in aside), source renamed into its place, then the
// old target deleted. Replaced or NothingChanged, or LeftAside when the old
// target could not be put back after a failed rename (the next start's
// recovery tries again).
SwapOutcome MoveFolderJournaled(const wxString& source, const wxString& target, const FolderRename& rename,
                                wxString& aside, const std::function<void(MoveStep)>& atStep = {});
