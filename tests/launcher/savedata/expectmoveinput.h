#pragma once
// The player at the move's input dialog: types a name and presses "決定",
// or cancels.

#include <vector>

#include <gtest/gtest.h>
#include <wx/textctrl.h>

#include "launcher/savedata/localmove.h"
#include "tests/support/findwindow.h"
#include "tests/support/wxtesting.h"

class ExpectMoveInput : public wxExpectModalBase<dialogLocalMoveSaveDataEx, ExpectMoveInput> {
public:
    explicit ExpectMoveInput(const wxString& name, int result = wxID_OK) : m_name(name), m_result(result) {}

protected:
    int OnInvoked(dialogLocalMoveSaveDataEx* dialog) const override
    {
        EXPECT_EQ(dialog->GetTitle(), wxS("セーブデータの移動"));
        std::vector<wxTextCtrl*> fields;
        CollectWindows(dialog, fields);
        EXPECT_EQ(fields.size(), 1u);
        if (fields.size() == 1)
            fields[0]->SetValue(m_name);
        EXPECT_EQ(dialog->GetUserNameText(), m_result == wxID_OK ? m_name : dialog->GetUserNameText());
        return m_result;
    }
    wxString GetDefaultDescription() const override { return wxS("move input dialog"); }

private:
    wxString m_name;
    int m_result;
};
