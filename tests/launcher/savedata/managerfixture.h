#pragma once
// What the save data manager's tests share: a temporary home with a signed-in
// user, the reference service on loopback when a test asks for it, a manager
// whose state the tests read, and the player's side of its dialogs.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "launcher/savedata/localmove.h"
#include "launcher/savedata/savedatamanager.h"
#include "tests/launcher/launcherfixture.h"
#include "tests/launcher/savedata/expectmoveinput.h"
#include "tests/gamedata/savetestfiles.h"
#include "tests/servicefixture/referenceservice.h"
#include "tests/support/progressdisplay.h"
#include "tests/support/temporaryhome.h"
#include "tests/support/wxtesting.h"

// The manager with its state readable by the tests.
class TestManager : public dialogSaveDataManagerEx {
public:
    using dialogSaveDataManagerEx::dialogSaveDataManagerEx;

    // A click, as the button sends it (also on a disabled button).
    static void Click(wxButton* button)
    {
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->ProcessWindowEvent(click);
    }

    // What no control shows: the phases and codes of the workers' last
    // reports (an answer with no message of its own), the waits, and the
    // session key and save folder a test swaps or reads.
    using dialogSaveDataManagerEx::m_downloadResult;
    using dialogSaveDataManagerEx::m_downloadState;
    using dialogSaveDataManagerEx::m_listResult;
    using dialogSaveDataManagerEx::m_listState;
    using dialogSaveDataManagerEx::m_options;
    using dialogSaveDataManagerEx::m_saveDir;
    using dialogSaveDataManagerEx::m_sessionKey;
    using dialogSaveDataManagerEx::m_uploadResult;
    using dialogSaveDataManagerEx::m_uploadState;
};

// The launcher's test fixture (temporary home, installation, the reference
// service with the user Ann) with a signed-in user and a manager.
class SaveDataManagerTest : public LauncherTest {
protected:
    void SetUp() override;
    void TearDown() override;

    wxString UserName() const { return wxString::FromUTF8(kUserName); }
    // The application folder, a user's folder and the signed-in user's save folder.
    static wxString AppDir();
    static wxString UserDir(const wxString& name);
    wxString SaveDir() const { return UserDir(UserName()) + wxFILE_SEP_PATH + wxS("save"); }

    // A plain-HTTP service without users that answers one path with a fixed
    // return code (its test option); requests go there.
    void StartAnsweringService(const char* path, int code);
    // Any well-formed session key: the fixed answers come before the session check.
    static wxString SomeSessionKey() { return wxS("0123456789abcdef0123456789abcdef"); }
    // The launcher's own sign-in against the running service; the session key.
    wxString SignIn();

    // Short waits unless a test keeps the real ones.
    static SaveDataManagerOptions FastOptions(long workerMinimum = 0);
    TestManager* MakeManager(const wxString& sessionKey, const SaveDataManagerOptions& options = FastOptions(),
                             const wxString& userName = wxString());
    // Until the list worker has reported its result.
    void WaitForList();
    // The manager's controls as the player finds them: by their labels.
    wxButton* ManagerButton(const wxString& label) const;
    wxButton* UploadButton() const { return ManagerButton(wxS("クラウドアップロード")); }
    wxButton* DownloadButton() const { return ManagerButton(wxS("クラウドダウンロード")); }
    wxButton* ResetButton() const { return ManagerButton(wxS("ローカルデータ初期化")); }
    wxButton* MoveButton() const { return ManagerButton(wxS("別ユーザーデータの移動")); }
    wxButton* RecoverButton() const { return ManagerButton(wxS("不明ユーザデータの復旧")); }
    wxButton* RestoreBackupButton() const { return ManagerButton(wxS("バックアップから復元")); }
    wxButton* CloseButton() const { return ManagerButton(wxS("閉じる")); }
    // The label above the buttons.
    wxStaticText* StatusText() const;
    wxString Status() const { return StatusText()->GetLabel(); }
    void DestroyManager();

    // A save folder and the eight numbers, as the game leaves them.
    static FileTree SampleSave();
    void WriteSave(const FileTree& tree, std::uint32_t firstNumber);

    TestManager* m_manager = nullptr;
};
