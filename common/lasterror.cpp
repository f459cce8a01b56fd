#include "common/lasterror.h"

LastErrorCodeRecord LastErrorCode;
LastErrorMessageRecord LastErrorMessage;

namespace {
ThreadErrorRecord* OwnRecordOfThisThread()
{
    // Null on the main thread and on threads the toolkit did not start.
    return dynamic_cast<ThreadErrorRecord*>(wxThread::This());
}
} // namespace

int LastErrorCodeRecord::Get() const
{
    // Only the process-wide record answers for threads without their own; a
    // copy of it (a formatting argument) holds its value of that moment.
    if (this == &LastErrorCode) {
        if (const ThreadErrorRecord* own = OwnRecordOfThisThread())
            return own->m_threadError.code;
    }
    return m_code.load();
}

LastErrorCodeRecord& LastErrorCodeRecord::operator=(int code)
{
    if (this == &LastErrorCode) {
        if (ThreadErrorRecord* own = OwnRecordOfThisThread()) {
            own->m_threadError.code = code;
            return *this;
        }
    }
    m_code = code;
    return *this;
}

wxString LastErrorMessageRecord::Get() const
{
    if (const ThreadErrorRecord* own = OwnRecordOfThisThread())
        return own->m_threadError.text;
    std::lock_guard<std::mutex> hold(m_lock);
    return m_text;
}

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
