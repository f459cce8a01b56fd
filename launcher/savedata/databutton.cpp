// The main window's "データ管理" button.

#include "common/folders.h"
#include "common/valuestore.h"
#include "launcher/mainframe.h"
#include "launcher/savedata/savedatamanager.h"

void MainFrame::OnDataButton(wxCommandEvent&)
{
    wxString userName;
    if (!GetRegistryValue("LastSignInUser", userName) || userName.empty())
        return;
    wxString saveDir;
    GetSaveDirectory(saveDir); // the path is wanted even when the folder is missing
    SaveDataManagerOptions options;
    options.pollMilliseconds = m_timings.pollMilliseconds;
    options.workerMinimumMilliseconds = m_timings.workerMinimumMilliseconds;
    dialogSaveDataManagerEx manager(this, m_sessionKey, saveDir, userName, options);
    manager.ShowModal();
}
