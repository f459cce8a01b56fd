#pragma once
// Dated backups of the save data a download (or the return of a backup)
// replaced: one folder per replacement, named by the local time
// "%Y%m%d-%H%M%S", holding the old save folder ("save") and its numbers
// ("numbers.txt"). They live in the user's local state folder, below the
// user's digest, so a move of the user's folder never takes them along. The
// last five are kept; the oldest go first.
//
// A backup counts only once its "save" folder is in place: it is renamed
// there whole (or copied under another name and renamed when complete).

#include <cstddef>
#include <vector>

#include <wx/datetime.h>
#include <wx/string.h>

constexpr std::size_t kKeptSaveBackups = 5;

// The signed-in user's backup folder ("savebackups" in the local folder);
// false when no user is signed in.
bool GetSaveBackupsDirectory(wxString& out);

// A folder for a new backup taken at when, that does not exist yet.
wxString NewSaveBackupPath(const wxString& backupsDir, const wxDateTime& when);

struct SaveBackup {
    wxString path;  // the backup's folder
    wxDateTime when; // local time it was taken
};

// The complete backups, newest first.
std::vector<SaveBackup> ListSaveBackups(const wxString& backupsDir);

// Removes the oldest backups (and any left incomplete) until keep remain.
void PruneSaveBackups(const wxString& backupsDir, std::size_t keep = kKeptSaveBackups);

// Puts a backup's save folder and numbers back in place of saveFolder, the
// way a download's restore does (staged copy, journaled swap, then the
// numbers); the data it replaces becomes a backup itself at newBackup. The
// backup itself stays. False with the last-error record.
bool RestoreSaveBackup(const SaveBackup& backup, const wxString& saveFolder, const wxString& newBackup);
