#pragma once
// Per-user folders, digests and folder helpers. Paths use the platform's
// separator (wxFILE_SEP_PATH).

#include <cstddef>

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
bool CopyDirectory(const wxString& source, const wxString& destination, bool overwrite);
bool DeleteDirectory(const wxString& folder);
void MakeParentDirectories(const wxString& path);
