#pragma once
// Taking over local user data: the folder of another user name the player
// types ("別ユーザーデータの移動") or the unknown user's folder "Anonymous"
// ("不明ユーザデータの復旧", also offered by the main window after a sign-in)
// replaces the signed-in user's folder. An existing folder of the signed-in
// user is copied to a backup first, and it is only deleted once the other
// folder has taken its place: a failed rename puts it back.
//
// Everything runs on the GUI thread and talks to the player through message
// boxes without a parent window.

#include <wx/datetime.h>
#include <wx/string.h>

#include "common/folders.h"

#include "launcher/savedata/layout/dialoglocalmovesavedata.h"


// The folder "Anonymous" in the application folder, where data lands while
// no user is known (no trailing separator).
wxString UnknownUserDirectory();

// The move backup of a user's folder: application folder + name + "_backup_"
// + local time "%Y%m%d%H%M%S", with a trailing separator. False when the name
// cannot form one folder name there: empty, only dots, separators, control
// characters, characters Windows refuses in names, or too long.
bool MakeMoveBackupPath(const wxString& appDir, const wxString& userName, const wxDateTime& when, wxString& out);

enum class ReplaceOutcome {
    Replaced,       // source is now the current folder, the old one is gone
    NothingChanged, // the rename failed; both folders are as they were
    LeftAside,      // the rename failed and the old current folder could not
                    // be put back: it lies at the aside path
};

// Renames source onto current (paths without trailing separator). An
// existing current folder is renamed aside first and deleted only after the
// source took its place, all under a journal (launcher/savedata/
// savejournal.h) that the next start finishes or rolls back.
ReplaceOutcome ReplaceUserFolder(const wxString& source, const wxString& current, const FolderRename& rename,
                                 wxString& asidePath);

// From the adoption question on: asks, backs up an existing current folder
// into "anonymous_backup", then replaces the current folder by the unknown
// user's. True when the unknown user's folder became the current folder.
bool AdoptUnknownUserData(const FolderRename& rename = RenameFolder);

// The move's input dialog: "決定" ends it with OK, "キャンセル" with Cancel.
class dialogLocalMoveSaveDataEx : public dialogLocalMoveSaveData {
public:
    explicit dialogLocalMoveSaveDataEx(wxWindow* parent);
    wxString GetUserNameText() const;

protected:
    void OnPushOK(wxCommandEvent& event) override;
    void OnPushCancel(wxCommandEvent& event) override;
};
