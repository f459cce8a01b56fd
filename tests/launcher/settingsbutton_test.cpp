// The main window's "ゲーム設定" button opens the settings dialog of the
// signed-in user, with the main window as its parent.
#include "tests/launcher/launcherfixture.h"

#include <wx/ffile.h>
#include <wx/filename.h>

#include "common/folders.h"
#include "common/valuestore.h"
#include "launcher/settings/configdialog.h"

namespace {

void ClickSettings(TestFrame* frame)
{
    wxCommandEvent event(wxEVT_BUTTON, FindButton(frame, wxS("ゲーム設定"))->GetId());
    event.SetEventObject(FindButton(frame, wxS("ゲーム設定")));
    FindButton(frame, wxS("ゲーム設定"))->ProcessWindowEvent(event);
}

// The settings dialog: its parent, title and what it loaded.
class ExpectSettings : public wxExpectModalBase<ConfigDialog, ExpectSettings> {
public:
    explicit ExpectSettings(wxWindow* parent) : m_parent(parent) {}

protected:
    int OnInvoked(ConfigDialog* dialog) const override
    {
        EXPECT_EQ(dialog->GetParent(), m_parent);
        EXPECT_EQ(dialog->GetTitle(), wxS("環境設定"));
        SettingIniData shown;
        dialog->CollectSettings(shown);
        EXPECT_EQ(shown.m_bgmVolume, 30) << "the signed-in user's file is loaded";
        return wxID_CANCEL;
    }
    wxString GetDefaultDescription() const override { return wxS("settings dialog"); }

private:
    wxWindow* m_parent;
};

// The dialog's snapshot default asks for (and makes) the Pictures folder
// below HOME, which the test home points at Path("home").
TEST_F(LauncherTest, SettingsButtonOpensTheSignedInUsersSettings)
{
    wxString home;
    ASSERT_TRUE(wxGetEnv("HOME", &home));
    ASSERT_EQ(home.utf8_string(), Path("home").utf8_string());
    ASSERT_TRUE(SetRegistryValue("LastSignInUser", wxString(kUserName)));
    wxString folder;
    ASSERT_TRUE(GetSignedInUserDirectory(folder));
    ASSERT_TRUE(wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    wxFFile(folder + wxFILE_SEP_PATH + "config.ini", "wb").Write(wxString("[Sound]\r\nBGMVolume=30\r\n"));

    TestFrame* frame = MakeFrame();
    wxTEST_DIALOG(ClickSettings(frame), ExpectSettings(frame));
}

TEST_F(LauncherTest, SettingsButtonDoesNothingBeforeTheFirstSignIn)
{
    TestFrame* frame = MakeFrame();
    NoModalDialog noDialog;
    ClickSettings(frame);
}

} // namespace
