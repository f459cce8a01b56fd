// The main window's "ゲーム設定" button.

#include "common/folders.h"
#include "launcher/mainframe.h"
#include "launcher/settings/configdialog.h"

void MainFrame::OnSettingsButton(wxCommandEvent&)
{
    // The settings belong to the signed-in user; before the first sign-in
    // there is no user folder to keep them in (as with "データ管理").
    wxString userFolder;
    if (!GetSignedInUserDirectory(userFolder))
        return;
    ConfigDialog dialog(this);
    dialog.ShowModal();
}
