#pragma once
// The toolkit's own texts in Japanese: the buttons and titles of its stock
// and generic dialogs (a single-choice list's "OK" and "Cancel", say) come
// from its catalogue "wxstd-3.2", whatever the system's language. On Linux
// the catalogue is the system's (Debian's wx3.2-i18n); a Windows
// installation ships it as ja/wxstd-3.2.mo beside the programs.

#include <wx/string.h>

// The language of the toolkit's texts.
constexpr const char* kToolkitLanguage = "ja";

// Called once at start, after the program's locale is set up. False when no
// Japanese catalogue was found; the texts stay the toolkit's English ones.
bool LoadToolkitTexts(const wxString& programFolder);
