/*
 * Replaces the signed-in user's save folder by another local folder, after questions to the player
 * and a backup. Both buttons end in ReplaceUserFolder: the move by typed name gets there through
 * MoveOtherUsersData, the recovery of the unknown user's data through AdoptUnknownUserData. Up to
 * that call folders are only looked up or copied, so a refusal or a failed backup leaves the
 * originals in place. The rename function is passed in from outside, and its outcome decides which
 * message the player sees.
 */
#include "launcher/savedata/localmove.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include "common/folders.h"
#include "common/valuestore.h"
#include "launcher/savedata/savedatamanager.h"
#include "gamedata/savejournal.h"

namespace {

// File systems on both platforms take at most 255 units in one name.
constexpr size_t kMaxNameLength = 255;

// Ends both questions of the move by name; the text before it closes with a blank line that sets
// this warning apart.
const wxString kQuestionFooter = wxS("※この処理を行った場合現在のユーザーの\n　セーブデータは上書きされてしまいます。");

wxString WithSeparator(const wxString& folder)
{
    return folder + wxFILE_SEP_PATH;
}

// Any answer other than Yes counts as a refusal.
bool IsYes(const wxString& message, const wxString& caption)
{
    return wxMessageBox(message, caption, wxYES_NO | wxICON_WARNING, nullptr) == wxYES;
}

void Warn(const wxString& message, const wxString& caption)
{
    wxMessageBox(message, caption, wxOK | wxICON_WARNING, nullptr);
}

void Succeeded(const wxString& message, const wxString& caption)
{
    wxMessageBox(message, caption, wxOK | wxICON_INFORMATION, nullptr);
}

void Failed(const wxString& message, const wxString& caption)
{
    wxMessageBox(message, caption, wxOK | wxICON_ERROR, nullptr);
}

void BackupFailed()
{
    Failed(wxS("何らかの理由でバックアップを作ることができませんでした。"), wxS("バックアップが作成できませんでした"));
}

// What the player needs to know about the signed-in user's own data after a
// failed replacement.
wxString CurrentDataNote(ReplaceOutcome outcome, const wxString& asidePath)
{
    // Only LeftAside comes with a path. The other failure, NothingChanged, means the folder kept
    // its place.
    if (outcome == ReplaceOutcome::LeftAside)
        return wxString::Format(wxS("\n\n現在のユーザーのデータは次のフォルダに残っています：\n%s"), asidePath);
    return wxS("\n\n現在のユーザーのデータは変更されていません。");
}

// The last part of a path. The path must not end in a separator, or wxFileName takes all of it as
// folders and the name comes out empty.
wxString FolderName(const wxString& folder)
{
    return wxFileName(folder).GetFullName();
}

} // namespace

wxString UnknownUserDirectory()
{
    return JoinPath(GetApplicationDirectory(), wxS("Anonymous"));
}

bool MakeMoveBackupPath(const wxString& appDir, const wxString& userName, const wxDateTime& when, wxString& out)
{
    // The search finds nothing when every character is a dot, which covers "." and ".." as well as
    // longer runs.
    if (userName.empty() || userName.find_first_not_of(wxS('.')) == wxString::npos)
        return false;
    for (const wxUniChar c : userName) {
        if (c < 0x20 || c == 0x7f || wxString(wxS("\\/:*?\"<>|")).Find(c) != wxNOT_FOUND)
            return false;
    }
    const wxString name = userName + wxS("_backup_") + when.Format(wxS("%Y%m%d%H%M%S"));
    // The suffix adds 8 + 14 = 22 characters, so an ASCII name of 233 characters just fits. The
    // UTF-8 length is checked as well because it can be far larger: 100 kana make 122 characters
    // with the suffix, but 322 bytes, and are refused.
    if (name.length() > kMaxNameLength || name.utf8_str().length() > kMaxNameLength)
        return false;
    // Written only on success, so a refused name leaves the caller's path as it was.
    out = WithSeparator(WithSeparator(appDir) + name);
    return true;
}

// Without a current folder one plain rename is enough, and its failure has nothing to put back.
// Otherwise the journaled swap does the work and its three outcomes are mapped one to one. The
// aside path is cleared first and filled only for LeftAside.
ReplaceOutcome ReplaceUserFolder(const wxString& source, const wxString& current, const FolderRename& rename,
                                 wxString& asidePath)
{
    // The outcome reaches the player as one message box of ours, not as the
    // toolkit's own error records.
    wxLogNull quiet;
    asidePath.clear();
    if (!wxDirExists(current))
        return rename(source, current) ? ReplaceOutcome::Replaced : ReplaceOutcome::NothingChanged;

    wxString aside;
    switch (MoveFolderJournaled(source, current, rename, aside)) {
    case SwapOutcome::Swapped:
        return ReplaceOutcome::Replaced;
    case SwapOutcome::NothingChanged:
        return ReplaceOutcome::NothingChanged;
    case SwapOutcome::LeftAside:
        break;
    }
    asidePath = aside;
    return ReplaceOutcome::LeftAside;
}

