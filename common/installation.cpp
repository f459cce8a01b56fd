/*
 * Derives the paths of an installation from its folder and looks for the game executable on the
 * disk. Installation::At fills the fields once; the stored gameExecutable is what was found then,
 * while the member FindGameExecutable searches again with the same folder and name but stores
 * nothing.
 */
#include "common/installation.h"

#include <wx/filename.h>

#include "common/patchsignature.h"

const wchar_t* const kUpdaterFileName = L"updater.exe";
const wchar_t* const kGameFileName = L"game.exe";
const wchar_t* const kGameFolderName = L"game";
const wchar_t* const kDocFolderName = L"Doc";
const wchar_t* const kCaBundleFileName = L"cacert.pem";

bool FindGameExecutable(const wxString& baseDir, wxString& out, const wxString& gameFileName)
{
    // The game subfolder wins when both places hold the file; out is left untouched when neither
    // does.
    for (const wxString& folder : {JoinPath(baseDir, kGameFolderName), baseDir}) {
        wxFileName candidate(folder, gameFileName);
        if (candidate.FileExists()) {
            candidate.MakeAbsolute();
            out = candidate.GetFullPath();
            return true;
        }
    }
    return false;
}

Installation Installation::At(const wxString& folder, const wxString& gameFileName)
{
    // DirName makes the last component a folder too; read as a file name, GetPath would drop it.
    wxFileName absolute = wxFileName::DirName(folder);
    absolute.MakeAbsolute();
    Installation installation;
    // Without the separator the folder's own name stays its last component.
    installation.folder = absolute.GetPath();
    installation.docFolder = JoinPath(installation.folder, kDocFolderName);
    installation.caBundlePath = JoinPath(installation.docFolder, kCaBundleFileName);
    installation.updaterPath = JoinPath(installation.folder, kUpdaterFileName);
    installation.gameFileName = wxString(gameFileName).Trim();
    // Comes last because the search reads folder and gameFileName.
    installation.gameExecutable = installation.FindGameExecutable();
    return installation;
}

wxString Installation::FindGameExecutable() const
{
    wxString path;
    return ::FindGameExecutable(folder, path, gameFileName) ? path : wxString();
}

wxString Installation::TrustedKeysPath() const
{
    return wxFileName(docFolder, wxString::FromUTF8(kUpdateKeysFileName)).GetFullPath();
}

wxString Installation::GameFolder() const
{
    return wxFileName(gameExecutable).GetPath();
}
