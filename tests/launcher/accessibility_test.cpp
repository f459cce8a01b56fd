// What a screen reader finds in each window of the launcher: every control
// that takes the focus, and every picture, has a name; dialogs are dialogs;
// and no label is English.
#include "tests/launcher/launcherfixture.h"

#include <cctype>
#include <functional>
#include <memory>
#include <vector>

#include <wx/menuitem.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/statbmp.h>

#include "common/valuestore.h"
#include "launcher/savedata/localmove.h"
#include "launcher/settings/configdialog.h"
#include "ui/accessiblenames.h"
#include "ui/handlergate.h"

namespace {

// The controls below root without a name, as "class (label)".
void CollectNameless(wxWindow* root, wxArrayString& out)
{
    for (wxWindow* child : root->GetChildren()) {
        const bool picture = dynamic_cast<wxStaticBitmapBase*>(child) || dynamic_cast<LinkBitmap*>(child);
        // A panel only holds the controls a screen reader announces.
        const bool container = dynamic_cast<wxPanel*>(child) && !dynamic_cast<wxNotebook*>(child);
        if (child->IsShown() && !container && (picture || child->AcceptsFocusFromKeyboard())
            && AccessibleNameOf(child).empty())
            out.Add(wxString(child->GetClassInfo()->GetClassName()) + wxS(" (") + child->GetLabel() + wxS(")"));
        CollectNameless(child, out);
    }
}

// Labels made of ASCII letters alone, but for the volume names of the
// settings ("BGM", "SE"), which the game itself uses.
void CollectEnglishLabels(wxWindow* root, wxArrayString& out)
{
    for (wxWindow* child : root->GetChildren()) {
        const wxString label = wxStripMenuCodes(child->GetLabel());
        bool letters = false, ascii = true;
        for (wxUniChar c : label) {
            ascii = ascii && c.IsAscii();
            letters = letters || (c.IsAscii() && std::isalpha(static_cast<unsigned char>(c.GetValue())));
        }
        if (dynamic_cast<wxControl*>(child) && !dynamic_cast<wxTextCtrl*>(child) && ascii && letters
            && label != wxS("BGM") && label != wxS("SE"))
            out.Add(label);
        CollectEnglishLabels(child, out);
    }
}

void ExpectNamedAndJapanese(wxWindow* window)
{
    wxArrayString nameless;
    CollectNameless(window, nameless);
    EXPECT_TRUE(nameless.empty()) << wxJoin(nameless, ',').utf8_string();
    wxArrayString english;
    CollectEnglishLabels(window, english);
    EXPECT_TRUE(english.empty()) << wxJoin(english, ',').utf8_string();
}

class AccessibilityTest : public LauncherTest {};

TEST_F(AccessibilityTest, EveryControlOfEveryWindowHasAName)
{
    ASSERT_TRUE(SetRegistryValue("LastSignInUser", kUserName));
    TestFrame* frame = MakeFrame();
    frame->UpdateSignInState(false, wxString());
    frame->Show();
    struct Window {
        const char* name;
        std::function<wxTopLevelWindow*()> make;
    };
    const Window windows[] = {
        {"sign-in", [frame] { return new dialogLoginEx(frame, wxString(), wxString()); }},
        {"settings", [frame] { return new ConfigDialog(frame); }},
        {"save data manager",
         [this, frame] {
             return new dialogSaveDataManagerEx(frame, wxString(), Path("save"), wxString(kUserName),
                                                SaveDataManagerOptions());
         }},
        {"move", [frame] { return new dialogLocalMoveSaveDataEx(frame); }},
    };
    {
        SCOPED_TRACE("main window");
        ExpectNamedAndJapanese(frame);
    }
    for (const Window& window : windows) {
        SCOPED_TRACE(window.name);
        wxTopLevelWindow* dialog = window.make();
        dialog->Show();
        ExpectNamedAndJapanese(dialog);
        EXPECT_EQ(AccessibleRoleOf(dialog), wxS("dialog"));
        EXPECT_EQ(AccessibleNameOf(dialog), dialog->GetTitle());
        delete dialog;
    }
}

} // namespace
