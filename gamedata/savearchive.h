#pragma once
// The save archive: a ZIP of every file below a save folder, entry names in
// code page 932 with "/" between folders, each entry deflated and stamped with
// the time of packing.

#include <wx/stream.h>
#include <wx/string.h>

// Writes the archive of every file below the folder (subfolders and hidden
// files included; folders get no entries) into the stream. Files that cannot
// be opened are left out. False with 0x5a in the last-error record when the
// folder does not exist or a file or the stream fails part-way.
bool ArchiveFolder(const wxString& folder, wxOutputStream& stream);

// Replaces the folder by the archive's content. The stream must be seekable:
// entry names and attributes are checked against the archive's central
// directory before anything is written.
//
// The archive is extracted into a sibling folder first and takes the save
// folder's place only once every entry has been written, so a damaged archive
// leaves the old save data as it was. An archive without entries leaves the
// folder untouched too. Entries that would land outside the folder (absolute
// names, ".." components, drive letters, backslashes) and links are skipped.
//
// Returns false, with 0x58 in the last-error record, when the archive is
// damaged or the new folder cannot be written; the old folder is then kept.
bool ExtractArchive(wxInputStream& stream, const wxString& folder);
