#pragma once
// The save package and the three save data requests of the online service.
//
// A save package is a document (see common/servicedocument.h) with two
// entries: "data", the ZIP archive of the save folder (launcher/savearchive.h),
// and "reg_key", the eight save numbers of the registry keys "Save0" to
// "Save7" below the store key, as unsigned decimals joined by ",".
//
// Every function reports failure by its result and the last-error record; none
// keeps state. They run on the save data manager's workers and touch no window.

#include <cstdint>
#include <vector>

#include <wx/buffer.h>
#include <wx/string.h>

using SavePackage = std::vector<std::uint8_t>;

// The save folder and the numbers as one package. False (package empty) with
// 0x5b/0x5c when a number is missing or 0x5a when the folder cannot be archived
// (or its archive not kept in a temporary file on the way).
bool PackSaveData(const wxString& folder, SavePackage& package);

// Writes the package's numbers, then replaces the save folder by its archive.
// False with 0x58 (not one document, or a damaged archive: the save folder is
// then kept as it was), 0x59 (an entry missing) or a number failure 0x5d-0x5f.
bool RestoreSaveData(const wxString& folder, const SavePackage& package);

// "n0,n1,...,n7". False with 0x5b (a "Save%d" key missing) or 0x5c (its
// "value" missing or not a 32-bit number).
bool ReadSaveNumbers(wxString& numbers);

// Writes one "Save%d" key per piece of the comma-separated text, stopping at
// the end or at the first empty piece after a number was written. False with
// 0x5d (key cannot be created), 0x5e (piece not an unsigned 32-bit decimal)
// or 0x5f (value cannot be written); keys written before stay written.
bool WriteSaveNumbers(const wxString& numbers);

// The service requests. Each returns true when the service answered with one
// complete document, whatever its fields; false when the exchange failed
// (0x56, 0x57) or the reply is not one document (0x58). A missing field sets
// 0x59 and leaves its output as it was, so callers pass returnCode in as -1.

// updatedAt: the "updated_at" of the first "save_data" element (seconds since
// 1970), untouched when the list is empty.
bool RequestSaveDataList(const wxString& sessionKey, const wxString& userName,
                         int& returnCode, std::int64_t& updatedAt);

// With return code 0 the package is the reply's "body" once its MD5 digest
// equals "md5" exactly; otherwise the package stays empty and the record
// shows 0x60.
bool RequestSaveDataDownload(const wxString& sessionKey, const wxString& userName,
                             int& returnCode, SavePackage& package);

bool RequestSaveDataUpload(const wxString& sessionKey, const SavePackage& package,
                           int& returnCode);

// PackSaveData and RequestSaveDataUpload in two steps that hold the package
// once: the upload request document ("body" the package, "md5" its digest,
// "session_key") is laid out in one buffer of its final size, the archive
// read into its place from a temporary file. False as PackSaveData.
bool PackSaveUploadRequest(const wxString& folder, const wxString& sessionKey, wxMemoryBuffer& request);
// Sends such a request; true and false as RequestSaveDataUpload.
bool SendSaveUploadRequest(const wxMemoryBuffer& request, int& returnCode);
