#include "common/lasterror.h"

int LastErrorCode = 0;
wxString LastErrorMessage;

void SetLastErrorInfo(int code, const wxString& text)
{
    LastErrorCode = code;
    LastErrorMessage = text;
}

wxString FormatLastErrorCode(int code)
{
    return wxString::Format("ERROR : 0x%x", code);
}
