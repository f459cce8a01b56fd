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
#include <functional>
#include <vector>

#include <wx/buffer.h>
#include <wx/string.h>

#include "client/serviceclient.h"
#include "common/folders.h"
#include "gamedata/savearchive.h"

using SavePackage = std::vector<std::uint8_t>;
struct FolderJournal;

// The most numbers a package may carry: the game has eight.
constexpr int kSaveNumberCount = 8;

// The save folder and the numbers as one package. False (package empty) with
// 0x5b/0x5c when a number is missing, 0x5a when the folder cannot be archived,
// 0x6d when its archive cannot be kept in a temporary file on the way, or 0x6e
// when the package would be larger than a download brings back.
bool PackSaveData(const wxString& folder, SavePackage& package);

// Replaces the save folder by the package's archive, then writes its
// numbers: a StagedRestore staged and committed at once. False with 0x58
// (not one document, a damaged archive or more than eight numbers), 0x59 (an
// entry missing), 0x5e (a piece not a number) - nothing is written then - or
// 0x5d/0x5f when the numbers cannot be written (the old folder and numbers
// are put back).
bool RestoreSaveData(const wxString& folder, const SavePackage& package);

// The steps of a restore's commit, for tests that end the process there.
enum class RestoreStep { JournalWritten, TargetAside, Swapped, NumbersWritten, Finished };

struct RestoreOptions {
    ExtractBudget budget;
    // Where the replaced save folder is kept ("save" in it, its numbers in
    // "numbers.txt"); empty: it is deleted.
    wxString backup;
    // Called after each step; tests end the process there.
    std::function<void(RestoreStep)> atStep;
    // The rename of the swap (the save folder aside, the staged folder in
    // its place); tests make it fail or wait.
    FolderRename rename = RenameFolder;
};

// A restore in two steps: Stage checks the whole package and unpacks it into
// a folder of its own beside the save folder, touching nothing else; Commit
// swaps that folder in and writes the numbers under a journal
// (gamedata/savejournal.h), so that an interrupted commit is
// finished or rolled back by the next start. A staged folder never
// committed is removed with the object.
class StagedRestore {
public:
    explicit StagedRestore(const wxString& folder, RestoreOptions options = RestoreOptions());
    ~StagedRestore();
    StagedRestore(const StagedRestore&) = delete;
    StagedRestore& operator=(const StagedRestore&) = delete;

    // False with the codes of RestoreSaveData; nothing but the staged folder
    // was written.
    bool Stage(const SavePackage& package);
    // The same from a folder (a backup) and its numbers (empty: none are
    // written); false with 0x5a when the folder is missing, 0x6d when it
    // cannot be copied whole (a full disk).
    bool StageFolder(const wxString& source, const wxString& numbers);

    enum class Result {
        Committed,
        Stopped,    // mayCommit said no: the staged folder is gone, nothing changed
        FolderBusy, // the journal could not be written (0x6d) or the save
                    // folder not renamed (0x5a, a file in it held open):
                    // nothing changed
        Failed,     // the numbers could not be written: old data put back
    };
    // mayCommit is asked right before the swap, the point after which the
    // package replaces the local data.
    Result Commit(const std::function<bool()>& mayCommit = {});

private:
    void Step(RestoreStep step) const;
    bool PrepareBackup(const wxString& oldNumbers);
    Result UndoSwap(const FolderJournal& journal);

    wxString m_target;
    RestoreOptions m_options;
    wxString m_staging;
    wxString m_numbers;
    bool m_emptyArchive = false;
};

// "n0,n1,...,n7". False with 0x5b (a "Save%d" key missing) or 0x5c (its
// "value" missing or not a 32-bit number).
bool ReadSaveNumbers(wxString& numbers);

// Writes one "Save%d" key per piece of the comma-separated text, stopping at
// the end or at the first empty piece after a number was written. False with
// 0x5d (key cannot be created), 0x5e (piece not an unsigned 32-bit decimal)
// or 0x5f (value cannot be written); keys written before stay written.
bool WriteSaveNumbers(const wxString& numbers);

// The service requests, over HTTPS to the service's HTTPS address
// (client/sessionexchange.h: they carry the session key, verified against
// the CA bundle set there). Each returns true when the service answered with one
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
// progress follows the reply's bytes (ServiceClient::Exchange).
bool RequestSaveDataDownload(const wxString& sessionKey, const wxString& userName,
                             int& returnCode, SavePackage& package, const ReplyProgress& progress = ReplyProgress());

// A package larger than kSavePackageLimit (common/savelimits.h), which no
// download could bring back, is refused with 0x6e before anything is sent.
bool RequestSaveDataUpload(const wxString& sessionKey, const SavePackage& package,
                           int& returnCode);

// PackSaveData and RequestSaveDataUpload in two steps that hold the package
// once: the upload request document ("body" the package, "md5" its digest,
// "session_key") is laid out in one buffer of its final size, the archive
// read into its place from a temporary file. False as PackSaveData.
bool PackSaveUploadRequest(const wxString& folder, const wxString& sessionKey, wxMemoryBuffer& request);
// Sends such a request; true and false as RequestSaveDataUpload.
bool SendSaveUploadRequest(const wxMemoryBuffer& request, int& returnCode);
