#pragma once
// One patch's bytes across attempts: what a cut-short download keeps in the
// patch's folder (the file and, beside it, a record of where it came from,
// the expected digest, the whole size and the server's validators), and how
// the next attempt goes on from there with a range request, or starts over
// when the server sends the whole file again or the file has changed.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <wx/string.h>

#include "updater/patchsink.h"
#include "updater/patchtransport.h"

// The record's name beside the kept part.
extern const wchar_t* const kPartialRecordName; // "patch.exe.part"

struct PartialRecord {
    std::string address; // where the kept part (its last piece) came from
    std::string md5;     // the digest the whole file must have
    std::int64_t size = -1;
    std::string etag;
    std::string lastModified;
};
// "key=value" lines; values never hold a line break.
std::string FormatPartialRecord(const PartialRecord& record);
bool ParsePartialRecord(const std::string& text, PartialRecord& record);
// The record in a held patch folder, read and replaced through it.
bool ReadPartialRecord(const platform::PrivateFolder& folder, PartialRecord& record);
// Replaces the record in one step (a new file renamed over the old one).
bool WritePartialRecord(const platform::PrivateFolder& folder, const PartialRecord& record);
// The same by the folder's path (for support and tests).
bool ReadPartialRecord(const wxString& folder, PartialRecord& record);
bool WritePartialRecord(const wxString& folder, const PartialRecord& record);

class PatchTransfer : public BodyReceiver {
public:
    struct Hooks {
        std::function<bool()> keepGoing; // false: nobody waits any more
        // total, done, and whether done jumped (a kept part taken up, a start
        // over) rather than grew by bytes received now.
        std::function<void(std::int64_t, std::int64_t, bool)> progress;
        // A line for the window's log.
        std::function<void(const wxString&)> notice;
    };
    // signedSize: the size the signature names (-1: none).
    PatchTransfer(std::shared_ptr<platform::PrivateFolder> folder, const wxString& expectedMd5, std::int64_t signedSize, bool signedPatch,
                  Hooks hooks);

    // Takes up the part an earlier attempt kept, when its record belongs to
    // this patch; the bytes kept (0: starts from nothing).
    std::int64_t TakeUpKeptPart();
    // The request that goes on from what is here.
    ReceiveRequest NextRequest(const wxString& address, const wxString& caBundlePath, long stallSeconds);
    // Drops every byte kept: the next request asks for the whole file.
    void StartOver();
    // Writes out what is buffered, so that the file holds every byte taken.
    void Keep();
    // Whether the whole announced file is here.
    bool IsWhole() const { return total >= 0 && done == total; }
    wxString FilePath() const;
    const std::shared_ptr<platform::PrivateFolder>& Folder() const { return m_folder; }

    bool Begin(const ResponseInfo& response) override;
    bool Accept(const void* bytes, std::size_t length) override;
    bool KeepGoing() override;

    std::int64_t total = -1;
    std::int64_t done = 0;
    std::int64_t attemptReceived = 0; // bytes of the last attempt
    bool opened = false;              // a body ever began
    bool cancelled = false;
    bool writeFailed = false;
    bool sizeRefused = false;
    bool changed = false; // the last answer belongs to another file than the kept part
    std::unique_ptr<PatchFileSink> sink;

private:
    bool BeginPart(const ResponseInfo& response);
    bool BeginWhole(const ResponseInfo& response);
    void Record(const ResponseInfo& response);

    std::shared_ptr<platform::PrivateFolder> m_folder;
    std::string m_expectedMd5;
    std::int64_t m_signedSize;
    bool m_signedPatch;
    Hooks m_hooks;
    PartialRecord m_record;
    std::string m_address; // of the running attempt
};
