// The installation check of the main window's construction.
#include "tests/launcher/launcherfixture.h"

#include <wx/app.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include "common/lasterror.h"
#include "client/worker.h"
#include "common/valuestore.h"
#include "platform/registry.h"

namespace {

struct BrokenInstallation {
    const char* name;
    std::vector<const char*> removedFiles;
    bool removeVersion;
    int code;
};

class InstallationErrorTest : public LauncherTest, public ::testing::WithParamInterface<BrokenInstallation> {};

TEST_P(InstallationErrorTest, ShowsTheCodeAndClosesTheWindow)
{
    const BrokenInstallation& broken = GetParam();
    for (const char* file : broken.removedFiles)
        ASSERT_TRUE(wxRemoveFile(InstallPath(file))) << file;
    if (broken.removeVersion) {
        ASSERT_TRUE(platform::RegistryKey(kMachineKeyPath).DeleteValue(L"Version"));
    }
    SetLastErrorInfo(0, wxString());

    TestFrame* frame = nullptr;
    wxTEST_DIALOG(frame = new TestFrame(m_programPath, false, FastTimings(), true),
                  ExpectMessage(wxS("正常にゲームがインストールされていません"),
                                wxString::Format(wxS("申し訳ありませんが再インストールしてください。\nERROR : 0x%x"), broken.code),
                                wxICON_ERROR));
    EXPECT_EQ(LastErrorCode, broken.code);
    // The closing window starts nothing on its idle events: no version check
    // (against the absent service it would end in a message), no sign-in
    // dialog, no sign-in state in the title.
    const wxString title = frame->GetTitle();
    {
        VeltraDialogHook noDialog(__FILE__, __LINE__, __func__);
        frame->SendIdle();
    }
    EXPECT_EQ(WorkerThread::LiveCount(), 0);
    EXPECT_EQ(frame->GetTitle(), title);
    // Closed at once: the next idle pass deletes it, which ends the program.
    EXPECT_TRUE(wxPendingDelete.Member(frame));
    wxTheApp->ProcessIdle();
    EXPECT_EQ(wxTopLevelWindows.Find(frame), nullptr);
}

const BrokenInstallation kBrokenInstallations[] = {
    {"NoCaBundle", {"Doc/cacert.pem"}, false, 0x52},
    {"NoUpdater", {"updater.exe"}, false, 0x52},
    {"NoGame", {"game/game.exe"}, false, 0x52},
    {"NoVersion", {}, true, 0x51},
};

INSTANTIATE_TEST_SUITE_P(Launcher, InstallationErrorTest, ::testing::ValuesIn(kBrokenInstallations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LauncherTest, CompleteInstallationSetsPathsTitleAndGameFolder)
{
    // A second game in the installation folder loses to the one in "game".
    wxCopyFile(InstallPath("game/game.exe"), InstallPath("game.exe"));
    // The window works with the installation it is given (its paths:
    // tests/common/installation_test.cpp); what shows here is that the game
    // folder, where the game was found, is the working folder.
    TestFrame* frame = MakeFrame();
    const wxString sep(wxFILE_SEP_PATH);
    EXPECT_EQ(wxGetCwd(), m_install + sep + "game");
    EXPECT_EQ(frame->GetTitle(), wxS("Mireholt-Quenwick- Ver.1.0.0"));
    // That title is the base the sign-in state is added to.
    frame->UpdateSignInState(false, wxString());
    EXPECT_EQ(frame->GetTitle(), wxS("Mireholt-Quenwick- Ver.1.0.0 (オフライン)"));
    EXPECT_EQ(frame->GetName(), wxS("frame"));
    EXPECT_FALSE(frame->HasFlag(wxRESIZE_BORDER) || frame->HasFlag(wxMAXIMIZE_BOX) || frame->HasFlag(wxMINIMIZE_BOX));
}

TEST_F(LauncherTest, GameInTheInstallationFolderIsFoundWhenTheGameFolderHasNone)
{
    ASSERT_TRUE(wxRenameFile(InstallPath("game/game.exe"), InstallPath("game.exe")));
    TestFrame* frame = MakeFrame();
    EXPECT_EQ(wxGetCwd(), m_install);
    EXPECT_EQ(frame->GetTitle(), wxS("Mireholt-Quenwick- Ver.1.0.0")) << "the installation counts as complete";
}

TEST_F(LauncherTest, LayoutKeepsTheFixedSizes)
{
    TestFrame* frame = MakeFrame();
    frame->Show();
    std::vector<wxButton*> buttons;
    CollectWindows(frame, buttons);
    ASSERT_EQ(buttons.size(), 5u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(buttons[i]->GetSize().GetHeight(), 54) << buttons[i]->GetLabel().utf8_str();
    EXPECT_EQ(buttons[0]->GetLabel(), wxS("ゲーム開始"));
    EXPECT_EQ(buttons[3]->GetLabel(), wxS("終了"));
    std::vector<wxStaticBitmap*> pictures;
    CollectWindows(frame, pictures);
    ASSERT_FALSE(pictures.empty());
    EXPECT_EQ(pictures[0]->GetSize(), wxSize(300, 425));
    EXPECT_EQ(pictures[0]->GetBitmap().GetSize(), wxSize(300, 425));
    EXPECT_GE(NoticeViewOf(frame)->GetSize().GetWidth(), 500);
    EXPECT_GE(NoticeViewOf(frame)->GetSize().GetHeight(), 300);
}

} // namespace
