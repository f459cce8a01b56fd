#pragma once
// Turns toolkit assertions into test failures instead of dialogs.

#include <gtest/gtest.h>
#include <wx/debug.h>
#include <wx/string.h>

inline void VeltraTestAssertHandler(const wxString& file, int line, const wxString& func,
                                    const wxString& cond, const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str(), line)
        << "wx assertion in " << func.utf8_str() << ": " << cond.utf8_str() << " " << msg.utf8_str();
}
