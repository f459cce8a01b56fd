/*
 * Points the toolkit's process-wide translations at the program folder, selects the language and
 * loads the standard catalogue.
 */
#include "ui/toolkittexts.h"

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/translation.h>

#include "common/logging.h"

bool LoadToolkitTexts(const wxString& programFolder)
{
    // The installation's own folder comes first; the working folder is never
    // searched.
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(programFolder);
    wxTranslations* translations = wxTranslations::Get();
    if (!translations) {
        translations = new wxTranslations;
        // Set takes ownership, so the object must not be deleted here.
        wxTranslations::Set(translations);
    }
    // Has to precede AddStdCatalog, which looks for the catalogue of the language set by then.
    translations->SetLanguage(wxString::FromAscii(kToolkitLanguage));
    wxLogNull quiet;
    const bool loaded = translations->AddStdCatalog();
    if (!loaded)
        VELTRA_LOG_STATUS("ui", "LoadToolkitTexts", "no Japanese catalogue of the toolkit below %s or the system's",
                          programFolder);
    return loaded;
}
