#pragma once
// The single-instance lock both programs take at start.

#include <memory>

#include <wx/defs.h> // before snglinst.h, which tests a setting without including it
#include <wx/snglinst.h>
#include <wx/string.h>

// Takes the lock named lockName. When another process holds it, tells the
// player ("多重起動は出来ません"), leaves checker null and returns false. A lock
// that cannot be created reports no other instance: the program starts.
// lockFolder: where the lock lives (empty: the toolkit's default, the
// Windows object namespace there).
bool AcquireInstanceLock(std::unique_ptr<wxSingleInstanceChecker>& checker, const wxString& lockName,
                         const wxString& lockFolder);

// The folder the locks live in: empty on Windows, the local application
// folder elsewhere (not the home folder), created when missing.
wxString InstanceLockFolder();
