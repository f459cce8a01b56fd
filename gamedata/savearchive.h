#pragma once
// The save archive: a ZIP of every file below a save folder, entry names in
// code page 932 with "/" between folders, each entry deflated and stamped with
// the time of packing.

#include <cstddef>
#include <cstdint>

#include <wx/stream.h>
#include <wx/string.h>

// What one archive may unpack to. An archive whose directory announces more
// is refused before anything is written; one that unpacks to more than it
// announced is stopped before the first byte past the budget.
struct ExtractBudget {
    std::uint64_t maxBytes = std::uint64_t(1) << 30;
    std::size_t maxEntries = 10000;
};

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
// damaged, over the budget or the new folder cannot take the old one's
// place, and with 0x6d (the place in the text) when the new folder cannot be
// written (a full disk); the old folder is then kept.
bool ExtractArchive(wxInputStream& stream, const wxString& folder, const ExtractBudget& budget = ExtractBudget());

// The checked extraction alone: writes the archive's entries into staging,
// a folder that does not exist yet and is made here. False with 0x58 or
// 0x6d as above, and staging removed again. An archive without entries makes an
// empty staging folder and sets empty.
bool ExtractArchiveInto(wxInputStream& stream, const wxString& staging, const ExtractBudget& budget, bool& empty);
