/*
 * Tells whether the local saves or the cloud copy changed since the last transfer, by comparing
 * each with a small record in the user's local folder. The local side is reduced to one digest
 * over the folder's files, the cloud side to a number. Reading the record gives false when it is
 * missing or does not start with a number.
 */
#include "gamedata/savesync.h"

#include <wx/dir.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "common/folders.h"

namespace {

wxString RecordPath(const wxString& userLocalDir)
{
    return JoinPath(userLocalDir, wxS("savesync.txt"));
}

wxArrayString FilesBelow(const wxString& folder)
{
    wxArrayString files;
    if (wxDirExists(folder))
        wxDir::GetAllFiles(folder, &files, wxEmptyString, wxDIR_DEFAULT | wxDIR_NO_FOLLOW);
    // The order in which files are found can differ between file systems; sorting keeps the digest
    // of unchanged files the same.
    files.Sort();
    return files;
}

} // namespace

wxString DigestSaveFolder(const wxString& folder)
{
    wxLogNull quiet;
    if (!wxDirExists(folder))
        return wxString();
    wxString listing;
    for (const wxString& file : FilesBelow(folder)) {
        wxFileName name(file);
        name.MakeRelativeTo(folder);
        wxString digest;
        GetFileMD5String(file, digest);
        // A line holds, say, slot/a.dat, 12 and the file's MD5, split by tabs. Relative paths with
        // forward slashes keep the digest independent of where the folder lies.
        listing << name.GetFullPath(wxPATH_UNIX) << wxS('\t') << wxFileName::GetSize(file).ToString() << wxS('\t')
                << digest << wxS('\n');
    }
    const std::string bytes = listing.utf8_string();
    wxString digest;
    GetMD5String(bytes.data(), bytes.size(), digest);
    return digest;
}

wxDateTime NewestSaveFileTime(const wxString& folder)
{
    wxDateTime newest;
    for (const wxString& file : FilesBelow(folder)) {
        const wxDateTime modified = wxFileName(file).GetModificationTime();
        if (modified.IsValid() && (!newest.IsValid() || modified > newest))
            newest = modified;
    }
    return newest;
}

bool ReadSaveSyncRecord(const wxString& userLocalDir, SaveSyncRecord& record)
{
    wxLogNull quiet;
    wxFFile file(RecordPath(userLocalDir), wxS("rb"));
    wxString text;
    if (!file.IsOpened() || !file.ReadAll(&text, wxConvUTF8))
        return false;
    long long updatedAt = 0;
    if (!text.BeforeFirst(wxS('\n')).ToLongLong(&updatedAt))
        return false;
    record.cloudUpdatedAt = updatedAt;
    record.localDigest = text.AfterFirst(wxS('\n')).BeforeFirst(wxS('\n'));
    return true;
}

bool WriteSaveSyncRecord(const wxString& userLocalDir, const SaveSyncRecord& record)
{
    wxLogNull quiet;
    const wxString path = RecordPath(userLocalDir);
    MakeParentDirectories(path);
    const std::string text =
        wxString::Format(wxS("%lld\n%s\n"), static_cast<long long>(record.cloudUpdatedAt), record.localDigest)
            .utf8_string();
    wxFFile file(path + wxS(".tmp"), wxS("wb"));
    // Close is part of the test because buffered bytes may fail to reach the file only then; the
    // old record is replaced after it succeeds.
    const bool written = file.IsOpened() && file.Write(text.data(), text.size()) == text.size() && file.Close();
    return written && wxRenameFile(path + wxS(".tmp"), path, true);
}

bool LocalChangedSince(const SaveSyncRecord& record, const wxString& saveFolder)
{
    const wxString now = DigestSaveFolder(saveFolder);
    // Nothing local to lose, or exactly what was last synchronised.
    return !now.empty() && now != record.localDigest;
}

bool CloudChangedSince(const SaveSyncRecord& record, std::int64_t cloudUpdatedAt)
{
    // With 1700 on record, 1700 is unchanged and 1650 counts as changed although it is lower; a 0
    // on either side gives false.
    return record.cloudUpdatedAt != 0 && cloudUpdatedAt >= 1 && cloudUpdatedAt != record.cloudUpdatedAt;
}
