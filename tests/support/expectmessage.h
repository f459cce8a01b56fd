#pragma once
// The player's answer to a message box, for the toolkit's dialog hooks.

#include <gtest/gtest.h>
#include <wx/msgdlg.h>

#include "tests/support/wxtesting.h"

// A message box with this caption whose text contains the given part.
class ExpectMessage : public wxExpectModalBase<wxMessageDialog, ExpectMessage> {
public:
    ExpectMessage(const wxString& caption, const wxString& textPart, long icon, int answer = wxID_OK)
        : m_caption(caption), m_textPart(textPart), m_icon(icon), m_answer(answer) {}

protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        EXPECT_EQ(dialog->GetCaption(), m_caption);
        EXPECT_TRUE(dialog->GetMessage().Contains(m_textPart))
            << "message: " << dialog->GetMessage().utf8_str() << "\nexpected part: " << m_textPart.utf8_str();
        EXPECT_TRUE(dialog->GetMessageDialogStyle() & m_icon) << "caption: " << m_caption.utf8_str();
        return m_answer;
    }
    wxString GetDefaultDescription() const override { return wxS("message box ") + m_caption; }

private:
    wxString m_caption;
    wxString m_textPart;
    long m_icon;
    int m_answer;
};
