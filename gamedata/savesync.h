#pragma once
// What the launcher knew of both copies at the last upload or download, per
// user: the cloud copy's "updated_at" (the service's own number, compared for
// equality only, so no clock of any machine plays a part) and a digest of the
// local save folder's files. A transfer that would overwrite a copy changed
// since then asks the player first.

#include <cstdint>

#include <wx/datetime.h>
#include <wx/string.h>

struct SaveSyncRecord {
    std::int64_t cloudUpdatedAt = 0; // 0: unknown (an upload whose time the
                                     // next list brings)
    wxString localDigest;            // empty: no local save folder
};

// MD5 over the sorted list of every file's relative name, size and MD5;
// empty when the folder does not exist.
wxString DigestSaveFolder(const wxString& folder);
// The newest modification time of a file in the folder (invalid: none).
wxDateTime NewestSaveFileTime(const wxString& folder);

// The record lives in the user's local folder ("savesync.txt").
bool ReadSaveSyncRecord(const wxString& userLocalDir, SaveSyncRecord& record);
bool WriteSaveSyncRecord(const wxString& userLocalDir, const SaveSyncRecord& record);

// A download would overwrite local changes made since the record.
bool LocalChangedSince(const SaveSyncRecord& record, const wxString& saveFolder);
// An upload would overwrite a cloud copy another machine stored since.
bool CloudChangedSince(const SaveSyncRecord& record, std::int64_t cloudUpdatedAt);
