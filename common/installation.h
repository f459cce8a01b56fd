#pragma once
// Where the installed files are: computed once when a program starts, from
// the installation folder, and handed to its window, so that no part of a
// program finds them through the working folder behind the others' backs.

#include <wx/string.h>

#include "common/folders.h"

// Installation file names; the same on every platform.
extern const wchar_t* const kUpdaterFileName;  // "updater.exe"
extern const wchar_t* const kGameFileName;     // "game.exe"
extern const wchar_t* const kGameFolderName;   // "game"
extern const wchar_t* const kDocFolderName;    // "Doc"
extern const wchar_t* const kCaBundleFileName; // "cacert.pem"

// gameFileName in base/"game", else in base itself; its absolute path, or
// false when neither exists.
bool FindGameExecutable(const wxString& baseDir, wxString& out, const wxString& gameFileName = kGameFileName);

struct Installation {
    wxString folder;           // absolute
    wxString docFolder;        // folder/Doc
    wxString caBundlePath;     // folder/Doc/cacert.pem
    wxString updaterPath;      // folder/updater.exe
    wxString gameFileName;     // "game.exe"
    wxString gameExecutable;   // found at start; empty when there was none

    // The paths below folder (made absolute); the game executable is looked
    // for as FindGameExecutable does. Nothing else needs to exist. Windows
    // drops trailing blanks from file names, so the game's name loses them.
    static Installation At(const wxString& folder, const wxString& gameFileName = kGameFileName);

    // The game executable as it is now (a patch may have added or moved it);
    // empty when there is none.
    wxString FindGameExecutable() const;
    // The folder the game runs in: the game executable's own.
    wxString GameFolder() const;
    // The trusted keys' file, docFolder/"update-keys.pub" (common/trustedkeys.h).
    wxString TrustedKeysPath() const;
};
