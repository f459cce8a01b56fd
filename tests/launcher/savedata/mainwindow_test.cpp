// The main window's side: "データ管理" opens the manager, and the adoption of
// the unknown user's data after a sign-in is the manager's recovery.

#include <wx/filename.h>

#include "common/folders.h"
#include "common/valuestore.h"
#include "tests/launcher/savedata/managerfixture.h"

namespace {

// The manager as the main window opens it; the player closes it.
class ExpectManager : public wxExpectModalBase<dialogSaveDataManagerEx, ExpectManager> {
public:
    explicit ExpectManager(const wxString& label) : m_label(label) {}

protected:
    // Runs in place of the dialog's modal loop, so the checks see the manager as it stands when
    // ShowModal is called. The returned wxID_OK becomes the result of ShowModal.
    int OnInvoked(dialogSaveDataManagerEx* dialog) const override
    {
        EXPECT_EQ(dialog->GetTitle(), wxS("データ管理"));
        EXPECT_NE(dynamic_cast<MainFrame*>(dialog->GetParent()), nullptr) << "the main window is its parent";
        std::vector<wxStaticText*> labels;
        CollectWindows(dialog, labels);
        EXPECT_EQ(labels.size(), 1u);
        // The size check above records a failure but does not stop, so an empty list must not be
        // indexed.
        if (!labels.empty()) {
            EXPECT_EQ(labels[0]->GetLabel(), m_label);
        }
        return wxID_OK;
    }
    wxString GetDefaultDescription() const override { return wxS("save data manager"); }

private:
    wxString m_label;
};

// Sends the click straight to the button's handlers and returns once they are done. A dialog they
// open therefore falls within the caller's wxTEST_DIALOG or hook.
void ClickButton(wxButton* button)
{
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->ProcessWindowEvent(click);
}

// Only builds the path; nothing is created or checked on disk.
wxString Folder(const wxString& name)
{
    return GetApplicationDirectory() + wxFILE_SEP_PATH + name;
}

} // namespace

class MainWindowSaveDataTest : public LauncherTest {};

TEST_F(MainWindowSaveDataTest, TheDataButtonOpensTheManagerForTheSignedInUser)
{
    ASSERT_TRUE(SetRegistryValue("LastSignInUser", kUserName));
    TestFrame* frame = MakeFrame();
    // Offline: the manager shows the list failure at once.
    wxTEST_DIALOG(ClickButton(FindButton(frame, wxS("データ管理"))), ExpectManager(wxS("*データの取得に失敗しました*")));
}

TEST_F(MainWindowSaveDataTest, TheDataButtonDoesNothingWithoutAUser)
{
    TestFrame* frame = MakeFrame();
    // The hook is given no expectations, because the click should open no dialog.
    VeltraDialogHook hook(__FILE__, __LINE__, __func__);
    ClickButton(FindButton(frame, wxS("データ管理")));
    hook.CheckUnmetExpectations();
}

TEST_F(MainWindowSaveDataTest, AdoptionAfterSignInIsTheRecovery)
{
    ASSERT_TRUE(SetRegistryValue("LastSignInUser", kUserName));
    const FileTree unknown{{wxS("save/u.sav"), "U"}};
    WriteTree(Folder(wxS("Anonymous")), unknown);
    wxString userDir;
    ASSERT_TRUE(GetSignedInUserDirectory(userDir));
    TestFrame* frame = MakeFrame();

    // Answering No must leave the unknown user's folder in place, since the second offer below
    // needs it.
    const ExpectMessage question(wxS("不明ユーザーのセーブデータが見つかりました"),
                                 wxS("セーブデータを現在のサインインユーザーに紐付けますか？"), wxICON_EXCLAMATION, wxID_NO);
    wxTEST_DIALOG(frame->OfferAnonymousSaveData(), question);
    // Refusing must not even create the user's directory.
    EXPECT_FALSE(wxDirExists(userDir));

    wxTEST_DIALOG(frame->OfferAnonymousSaveData(),
                  ExpectMessage(wxS("不明ユーザーのセーブデータが見つかりました"),
                                wxS("不明ユーザーのままではランチャーの各機能が機能しません。"), wxICON_EXCLAMATION, wxID_YES),
                  ExpectMessage(wxS("ユーザの関連付けに成功しました"),
                                wxS("不明ユーザデータを現在のユーザへの関連付けを完了しました。"), wxICON_INFORMATION));
    // The data has moved, not been copied: save/u.sav is under the user's directory and the
    // Anonymous folder is gone.
    EXPECT_EQ(ReadTree(userDir), unknown);
    EXPECT_FALSE(wxDirExists(Folder(wxS("Anonymous"))));

    // With a current folder the main window does not offer it.
    WriteTree(Folder(wxS("Anonymous")), unknown);
    // The adoption above left the user's directory in place, and Anonymous was just written again.
    // Silence here therefore can't come from having nothing to adopt.
    VeltraDialogHook hook(__FILE__, __LINE__, __func__);
    frame->OfferAnonymousSaveData();
    hook.CheckUnmetExpectations();
}
