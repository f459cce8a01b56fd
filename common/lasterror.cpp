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

namespace {
ThreadErrorRecord* OwnRecordOfThisThread()
{
    // Null on the main thread and on threads the toolkit did not start.
    return dynamic_cast<ThreadErrorRecord*>(wxThread::This());
}
} // namespace

void SetLastErrorInfo(int code, const wxString& text)
{
    if (ThreadErrorRecord* own = OwnRecordOfThisThread()) {
        own->m_threadError.code = code;
        own->m_threadError.text = text;
        return;
    }
    // Copied outside the lock; code and text change together under it.
    wxString copy(text);
    std::lock_guard<std::mutex> hold(LastErrorMessage.m_lock);
    LastErrorCode.m_code = code;
    LastErrorMessage.m_text.swap(copy);
}

LastErrorInfo ThreadLastError()
{
    if (ThreadErrorRecord* own = OwnRecordOfThisThread())
        return own->m_threadError;
    std::lock_guard<std::mutex> hold(LastErrorMessage.m_lock);
    return LastErrorInfo{LastErrorCode.Get(), LastErrorMessage.m_text};
}

wxString FormatLastErrorCode(int code)
{
    return wxString::Format("ERROR : 0x%x", code);
}
