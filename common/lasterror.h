#pragma once
// The process-wide last-error record. Workers write it without a lock; a
// window reads it only after its worker has reported failure.

#include <wx/string.h>

extern int LastErrorCode;
extern wxString LastErrorMessage;

void SetLastErrorInfo(int code, const wxString& text);

// The form windows show the code in: "ERROR : 0x58".
wxString FormatLastErrorCode(int code);