// Every refusal or failed backup returns before ReplaceUserFolder is called. The second question
// and the backup are needed only when the signed-in user already has a folder.
bool AdoptUnknownUserData(const FolderRename& rename)
{
    wxString current;
    if (!GetSignedInUserDirectory(current))
        return false;
    const wxString unknown = UnknownUserDirectory();
    if (!IsYes(wxS("セーブデータを現在のサインインユーザーに紐付けますか？\n"
                   "不明ユーザーのままではランチャーの各機能が機能しません。"),
               wxS("不明ユーザーのセーブデータが見つかりました")))
        return false;

    // Remembered before anything is renamed: the failure message at the end may speak of the
    // current user's data only if there was some.
    const bool hadCurrent = wxDirExists(current);
    if (hadCurrent) {
        if (!IsYes(wxS("このまま実行すると現在のユーザーディレクトリの中身は上書きされます。\n本当によろしいですか？"),
                   wxS("現在のユーザーディレクトリも存在します")))
            return false;
        // The name is fixed, unlike the timed one in BackUpAndReplace, so a later run uses the
        // same backup folder.
        const wxString backup = WithSeparator(WithSeparator(GetApplicationDirectory()) + wxS("anonymous_backup"));
        wxLogNull quiet; // failures reach the player as our own box
        MakeParentDirectories(backup);
        // The folder itself is checked rather than the call before it, so one left from an earlier
        // run will do.
        if (!wxDirExists(backup)) {
            BackupFailed();
            return false;
        }
        // Both copies run, so the backup holds as much as it can.
        const bool unknownCopied = CopyDirectory(unknown, backup + wxS("Anonymous"), true);
        const bool currentCopied = CopyDirectory(current, backup + FolderName(current), true);
        // One incomplete copy is enough to stop. Whatever was copied stays in the backup folder.
        if (!unknownCopied || !currentCopied) {
            BackupFailed();
            return false;
        }
    }

    wxString aside;
    const ReplaceOutcome outcome = ReplaceUserFolder(unknown, current, rename, aside);
    if (outcome == ReplaceOutcome::Replaced) {
        Succeeded(wxS("不明ユーザデータを現在のユーザへの関連付けを完了しました。"), wxS("ユーザの関連付けに成功しました"));
        return true;
    }
    Failed(wxS("何らかの理由で関連付けに失敗しました。") + (hadCurrent ? CurrentDataNote(outcome, aside) : wxString()),
           wxS("ユーザの関連付けに失敗しました"));
    return false;
}

// ---------------------------------------------------------------------------
// The manager's two buttons

void dialogSaveDataManagerEx::OnPushLocalMove(wxCommandEvent&)
{
    if (WorkerStillRuns())
        return;
    MoveOtherUsersData();
    // The save folder may have come or gone with the user's folder.
    UpdateLocalButtons();
}

// A rename function set in the options takes precedence over the common one.
FolderRename dialogSaveDataManagerEx::FolderRenamer() const
{
    return m_options.renameFolder ? m_options.renameFolder : FolderRename(RenameFolder);
}

// Two confirmations enclose the choice of the source user. An empty name from AskSourceUser means
// the player cancelled, and nothing has been changed by then.
void dialogSaveDataManagerEx::MoveOtherUsersData()
{
    const wxString currentName = SignedInUser();
    if (currentName.empty() || !ConfirmMoveStart(currentName))
        return;
    wxString source;
    const wxString typed = AskSourceUser(currentName, source);
    if (typed.empty() || !ConfirmMoveOf(typed, currentName))
        return;
    wxString current;
    GetUserDirectory(current, currentName);
    if (wxDirExists(current))
        BackUpAndReplace(source, current, currentName);
    else
        MoveIntoEmptyPlace(source, current);
}

bool dialogSaveDataManagerEx::ConfirmMoveStart(const wxString& currentName)
{
    return IsYes(wxString::Format(wxS("ローカルにある指定ユーザー名のセーブデータを\n"
                                      "現在のサインインユーザー(%s)に紐付けますか？\n\n"),
                                  currentName)
                     + kQuestionFooter,
                 wxS("ローカルセーブデータの移動"));
}

