#pragma once
// Per-user folders, digests and folder helpers. Paths use the platform's
// separator (wxFILE_SEP_PATH).

#include <cstddef>
#include <functional>

#include <wx/string.h>

// The application folder ("TARNHOLME/Veltra" under the roaming data folder;
// on Linux under $XDG_DATA_HOME) and the local one (Linux: $XDG_STATE_HOME).
wxString GetApplicationDirectory();
wxString GetLocalApplicationDirectory();

// MD5 of a name's code page 932 bytes, as many bytes as the name has UTF-16
// units, in lower-case hexadecimal.
wxString GetUserDigest(const wxString& name);

// The path of one name inside a folder, joined by the toolkit with one
// separator (the folder may end in one).
wxString JoinPath(const wxString& folder, const wxString& name);
// The folder without the separators it ends in (a lone separator stays), so
// that paths made from it (siblings, a journal beside it) name it alike.
wxString WithoutTrailingSeparator(const wxString& folder);

bool GetMD5String(const void* bytes, std::size_t length, wxString& out);
bool GetFileMD5String(const wxString& path, wxString& out);

// The signed-in user: the user name of the last successful sign-in (the
// store key "LastSignInUser"); empty when nobody has signed in yet.
wxString SignedInUser();
// Records the user name of a successful sign-in.
bool SetSignedInUser(const wxString& userName);

bool GetUserDirectory(wxString& out, const wxString& userName);
bool GetSignedInUserDirectory(wxString& out);
bool GetSignedInUserLocalDirectory(wxString& out);
bool GetSaveDirectory(wxString& out);
bool DeleteSaveDirectory();
// Recursive copy. True only when every file and sub-folder was copied: a
// backup that misses a file is no backup. Links are never followed.
bool CopyDirectory(const wxString& source, const wxString& destination, bool overwrite);
// The one recursive delete: removes the folder with everything in it; links
// inside are removed, never followed. False when it does not exist or
// something in it could not be deleted.
bool DeleteDirectory(const wxString& folder);
// DeleteDirectory for a place that may hold nothing, a folder or a link:
// true when nothing is left there (a link is removed itself).
bool RemoveFolderTree(const wxString& path);
void MakeParentDirectories(const wxString& path);

// A plain rename of a folder onto a path that does not exist. The toolkit's
// file rename falls back to copying, which for a folder leaves a stray file
// at the target; this never copies.
bool RenameFolder(const wxString& from, const wxString& to);
using FolderRename = std::function<bool(const wxString& from, const wxString& to)>;
// A sibling path of folder (no trailing separator) that does not exist yet:
// folder + "." + tag + "-" + a part unique to this process and call.
wxString UniqueSiblingPath(const wxString& folder, const wxString& tag);

// The one folder swap: puts replacement in the place of target. An existing
// target is renamed to aside first (a path that does not exist) and is left
// there for the caller; when the replacement cannot take its place the
// target is put back.
enum class SwapOutcome {
    Swapped,        // replacement is now target; the old target is at aside
    NothingChanged, // a rename failed; both folders are where they were
    LeftAside,      // the replacement failed and the old target could not be
                    // put back: it lies at aside
};
// rename: RenameFolder, or a test's stand-in.
SwapOutcome SwapFolder(const wxString& replacement, const wxString& target, const wxString& aside,
                       const FolderRename& rename = RenameFolder);
