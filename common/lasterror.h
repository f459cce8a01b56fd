#pragma once
// The process-wide last-error record: a code and a text, set together by
// SetLastErrorInfo. Each read and write takes the record's lock, so a reader
// never sees a torn text.
//
// A worker of the kit (client/worker.h) keeps a record of its own instead:
// SetLastErrorInfo on its thread writes that one, and reading `LastErrorCode`
// or `LastErrorMessage` there reads it too, so code that saves and restores
// the record around a step works alike on every thread. The worker sends what
// it met in its report, and the window writes the process-wide record from the
// report it handles. So what a window shows never depends on when another
// thread failed.
//
// `LastErrorCode` reads as an int and `LastErrorMessage` as a wxString, as the
// plain variables they replace did.

#include <atomic>
#include <mutex>
#include <ostream>

#include <wx/string.h>
#include <wx/thread.h>

struct LastErrorInfo;

class LastErrorCodeRecord {
public:
    LastErrorCodeRecord() = default;
    // A copy holds the code of that moment (the toolkit's formatting takes
    // its arguments by value).
    LastErrorCodeRecord(const LastErrorCodeRecord& other) : m_code(other.Get()) {}
    LastErrorCodeRecord& operator=(const LastErrorCodeRecord&) = delete;

    // The calling thread's code: its own on a thread that keeps a record.
    operator int() const { return Get(); }
    int Get() const;
    // Changes the calling thread's code alone (tests reset it this way).
    LastErrorCodeRecord& operator=(int code);

private:
    friend void SetLastErrorInfo(int code, const wxString& text);
    friend LastErrorInfo ThreadLastError();
    std::atomic<int> m_code{0};
};

class LastErrorMessageRecord {
public:
    LastErrorMessageRecord() = default;
    LastErrorMessageRecord(const LastErrorMessageRecord&) = delete;
    LastErrorMessageRecord& operator=(const LastErrorMessageRecord&) = delete;

    // A copy of the calling thread's text (its own on a thread that keeps a
    // record), taken under the lock.
    wxString Get() const;
    operator wxString() const { return Get(); }
    bool empty() const { return Get().empty(); }

private:
    friend void SetLastErrorInfo(int code, const wxString& text);
    friend LastErrorInfo ThreadLastError();
    mutable std::mutex m_lock;
    wxString m_text;
};

extern LastErrorCodeRecord LastErrorCode;
extern LastErrorMessageRecord LastErrorMessage;

// A code and its text, as a value.
struct LastErrorInfo {
    int code = 0;
    wxString text;
};

// The base of a thread that keeps its own record (the kit's WorkerThread):
// SetLastErrorInfo on that thread writes this record, never the process-wide
// one. Only its own thread touches it.
class ThreadErrorRecord {
public:
    virtual ~ThreadErrorRecord() = default;

private:
    friend void SetLastErrorInfo(int code, const wxString& text);
    friend LastErrorInfo ThreadLastError();
    friend class LastErrorCodeRecord;
    friend class LastErrorMessageRecord;
    LastErrorInfo m_threadError;
};

// Sets the calling thread's record: its own on a thread that keeps one,
// else the process-wide record.
void SetLastErrorInfo(int code, const wxString& text);
// What SetLastErrorInfo last wrote for the calling thread (a copy).
LastErrorInfo ThreadLastError();

inline bool operator==(const LastErrorMessageRecord& record, const wxString& text) { return record.Get() == text; }
inline bool operator==(const LastErrorMessageRecord& record, const char* text) { return record.Get() == text; }
inline bool operator==(const LastErrorMessageRecord& record, const wchar_t* text) { return record.Get() == text; }
template <typename Text>
bool operator==(const Text& text, const LastErrorMessageRecord& record) { return record == text; }
template <typename Text>
bool operator!=(const LastErrorMessageRecord& record, const Text& text) { return !(record == text); }
template <typename Text>
bool operator!=(const Text& text, const LastErrorMessageRecord& record) { return !(record == text); }
inline std::ostream& operator<<(std::ostream& out, const LastErrorCodeRecord& record) { return out << record.Get(); }
inline std::ostream& operator<<(std::ostream& out, const LastErrorMessageRecord& record)
{
    return out << record.Get().utf8_string();
}

// wxString::Format and the log functions print the code as the int it is.
#if wxUSE_UNICODE_WCHAR
template <>
struct wxArgNormalizerWchar<LastErrorCodeRecord> : public wxArgNormalizerWchar<int> {
    wxArgNormalizerWchar(const LastErrorCodeRecord& record, const wxFormatString* format, unsigned index)
        : wxArgNormalizerWchar<int>(record.Get(), format, index)
    {
    }
};
#endif

// The form windows show the code in: "ERROR : 0x58".
wxString FormatLastErrorCode(int code);
