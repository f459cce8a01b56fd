// The launcher's dialogs from the keyboard, with real key presses: the first
// focus, Esc, and Tab through the settings pages in reading order.
#include "tests/launcher/launcherfixture.h"

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include <wx/app.h>
#include <wx/choice.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/uiaction.h>

#include "common/valuestore.h"
#include "launcher/savedata/localmove.h"
#include "launcher/settings/configdialog.h"
#include "tests/support/waitfor.h"

namespace {

// Shows dialog modally; once it has the focus, checks it (firstFocus) and
// presses Esc. The result of ShowModal, or -2 when Esc did not end it.
int PressEscapeIn(wxDialog* dialog, wxWindow* firstFocus)
{
    bool pressed = false;
    dialog->CallAfter([&] {
        EXPECT_TRUE(WaitFor([&] { return wxWindow::FindFocus() && wxGetTopLevelParent(wxWindow::FindFocus()) == dialog; }))
            << "the dialog never had the focus";
        if (firstFocus) {
            wxWindow* focus = wxWindow::FindFocus();
            EXPECT_TRUE(focus == firstFocus) << dialog->GetTitle() << ": the focus is on \""
                                             << (focus ? focus->GetLabel() : wxString()) << "\"";
        }
        wxUIActionSimulator().Char(WXK_ESCAPE);
        pressed = true;
        // A safety net for a dialog that Esc leaves open.
        dialog->CallAfter([dialog] {
            if (WaitFor([dialog] { return !dialog->IsModal(); }, std::chrono::seconds(5)))
                return;
            dialog->EndModal(-2);
        });
    });
    const int result = dialog->ShowModal();
    EXPECT_TRUE(pressed);
    return result;
}

template <class T>
T* Labelled(wxWindow* root, const wxString& label)
{
    T* found = FindLabelled<T>(root, label);
    EXPECT_NE(found, nullptr) << label;
    return found;
}

class KeyboardTest : public LauncherTest {
protected:
    void SetUp() override
    {
        LauncherTest::SetUp();
        ASSERT_TRUE(SetRegistryValue("LastSignInUser", kUserName));
        m_mainFrame = MakeFrame();
        m_mainFrame->Show();
    }
    TestFrame* m_mainFrame = nullptr;
};

TEST_F(KeyboardTest, EscClosesEveryDialogFromItsFirstFocus)
{
    {
        OwnedDialog<dialogLoginEx> login(m_mainFrame, wxString(), wxString());
        EXPECT_EQ(PressEscapeIn(&*login, FindFirst<wxTextCtrl>(&*login)), wxID_CANCEL) << "sign-in";
    }
    {
        SaveDataManagerOptions options;
        OwnedDialog<dialogSaveDataManagerEx> manager(m_mainFrame, wxString(), Path("save"), wxString(kUserName),
                                                     options);
        EXPECT_NE(PressEscapeIn(&*manager, Labelled<wxButton>(&*manager, wxS("閉じる"))), -2) << "save data manager";
    }
    {
        OwnedDialog<ConfigDialog> settings(m_mainFrame);
        EXPECT_NE(PressEscapeIn(&*settings, nullptr), -2) << "settings";
    }
    {
        OwnedDialog<dialogLocalMoveSaveDataEx> move(m_mainFrame);
        EXPECT_EQ(PressEscapeIn(&*move, FindFirst<wxTextCtrl>(&*move)), wxID_CANCEL) << "move";
    }
}

// The controls of window that Tab reaches, in the toolkit's tab order: the
// order of the children, a radio group entered at its chosen button.
void CollectTabStops(wxWindow* window, std::vector<wxWindow*>& out)
{
    for (wxWindow* child : window->GetChildren()) {
        auto* radio = dynamic_cast<wxRadioButton*>(child);
        if (radio && !radio->GetValue())
            continue;
        if (child->AcceptsFocusFromKeyboard())
            out.push_back(child);
        CollectTabStops(child, out);
    }
}

// The page's own child that holds window (a group box, a radio box).
wxWindow* PageChildOf(wxWindow* page, wxWindow* window)
{
    while (window && window->GetParent() != page)
        window = window->GetParent();
    return window;
}

// Tab goes down the first column, then down the second: the page's groups
// come by their left edge, then their top edge, each once, and every group
// holds a stop (the window size list, between two radio buttons, comes after
// them).
TEST_F(KeyboardTest, TabGoesThroughEachSettingsPageInReadingOrder)
{
    OwnedDialog<ConfigDialog> settings(m_mainFrame);
    settings->Show();
    auto* notebook = FindFirst<wxNotebook>(&*settings);
    ASSERT_NE(notebook, nullptr);
    for (const wxString& name : {wxS("起動設定"), wxS("ゲーム設定")}) {
        SCOPED_TRACE(name.utf8_string());
        wxWindow* panel = nullptr;
        for (size_t index = 0; index < notebook->GetPageCount(); ++index)
            if (notebook->GetPageText(index) == name)
                panel = notebook->GetPage(index);
        ASSERT_NE(panel, nullptr);
        std::vector<wxWindow*> stops;
        CollectTabStops(panel, stops);
        std::vector<wxWindow*> groups;
        for (wxWindow* control : stops) {
            wxWindow* group = PageChildOf(panel, control);
            if (groups.empty() || groups.back() != group)
                groups.push_back(group);
        }
        std::vector<wxWindow*> reading = groups;
        std::stable_sort(reading.begin(), reading.end(), [](wxWindow* a, wxWindow* b) {
            const wxPoint pa = a->GetPosition(), pb = b->GetPosition();
            return pa.x != pb.x ? pa.x < pb.x : pa.y < pb.y;
        });
        EXPECT_TRUE(groups == reading) << "Tab zig-zags between the columns";
        std::set<wxWindow*> distinct(groups.begin(), groups.end());
        EXPECT_EQ(distinct.size(), groups.size()) << "Tab comes back to a group it left";
        EXPECT_EQ(groups.size(), panel->GetChildren().size()) << "every group is reached";
        if (name == wxS("起動設定")) {
            auto* sizes = FindFirst<wxChoice>(panel);
            auto* fullscreen = FindLabelled<wxRadioButton>(panel, wxS("フルスクリーン"));
            ASSERT_TRUE(sizes && fullscreen);
            const auto& siblings = sizes->GetParent()->GetChildren();
            EXPECT_GT(siblings.IndexOf(sizes), siblings.IndexOf(fullscreen))
                << "the size list comes after its radio group";
        }
    }
}

// The logo is a stop of the window's tab order right after the sign-in
// button, takes the focus, and opens the maker's site on Enter.
TEST_F(KeyboardTest, TheLogoTakesTheFocusAndOpensOnEnter)
{
    auto* logo = FindFirst<LinkBitmap>(m_mainFrame);
    ASSERT_NE(logo, nullptr);
    std::vector<wxWindow*> stops;
    CollectTabStops(m_mainFrame, stops);
    const auto at = std::find(stops.begin(), stops.end(), SignInButtonOf(m_mainFrame));
    ASSERT_NE(at, stops.end());
    ASSERT_NE(at + 1, stops.end());
    EXPECT_EQ(*(at + 1), static_cast<wxWindow*>(logo)) << "the logo comes after the sign-in button";

    logo->SetFocus();
    ASSERT_TRUE(WaitFor([logo] { return wxWindow::FindFocus() == logo; })) << "the logo takes the focus";
    wxUIActionSimulator().Char(WXK_RETURN);
    ASSERT_TRUE(WaitFor([this] { return !m_browserCalls.empty(); }));
    EXPECT_EQ(m_browserCalls.size(), 1u);
}

} // namespace