// Repeats with a fresh dialog until the name is usable or the player cancels. Callers must go by
// the returned name: after a cancel sourceFolder may still hold the path of an earlier, refused
// try.
wxString dialogSaveDataManagerEx::AskSourceUser(const wxString& currentName, wxString& sourceFolder)
{
    for (;;) {
        dialogLocalMoveSaveDataEx input(this);
        if (input.ShowModal() != wxID_OK)
            return wxString();
        const wxString typed = input.GetUserNameText();
        if (typed.empty()) {
            Warn(wxS("対象のユーザー名を入力してください。"), wxS("ユーザー名が入力されていません"));
            continue;
        }
        // The user's own name would make source and target the same folder.
        if (typed == currentName) {
            Warn(wxS("現在のサインインユーザーと同じ名前を指定することはできません。"),
                 wxS("対象のユーザー名が現在のログインユーザー名と同じです"));
            continue;
        }
        // Only the name's digest names a folder, so no typed text reaches a path.
        if (!GetUserDirectory(sourceFolder, typed) || !wxDirExists(sourceFolder)) {
            Warn(wxString::Format(wxS("対象ユーザー(%s)のディレクトリが見つかりませんでした。\n"), typed)
                     + wxS("ユーザー名は大文字小文字等も区別されます。"),
                 wxS("対象ユーザーのディレクトリが見つかりませんでした"));
            continue;
        }
        return typed;
    }
}

bool dialogSaveDataManagerEx::ConfirmMoveOf(const wxString& typed, const wxString& currentName)
{
    return IsYes(wxString::Format(wxS("対象ユーザー(%s)のディレクトリが見つかりました。\n"), typed)
                     + wxString::Format(wxS("現在のサインインユーザー(%s)に紐付けますか？\n\n"), currentName)
                     + kQuestionFooter,
                 wxS("対象ユーザーのディレクトリが見つかりました"));
}

// No folder of the signed-in user yet: nothing to back up.
void dialogSaveDataManagerEx::MoveIntoEmptyPlace(const wxString& source, const wxString& current)
{
    // Stays empty here, because ReplaceUserFolder puts nothing aside when there is no current
    // folder.
    wxString aside;
    if (ReplaceUserFolder(source, current, FolderRenamer(), aside) == ReplaceOutcome::Replaced) {
        Succeeded(wxS("対象ユーザーデータを現在のユーザへの関連付けが完了しました。"), wxS("ユーザデータの移動に成功しました"));
        m_recoverButton->Disable();
    } else {
        Failed(wxS("何らかの理由でデータの移動に失敗しました。"), wxS("ユーザデータの移動に失敗しました"));
    }
}

// Only the current folder is copied, since the source lives on as the new current folder. The
// replacement starts only after that copy is complete.
void dialogSaveDataManagerEx::BackUpAndReplace(const wxString& source, const wxString& current,
                                               const wxString& currentName)
{
    // A clock set in the options decides the time in the backup's name.
    const wxDateTime now = m_options.now ? m_options.now() : wxDateTime::Now();
    wxString backup;
    if (!MakeMoveBackupPath(GetApplicationDirectory(), currentName, now, backup)) {
        BackupFailed();
        return;
    }
    bool backedUp = false;
    {
        wxLogNull quiet; // failures reach the player as our own box
        MakeParentDirectories(backup);
        backedUp = wxDirExists(backup) && CopyDirectory(current, backup + FolderName(current), false);
    }
    if (!backedUp) {
        BackupFailed();
        return;
    }
    wxString aside;
    const ReplaceOutcome outcome = ReplaceUserFolder(source, current, FolderRenamer(), aside);
    if (outcome == ReplaceOutcome::Replaced) {
        Succeeded(wxS("対象ユーザデータの移動に成功しました。"), wxS("ユーザーデータの移動に成功しました"));
    } else {
        Failed(wxS("何らかの理由でデータの移動ができませんでした。") + CurrentDataNote(outcome, aside),
               wxS("ユーザーデータの移動に失敗しました"));
    }
}

// Checks again at the press that a user is signed in and that the unknown user's folder exists;
// otherwise nothing is asked.
void dialogSaveDataManagerEx::OnPushRecover(wxCommandEvent&)
{
    if (WorkerStillRuns())
        return;
    wxString current;
    if (!GetSignedInUserDirectory(current) || !wxDirExists(UnknownUserDirectory()))
        return;
    // After a success the unknown user's folder has been renamed away, so nothing is left to
    // recover.
    if (AdoptUnknownUserData(FolderRenamer()))
        m_recoverButton->Disable();
    UpdateLocalButtons();
}

// ---------------------------------------------------------------------------
// Input dialog

dialogLocalMoveSaveDataEx::dialogLocalMoveSaveDataEx(wxWindow* parent)
    : dialogLocalMoveSaveData(parent, wxID_ANY, wxS("セーブデータの移動"))
{
    Centre(wxBOTH);
}

// The text as typed, not trimmed: a blank at either end makes it a different name.
wxString dialogLocalMoveSaveDataEx::GetUserNameText() const
{
    return m_userNameText->GetValue();
}

// Closes without judging the text; AskSourceUser does that afterwards and opens a new dialog if it
// refuses the name.
void dialogLocalMoveSaveDataEx::OnPushOK(wxCommandEvent&)
{
    EndModal(wxID_OK);
}

void dialogLocalMoveSaveDataEx::OnPushCancel(wxCommandEvent&)
{
    EndModal(wxID_CANCEL);
}
