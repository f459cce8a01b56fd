// While a dialog of the main window is open, the window's buttons and logo
// do nothing, however they are reached: on GTK a screen reader can still
// activate them under a modal dialog. Before, "終了" there deleted the window
// and with it the dialog on the stack of the handler that showed it.
#include "tests/launcher/launcherfixture.h"

#include <functional>

#include <gtk/gtk.h>
#include <wx/app.h>

#include "common/valuestore.h"
#include "launcher/settings/configdialog.h"

namespace {

// The dialog runs what while does, as if during its event loop, then closes.
template <class Dialog>
class ExpectOpen : public wxExpectModalBase<Dialog, ExpectOpen<Dialog>> {
public:
    ExpectOpen(std::function<void()> whileOpen, wxString description)
        : m_whileOpen(std::move(whileOpen)), m_description(std::move(description))
    {
    }

protected:
    int OnInvoked(Dialog*) const override
    {
        m_whileOpen();
        return wxID_CANCEL;
    }
    wxString GetDefaultDescription() const override { return m_description; }

private:
    std::function<void()> m_whileOpen;
    wxString m_description;
};

// A button activated through the accessibility interface, as a screen
// reader does: the default action of its ATK object.
void Activate(wxButton* button)
{
    ASSERT_NE(button, nullptr);
    AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(button->GetHandle()));
    ASSERT_TRUE(ATK_IS_ACTION(accessible));
    EXPECT_TRUE(atk_action_do_action(ATK_ACTION(accessible), 0)) << button->GetLabel();
}

void ClickLogo(wxWindow* frame)
{
    auto* logo = FindFirst<wxGenericStaticBitmap>(frame);
    ASSERT_NE(logo, nullptr);
    wxMouseEvent click(wxEVT_LEFT_DOWN);
    click.SetEventObject(logo);
    logo->ProcessWindowEvent(click);
}

// Closed: waiting for deletion, or deleted already.
bool Closed(wxWindow* frame)
{
    return wxPendingDelete.Member(frame) || !wxTopLevelWindows.Find(frame);
}

const wxString kButtons[] = {wxS("終了"), wxS("ゲーム設定"), wxS("データ管理"), wxS("ゲーム開始")};

class ModalGateTest : public LauncherTest {
protected:
    // A window whose every button is enabled: a user of an earlier sign-in.
    TestFrame* MakeSignedOutFrame()
    {
        EXPECT_TRUE(SetRegistryValue("LastSignInUser", kUserName));
        TestFrame* frame = MakeFrame();
        frame->UpdateSignInState(false, wxString());
        frame->Show();
        return frame;
    }

    // Everything the player could activate, then the event loop's idle
    // pass, in which a closed window would be deleted.
    void ActivateEverything(TestFrame* frame)
    {
        for (const wxString& label : kButtons)
            Activate(FindButton(frame, label));
        Activate(SignInButtonOf(frame));
        ClickLogo(frame);
        wxTheApp->ProcessIdle();
        ASSERT_FALSE(Closed(frame)) << "the window stays while its dialog is open";
        EXPECT_TRUE(frame->IsShown()) << "no game started";
        EXPECT_TRUE(m_browserCalls.empty()) << "the logo opened nothing";
    }
};

// Opens a dialog by its button; while it is open, runs whileOpen.
template <class Dialog>
void WhileOpen(wxButton* button, const wxString& description, std::function<void()> whileOpen)
{
    wxTEST_DIALOG(Activate(button), ExpectOpen<Dialog>(std::move(whileOpen), description));
}

TEST_F(ModalGateTest, NoHandlerOfTheMainWindowRunsWhileItsDialogIsOpen)
{
    TestFrame* frame = MakeSignedOutFrame();
    const auto activateEverything = [&] { ActivateEverything(frame); };
    // A second dialog opened meanwhile would fail the expectation.
    WhileOpen<dialogLoginEx>(SignInButtonOf(frame), wxS("sign-in dialog"), activateEverything);
    WhileOpen<ConfigDialog>(FindButton(frame, wxS("ゲーム設定")), wxS("settings dialog"), activateEverything);
    WhileOpen<dialogSaveDataManagerEx>(FindButton(frame, wxS("データ管理")), wxS("save data manager"),
                                       activateEverything);

    // Once the dialogs are closed the buttons work again.
    Activate(FindButton(frame, wxS("終了")));
    EXPECT_TRUE(Closed(frame));
}

// The game session's close may come while a dialog is open: the window goes
// once the dialog's handler has ended, not under it.
TEST_F(ModalGateTest, AForcedCloseWaitsForTheOpenDialog)
{
    TestFrame* frame = MakeSignedOutFrame();
    WhileOpen<ConfigDialog>(FindButton(frame, wxS("ゲーム設定")), wxS("settings dialog"), [frame] {
        EXPECT_TRUE(frame->Close(false) == false) << "a close that may be refused is refused";
        frame->Close(true);
        wxTheApp->ProcessIdle();
        EXPECT_FALSE(Closed(frame));
    });
    EXPECT_TRUE(Closed(frame));
}

} // namespace
