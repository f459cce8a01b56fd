#pragma once
// A log target that keeps the records of one test, so it can check what was
// logged: level, unit (the record's component), function and text.

#include <vector>

#include <wx/log.h>

class RecordingLog : public wxLog {
public:
    struct Record {
        wxLogLevel level;
        wxString component;
        wxString function;
        wxString message;
    };
    std::vector<Record> records;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override
    {
        records.push_back({level, info.component, wxString::FromUTF8(info.func ? info.func : ""), message});
    }
};
