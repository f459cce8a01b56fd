// The settings dialog under Xvfb: the close question and the save rules,
// with the toolkit's dialog hooks answering the message boxes, and the
// snapshot folder's chooser and opener.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <wx/dirdlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "launcher/settings/configdialog.h"
#include "launcher/settings/keybindingpage.h"
#include "tests/launcher/settings/configdialogprobe.h"
#include "tests/launcher/settings/settingsfixture.h"
#include "tests/support/wxtesting.h"

namespace {

using namespace configdialog_test;

// ------------------------------------------------------------ closing and saving

TEST_F(ConfigDialogTest, SaveWithoutChangeStillWritesTheFile)
{
    // The file has no section and no key, so every value that lands in it after the save is a
    // default. The comment line is there to show that saving keeps the text it finds and adds the
    // sections below it.
    WriteConfig("; only a comment\r\n");
    ProbeDialog dialog;
    dialog.Show();
    {
        NoModalDialog noQuestion;
        Click(dialog.SaveButton());
    }
    EXPECT_FALSE(dialog.IsShown());
    const std::string after = ReadConfig();
    // Searching backwards from position 0 can match only at the very start, so the result 0 means
    // that the file begins with this text.
    EXPECT_EQ(after.rfind("; only a comment\r\n[Graphics]\r\nFullscreen=False\r\n", 0), 0u) << after;
    EXPECT_NE(after.find("[Adventure]\r\nVoiceVolume=80\r\nVoiceWait=True\r\nShowRuby=True\r\n"), std::string::npos);
}

TEST_F(ConfigDialogTest, QuitWithoutChangeAsksNothingAndWritesNothing)
{
    // 30 is a whole slider step: it shows as 3 and goes back as 30, so the settings on screen
    // equal those of the file and there is nothing to ask. With 25 the same click would bring up
    // the question.
    const std::string before = "[Sound]\r\nBGMVolume=30\r\n";
    WriteConfig(before);
    ProbeDialog dialog;
    dialog.Show();
    {
        NoModalDialog noQuestion;
        Click(dialog.QuitButton());
    }
    EXPECT_FALSE(dialog.IsShown());
    // The whole text is compared. A file that had merely been filled up with the default keys
    // would fail here, although no setting in it had changed.
    EXPECT_EQ(ReadConfig(), before);
}

// One way of closing the dialog: the file it starts from, what the player does, how the window is
// closed, the answer given and what the file must hold afterwards.
struct QuestionCase {
    const char* label;
    const char* file;
    std::function<void(ProbeDialog&)> change; // may be empty: the file itself differs from what is shown
    std::function<void(ProbeDialog&)> close;
    int answer;
    const char* savedPart; // nullptr: the file is left untouched
};

// The question depends on whether the settings on screen differ from the file, not on whether a
// control was touched. In the first case one texture box stands for two keys: it shows
// FontTexType=0 and would store 0 for both, so ActorTexType=1 counts as a change. In the third, 25
// shows as slider step 2 and would be stored as 20.
TEST_F(ConfigDialogTest, ClosingAfterAChangeAsks)
{
    // Both ways out have to ask: the dialog's own button sends a button event, while Close() sends
    // the close event of the window frame's button.
    const auto quit = [](ProbeDialog& d) { Click(d.QuitButton()); };
    const auto closeBox = [](ProbeDialog& d) { d.Close(); };
    const QuestionCase cases[] = {
        {"texture keys that differ, answered Yes", "[Graphics]\r\nFontTexType=0\r\nActorTexType=1\r\n", nullptr, quit,
         wxID_YES, "FontTexType=0\r\nActorTexType=0\r\n"},
        {"texture keys that differ, answered No", "[Graphics]\r\nFontTexType=0\r\nActorTexType=1\r\n", nullptr, quit,
         wxID_NO, nullptr},
        {"a volume of 25 is stored as 20 after Yes", "[Sound]\r\nBGMVolume=25\r\n", nullptr, quit, wxID_YES,
         "BGMVolume=20\r\n"},
        {"the window's close button after a change, answered No", "[Sound]\r\nBGMVolume=30\r\n",
         [](ProbeDialog& d) { d.BgmSlider()->SetValue(9); }, closeBox, wxID_NO, nullptr},
        {"the window's close button after a change, answered Yes", "[Sound]\r\nBGMVolume=30\r\n",
         [](ProbeDialog& d) { d.BgmSlider()->SetValue(9); }, closeBox, wxID_YES, "BGMVolume=90\r\n"},
    };
    // The file is rewritten and the dialog built anew each time, because a Yes changes the file
    // and any answer hides the dialog.
    for (const QuestionCase& c : cases) {
        SCOPED_TRACE(c.label);
        WriteConfig(c.file);
        ProbeDialog dialog;
        dialog.Show();
        // Calling an empty std::function throws, so the cases without a change must skip the call.
        if (c.change)
            c.change(dialog);
        // The macro fails the test if the question does not appear, so a dialog that closed
        // silently is caught here.
        wxTEST_DIALOG(c.close(dialog), Question(c.answer));
        EXPECT_FALSE(dialog.IsShown());
        // Yes and No both hide the dialog, so only the file tells the two answers apart.
        if (c.savedPart)
            EXPECT_NE(ReadConfig().find(c.savedPart), std::string::npos) << ReadConfig();
        else
            EXPECT_EQ(ReadConfig(), c.file);
    }
}

TEST_F(ConfigDialogTest, AFailedSaveIsReportedAndTheDialogStaysOpen)
{
    // The file's name is taken by a folder, so it cannot be replaced.
    ASSERT_TRUE(wxFileName::Mkdir(ConfigPath() + "/inside", wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL));
    ProbeDialog dialog;
    dialog.Show();
    // SetValue on a slider sends no event. The dialog has to find the change by reading the
    // control when it saves or closes.
    dialog.BgmSlider()->SetValue(9);
    // Only the error box is expected here. Save does not ask first; it writes at once.
    wxTEST_DIALOG(Click(dialog.SaveButton()),
                  ExpectBox(wxS("環境設定"), wxS("設定を保存できませんでした。"), wxOK | wxICON_ERROR, wxID_OK));
    EXPECT_TRUE(dialog.IsShown());
    EXPECT_EQ(dialog.BgmSlider()->GetValue(), 9) << "the change is still there";

    // Closing now still asks, as nothing was saved; the save fails again.
    wxTEST_DIALOG(Click(dialog.QuitButton()), Question(wxID_YES),
                  ExpectBox(wxS("環境設定"), wxS("設定を保存できませんでした。"), wxOK | wxICON_ERROR, wxID_OK));
    // A Yes whose save fails must not close the window, or the player's change would be lost.
    EXPECT_TRUE(dialog.IsShown());

    // Once the folder is out of the way the same dialog saves.
    ASSERT_TRUE(wxFileName::Rmdir(ConfigPath(), wxPATH_RMDIR_RECURSIVE));
    {
        // The third try needs neither question nor error box. It uses the value 9 set before the
        // first failure, which is stored as 90.
        NoModalDialog noMessage;
        Click(dialog.SaveButton());
    }
    EXPECT_FALSE(dialog.IsShown());
    EXPECT_NE(ReadConfig().find("BGMVolume=90\r\n"), std::string::npos);
}

// ------------------------------------------------------------ snapshot folder

// The platform's folder chooser, without a parent, closed by the player.
class ExpectFolderChooser : public wxExpectModalBase<wxDirDialog, ExpectFolderChooser> {
protected:
    // Runs in place of showing the chooser, and its return value becomes the result of ShowModal.
    // The checks therefore see the dialog fully set up, but no window waits for input.
    int OnInvoked(wxDirDialog* dialog) const override
    {
        EXPECT_EQ(dialog->GetMessage(), wxS("スナップショットを保存するディレクトリを選んでください"));
        EXPECT_EQ(dialog->GetParent(), nullptr);
        EXPECT_TRUE(dialog->HasFlag(wxRESIZE_BORDER));
        return wxID_CANCEL;
    }
};

// m_answerChooser stays false here, so ProbeDialog passes the call on to the real
// ChooseSnapshotFolder and a wxDirDialog is created.
TEST_F(ConfigDialogTest, SelectButtonOpensThePlatformFolderChooser)
{
    const wxString start = MakeFolder("start");
    ProbeDialog dialog;
    dialog.SnapshotPathText()->SetValue(start);
    wxTEST_DIALOG(Click(dialog.SelectFolderButton()), ExpectFolderChooser());
    EXPECT_EQ(dialog.SnapshotPathText()->GetValue(), start) << "cancelled: the text stays";
}

TEST_F(ConfigDialogTest, ChosenFolderReplacesTheText)
{
    const wxString start = MakeFolder("start");
    const wxString picked = MakeFolder("picked");
    ProbeDialog dialog;
    // From here the probe answers by itself. Its answer is still empty, so the first click counts
    // as cancelled and only records the start folder; the second click gets a real answer.
    dialog.m_answerChooser = true;
    dialog.SnapshotPathText()->SetValue(start);
    Click(dialog.SelectFolderButton());
    EXPECT_EQ(dialog.m_chooserStart, start);
    EXPECT_EQ(dialog.SnapshotPathText()->GetValue(), start) << "cancelled";
    dialog.m_chooserAnswer = picked;
    Click(dialog.SelectFolderButton());
    EXPECT_EQ(dialog.SnapshotPathText()->GetValue(), picked);
}

#ifndef __WXMSW__
// "フォルダを開く" through the desktop's opener: a stand-in xdg-open first in
// PATH writes down the arguments it gets.
class OpenFolderTest : public ConfigDialogTest {
protected:
    void SetUp() override
    {
        ConfigDialogTest::SetUp();
        const wxString bin = MakeFolder("bin");
        m_record = m_temporaryHome.Path("opened.txt");
        const wxString script = bin + "/xdg-open";
        // The stream is a temporary, closed at the end of this statement, so the script is
        // complete before it is run. Each argument becomes one line of the record, and appending
        // keeps the lines of earlier runs.
        std::ofstream(script.fn_str()) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
                                       << m_record.utf8_string() << "'\n";
        // Without the execute bit the search through PATH would pass over the script.
        wxChmod(script, 0755);
        wxGetEnv("PATH", &m_savedPath);
        // The old entries stay behind the new one, so other programs are still found. The variable
        // belongs to the whole process, which is why TearDown puts it back.
        wxSetEnv("PATH", bin + ":" + m_savedPath);
    }
    void TearDown() override
    {
        wxSetEnv("PATH", m_savedPath);
        ConfigDialogTest::TearDown();
    }

