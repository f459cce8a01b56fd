#include "common/lasterror.h"

LastErrorCodeRecord LastErrorCode;
LastErrorMessageRecord LastErrorMessage;

LastErrorCodeRecord& LastErrorCodeRecord::operator=(int code)
{
    m_code = code;
    return *this;
}

wxString LastErrorMessageRecord::Get() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_text;
}

void SetLastErrorInfo(int code, const wxString& text)
{
    // Copied outside the lock; code and text change together under it.
    wxString copy(text);
    std::lock_guard<std::mutex> hold(LastErrorMessage.m_lock);
    LastErrorCode.m_code = code;
    LastErrorMessage.m_text.swap(copy);
}

wxString FormatLastErrorCode(int code)
{
    return wxString::Format("ERROR : 0x%x", code);
}
