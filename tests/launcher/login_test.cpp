// The sign-in dialog on its own.
#include "tests/launcher/launcherfixture.h"

#include <wx/app.h>
#include <wx/button.h>

namespace {

// The vectors hold the controls in the order CollectWindows finds them, and the tests rely on it:
// fields are mail then password, boxes are save then offline, buttons are sign-in then
// registration. The dialog owns the controls, so the pointers are good only while it lives.
struct LoginControls {
    std::vector<wxTextCtrl*> fields;
    std::vector<wxCheckBox*> boxes;
    std::vector<wxButton*> buttons;
};

LoginControls ControlsOf(dialogLoginEx& dialog)
{
    LoginControls controls;
    CollectWindows(&dialog, controls.fields);
    CollectWindows(&dialog, controls.boxes);
    CollectWindows(&dialog, controls.buttons);
    return controls;
}

// The event is handled before this returns, so a test can check the outcome on the next line. It
// goes straight to the button and would reach the handlers of a disabled one as well.
void Click(wxButton* button)
{
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

void Toggle(wxCheckBox* box, bool value)
{
    // SetValue changes the box without sending an event, so the event a real click would cause is
    // sent by hand; otherwise the dialog's handler would not run.
    box->SetValue(value);
    wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
    event.SetEventObject(box);
    event.SetInt(value);
    box->ProcessWindowEvent(event);
}

// One stored value is enough to tick the save box: "PasswordOnly" has an empty mail address and
// still expects true, while only "Nothing" expects false.
struct PrefillCase {
    const char* name;
    const char* mail;
    const char* password;
    bool saveChecked;
};

class LoginPrefillTest : public ::testing::TestWithParam<PrefillCase> {};

TEST_P(LoginPrefillTest, FieldsAndSaveBoxFollowWhatWasStored)
{
    dialogLoginEx dialog(nullptr, GetParam().mail, GetParam().password);
    LoginControls controls = ControlsOf(dialog);
    ASSERT_EQ(controls.fields.size(), 2u);
    ASSERT_EQ(controls.boxes.size(), 2u);
    ASSERT_EQ(controls.buttons.size(), 2u);
    EXPECT_EQ(dialog.GetMailAddress(), wxString(GetParam().mail));
    EXPECT_EQ(dialog.GetPassword(), wxString(GetParam().password));
    EXPECT_EQ(controls.boxes[0]->GetValue(), GetParam().saveChecked);
    EXPECT_FALSE(controls.boxes[1]->GetValue());
    EXPECT_TRUE(controls.fields[1]->HasFlag(wxTE_PASSWORD));
    EXPECT_EQ(controls.fields[0]->GetName(), wxS("text"));
    EXPECT_EQ(dialog.GetTitle(), wxS("サインイン"));
    EXPECT_TRUE(controls.buttons[0]->IsEnabled());
    EXPECT_FALSE(controls.buttons[1]->IsEnabled()) << "registration stays greyed out";
}

const PrefillCase kPrefillCases[] = {
    {"Nothing", "", "", false},
    {"MailOnly", "ann@example.com", "", true},
    {"PasswordOnly", "", "secret", true},
    {"Both", "ann@example.com", "secret", true},
};

INSTANTIATE_TEST_SUITE_P(Launcher, LoginPrefillTest, ::testing::ValuesIn(kPrefillCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoginDialog, OfflineBoxRenamesTheSignInButton)
{
    dialogLoginEx dialog(nullptr, "", "");
    LoginControls controls = ControlsOf(dialog);
    Toggle(controls.boxes[1], true);
    EXPECT_EQ(controls.buttons[0]->GetLabel(), wxS("オフライン"));
    Toggle(controls.boxes[1], false);
    EXPECT_EQ(controls.buttons[0]->GetLabel(), wxS("サインイン"));
}

struct MissingInputCase {
    const char* name;
    const char* mail;
    const char* password;
    bool offline;
};

class LoginMissingInputTest : public ::testing::TestWithParam<MissingInputCase> {};

TEST_P(LoginMissingInputTest, ShowsTheMessageAndStaysOpen)
{
    dialogLoginEx dialog(nullptr, GetParam().mail, GetParam().password);
    LoginControls controls = ControlsOf(dialog);
    // Set without an event, since only the box's value matters here. "NoPasswordOffline" shows
    // that going offline does not excuse a missing password.
    controls.boxes[1]->SetValue(GetParam().offline);
    dialog.Show();
    // The message box opens inside the click handler, so the expectation has to wrap the click
    // itself.
    wxTEST_DIALOG(Click(controls.buttons[0]),
                  ExpectMessage(wxS("サインインできません"), wxS("パスワードまたはユーザーIDの入力が行われていません。"),
                                wxICON_EXCLAMATION));
    EXPECT_TRUE(dialog.IsShown());
    // A dialog's return code starts at zero and changes when the dialog is ended, so zero shows
    // that the click did not end it.
    EXPECT_EQ(dialog.GetReturnCode(), 0);
}

const MissingInputCase kMissingInputCases[] = {
    {"BothEmpty", "", "", false},
    {"NoPassword", "ann@example.com", "", false},
    {"NoMail", "", "secret", false},
    {"NoPasswordOffline", "ann@example.com", "", true},
};

INSTANTIATE_TEST_SUITE_P(Launcher, LoginMissingInputTest, ::testing::ValuesIn(kMissingInputCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoginDialog, SignInButtonWithBothFieldsEndsWithOk)
{
    dialogLoginEx dialog(nullptr, "", "");
    LoginControls controls = ControlsOf(dialog);
    // ShowModal blocks, so the input is queued beforehand and runs inside its event loop.
    // Capturing by reference works because the locals outlive that loop.
    wxTheApp->CallAfter([&] {
        controls.fields[0]->SetValue("ann@example.com");
        controls.fields[1]->SetValue("secret");
        Click(controls.buttons[0]);
    });
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    EXPECT_EQ(dialog.GetMailAddress(), wxS("ann@example.com"));
    EXPECT_EQ(dialog.GetPassword(), wxS("secret"));
}

TEST(LoginDialog, ClosingItEndsWithCancel)
{
    // Both fields are filled, so the cancel result comes from closing and not from missing input.
    dialogLoginEx dialog(nullptr, "ann@example.com", "secret");
    wxTheApp->CallAfter([&] { dialog.Close(); });
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
}

} // namespace