    // The arguments the opener got, waiting a while for it to run.
    std::string Opened(bool expectSomething)
    {
        // The opener runs as a separate process, so its record appears some time after the click.
        // The loop waits for at most 100 times 50 ms, about five seconds, and is skipped when
        // nothing is expected.
        for (int i = 0; i < 100 && expectSomething && !wxFileExists(m_record); ++i)
            wxMilliSleep(50);
        // The shell creates the record before printf fills it, so a short extra wait lets the
        // lines arrive. When nothing is expected, 300 ms give an unwanted run the time to show up.
        wxMilliSleep(expectSomething ? 100 : 300);
        // If the opener never ran there is no file, and reading the unopened stream gives an empty
        // string.
        std::ifstream in(m_record.fn_str());
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    wxString m_record;
    wxString m_savedPath;
};

TEST_F(OpenFolderTest, OpensAnExistingFolderAsOneArgument)
{
    // The name holds spaces, a semicolon and a command substitution, all of which a shell would
    // act on. Passed as one argument, it comes back as a single line.
    const wxString folder = MakeFolder("a b; touch pwned $(touch pwned2)");
    ProbeDialog dialog;
    dialog.SnapshotPathText()->SetValue(folder);
    {
        NoModalDialog noWarning;
        Click(dialog.OpenFolderButton());
    }
    // The dialog hands over the folder with a closing slash; the line break comes from the script.
    EXPECT_EQ(Opened(true), folder.utf8_string() + "/\n");
    EXPECT_FALSE(wxFileExists("pwned"));
    EXPECT_FALSE(wxFileExists("pwned2"));
}

TEST_F(OpenFolderTest, TextThatNamesNoFolderOnlyWarns)
{
    ProbeDialog dialog;
    // None of these names an existing folder, and "-h" could also be taken for an option. One
    // dialog serves all four, so each warning must leave it usable for the next.
    for (const char* typed : {"; touch pwned", "/no/such/folder", "", "-h"}) {
        dialog.SnapshotPathText()->SetValue(typed);
        wxTEST_DIALOG(Click(dialog.OpenFolderButton()),
                      ExpectBox(wxS("フォルダを開く"), wxS("フォルダを開けませんでした。"), wxOK | wxICON_EXCLAMATION,
                                wxID_OK));
    }
    // One look after the loop covers all four texts, since the script appends to the same record.
    EXPECT_EQ(Opened(false), "");
    EXPECT_FALSE(wxFileExists("pwned"));
}
#endif

} // namespace
