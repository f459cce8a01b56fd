/*
 * Names, lists, prunes and restores dated backup folders of the save data. The folder names are
 * the only index: they sort by time, and listing and pruning both rely on that order. A restore
 * goes through StagedRestore, which moves the data it replaces into the new backup path during its
 * commit.
 */
#include "gamedata/savebackups.h"

#include <algorithm>

#include <wx/dir.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "common/errorcodes.h"
#include "common/folders.h"
#include "common/lasterror.h"
#include "gamedata/savedata.h"

namespace {

const wxString kStampFormat = wxS("%Y%m%d-%H%M%S");

// A missing or unreadable file gives an empty text, which StageFolder accepts as "write no
// numbers".
wxString ReadNumbersFile(const wxString& backup)
{
    wxLogNull quiet;
    wxFFile file(JoinPath(backup, wxS("numbers.txt")), wxS("rb"));
    wxString text;
    if (file.IsOpened())
        file.ReadAll(&text, wxConvUTF8);
    return text;
}

// Every backup folder, complete or not, oldest first (the names sort by time).
wxArrayString BackupFolders(const wxString& backupsDir)
{
    wxArrayString names;
    wxDir dir(backupsDir);
    if (!dir.IsOpened())
        return names;
    wxString name;
    for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_DIRS); more; more = dir.GetNext(&name))
        names.Add(name);
    names.Sort();
    return names;
}

bool ParseStamp(const wxString& name, wxDateTime& when)
{
    // "-2" and further suffixes of backups taken in the same second.
    const wxString stamp = name.Left(15);
    // The whole stamp must be consumed: "20240131-120000-2" is cut to "20240131-120000" and
    // accepted, while a name with other text within its first 15 characters is refused.
    wxString::const_iterator end;
    return when.ParseFormat(stamp, kStampFormat, &end) && end == stamp.end();
}

} // namespace

bool GetSaveBackupsDirectory(wxString& out)
{
    wxString local;
    if (!GetSignedInUserLocalDirectory(local))
        return false;
    out = JoinPath(local, wxS("savebackups"));
    return true;
}

wxString NewSaveBackupPath(const wxString& backupsDir, const wxDateTime& when)
{
    const wxString base = JoinPath(backupsDir, when.Format(kStampFormat));
    wxString candidate = base;
    // The first clash gets "-2", the next "-3"; nothing is created here, so the path is free only
    // at the time of the check.
    for (int n = 2; wxFileName::Exists(candidate); ++n)
        candidate = wxString::Format(wxS("%s-%d"), base, n);
    return candidate;
}

std::vector<SaveBackup> ListSaveBackups(const wxString& backupsDir)
{
    std::vector<SaveBackup> backups;
    for (const wxString& name : BackupFolders(backupsDir)) {
        SaveBackup backup;
        backup.path = JoinPath(backupsDir, name);
        if (ParseStamp(name, backup.when) && wxDirExists(JoinPath(backup.path, wxS("save"))))
            backups.push_back(backup);
    }
    std::reverse(backups.begin(), backups.end());
    return backups;
}

void PruneSaveBackups(const wxString& backupsDir, std::size_t keep)
{
    const std::vector<SaveBackup> complete = ListSaveBackups(backupsDir); // newest first
    // With keep 5 and seven complete backups, indexes 5 and 6 go, the two oldest.
    for (std::size_t n = keep; n < complete.size(); ++n)
        RemoveFolderTree(complete[n].path);
    // Without a complete backup there is no time to compare with, so incomplete folders stay.
    if (complete.empty())
        return;
    // Left incomplete by a restore that was rolled back; a newer one may
    // belong to a restore under way.
    for (const wxString& name : BackupFolders(backupsDir)) {
        const wxString path = JoinPath(backupsDir, name);
        // Both paths share the same parent, so comparing them compares their stamps.
        if (path < complete.front().path && !wxDirExists(JoinPath(path, wxS("save"))))
            RemoveFolderTree(path);
    }
}

bool RestoreSaveBackup(const SaveBackup& backup, const wxString& saveFolder, const wxString& newBackup)
{
    RestoreOptions options;
    options.backup = newBackup;
    StagedRestore restore(saveFolder, options);
    // Stages a copy, so the backup itself stays in place.
    if (!restore.StageFolder(JoinPath(backup.path, wxS("save")), ReadNumbersFile(backup.path)))
        return false;
    return restore.Commit() == StagedRestore::Result::Committed;
}
