// veltractl save pack|restore: the save package of a folder and the eight save
// numbers, written to or restored from a file.

#include <wx/ffile.h>

#include "common/lasterror.h"
#include "gamedata/savedata.h"
#include "gamedata/savejournal.h"
#include "tools/veltractl/commands.h"

namespace veltractl {

namespace {

// Takes the cause from the global LastErrorCode, so call it straight after the failed operation,
// before other code can set a new one.
int Failure(const wxString& what)
{
    PrintError("save " + what + ": " + FormatLastErrorCode(LastErrorCode));
    return kExitFailure;
}

bool WritePackageFile(const wxString& path, const SavePackage& package)
{
    wxFFile file(path, wxS("wb"));
    // Close is part of the test because buffered bytes may reach the disk only then, and a full
    // disk can show up as late as that.
    return file.IsOpened() && file.Write(package.data(), package.size()) == package.size() && file.Close();
}

bool ReadPackageFile(const wxString& path, SavePackage& package)
{
    wxFFile file(path, wxS("rb"));
    if (!file.IsOpened())
        return false;
    const wxFileOffset length = file.Length();
    // Length is signed and negative on error; converted to size_t unchecked, it would ask resize
    // for an enormous buffer.
    if (length < 0)
        return false;
    package.resize(std::size_t(length));
    return file.Read(package.data(), package.size()) == package.size();
}

// The package is complete in memory before the output is opened, so a failed pack leaves an
// existing output file as it was.
int Pack(const wxString& folder, const wxString& output)
{
    SavePackage package;
    if (!PackSaveData(folder, package))
        return Failure("pack");
    if (!WritePackageFile(output, package)) {
        PrintError("save pack: cannot write " + output);
        return kExitFailure;
    }
    return kExitOk;
}

// Reads the whole file before RestoreSaveData is called, so an unreadable or short-read package
// never touches the folder.
int Restore(const wxString& input, const wxString& folder)
{
    SavePackage package;
    if (!ReadPackageFile(input, package)) {
        PrintError("save restore: cannot read " + input);
        return kExitFailure;
    }
    if (!RestoreSaveData(folder, package))
        return Failure("restore");
    return kExitOk;
}

// Finishes or rolls back a restore or move that was cut short.
int Recover(const wxString& folder)
{
    // Both directions of recovery count as success, since either leaves one complete set of data.
    // Only Failed leaves the switch and reaches the error report.
    switch (RecoverFolder(folder)) {
    case RecoveryOutcome::NothingToDo:
        PrintLine("nothing to recover");
        return kExitOk;
    case RecoveryOutcome::RolledBack:
        PrintLine("rolled back: the old data is in place");
        return kExitOk;
    case RecoveryOutcome::RolledForward:
        PrintLine("finished: the new data is in place");
        return kExitOk;
    case RecoveryOutcome::Failed:
        break;
    }
    return Failure("recover");
}

} // namespace

int RunSaveCommand(const Arguments& arguments)
{
    // Handled before the count check below, because recover takes one path where pack and restore
    // take two.
    if (arguments.size() == 2 && arguments[0] == "recover") {
        wxString folder;
        if (!TextFromArgument(arguments[1], folder)) {
            PrintError("save: paths must be UTF-8");
            return kExitUsage;
        }
        return Recover(folder);
    }
    if (arguments.size() != 3)
        return UsageError();
    wxString first;
    wxString second;
    if (!TextFromArgument(arguments[1], first) || !TextFromArgument(arguments[2], second)) {
        PrintError("save: paths must be UTF-8");
        return kExitUsage;
    }
    // The source comes first in both commands: pack takes the folder and then the file, restore
    // the file and then the folder.
    if (arguments[0] == "pack")
        return Pack(first, second);
    if (arguments[0] == "restore")
        return Restore(first, second);
    return UsageError();
}

} // namespace veltractl
