/*
 * Swaps one folder for another so that an interruption midway can be repaired afterwards.
 * MoveFolderJournaled writes a journal, lets SwapFolder do the renames and hands over to
 * FinishSwap; RecoverFolder later reads a journal left behind and chooses RollBack or FinishSwap
 * by looking at the disk. Nothing is kept in memory between calls: the journal and the folders it
 * names carry the state. Recovery can be interrupted too, so RollBack and FinishSwap may run again
 * from their start with the same journal.
 */
#include "gamedata/savejournal.h"

#include <map>

#include <wx/dir.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/tokenzr.h>

#include "common/folders.h"
#include "common/logging.h"
#include "gamedata/savedata.h"
#include "platform/filereplace.h"

namespace {

const char* const kSaveJournalUnit = "savejournal";

// One "key=value" line a field; backslashes and line breaks escaped.
wxString Escape(const wxString& text)
{
    wxString out;
    for (const wxUniChar c : text) {
        if (c == wxS('\\'))
            out += wxS("\\\\");
        else if (c == wxS('\n'))
            out += wxS("\\n");
        else if (c == wxS('\r'))
            out += wxS("\\r");
        else
            out += c;
    }
    return out;
}

// Reads escapes in pairs from the left. Escape stores C:\new as C:\\new; here the first backslash
// takes the second as itself and the n stays a plain letter. Without the doubled backslash the
// path would come back with a line break in it. A lone backslash at the end is kept.
wxString Unescape(const wxString& text)
{
    wxString out;
    for (std::size_t i = 0; i < text.length(); ++i) {
        if (text[i] == wxS('\\') && i + 1 < text.length()) {
            const wxUniChar next = text[++i];
            out += next == wxS('n') ? wxUniChar(wxS('\n')) : next == wxS('r') ? wxUniChar(wxS('\r')) : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

const wxString kFirstLine = wxS("veltra folder journal 1");

wxString Serialize(const FolderJournal& journal)
{
    // Parse looks the values up by these keys, so their order is free, but a new field needs a
    // line in both functions: Parse ignores a key it does not know.
    const std::pair<const char*, const wxString*> fields[] = {
        {"operation", &journal.operation}, {"target", &journal.target},         {"incoming", &journal.incoming},
        {"aside", &journal.aside},         {"numbers", &journal.numbers},       {"old_numbers", &journal.oldNumbers},
        {"backup", &journal.backup},
    };
    wxString text = kFirstLine + wxS("\n");
    for (const auto& [key, value] : fields)
        text << key << wxS("=") << Escape(*value) << wxS("\n");
    // The last line shows the file was written to its end.
    return text + wxS("end\n");
}

bool Parse(const wxString& text, FolderJournal& journal)
{
    std::map<wxString, wxString> fields;
    wxStringTokenizer lines(text, wxS("\n"), wxTOKEN_RET_EMPTY_ALL);
    if (lines.GetNextToken() != kFirstLine)
        return false;
    bool ended = false;
    while (lines.HasMoreTokens()) {
        const wxString line = lines.GetNextToken();
        if (line == wxS("end")) {
            ended = true;
            break;
        }
        // Split at the first equals sign, so a value may contain more of them. A repeated key
        // keeps its last value, and a missing one reads as empty below.
        fields[line.BeforeFirst(wxS('='))] = Unescape(line.AfterFirst(wxS('=')));
    }
    journal.operation = fields[wxS("operation")];
    journal.target = fields[wxS("target")];
    journal.incoming = fields[wxS("incoming")];
    journal.aside = fields[wxS("aside")];
    journal.numbers = fields[wxS("numbers")];
    journal.oldNumbers = fields[wxS("old_numbers")];
    journal.backup = fields[wxS("backup")];
    return ended && !journal.target.empty() && !journal.incoming.empty()
           && (journal.operation == wxS("restore") || journal.operation == wxS("move"));
}

bool Exists(const wxString& path)
{
    return wxFileName::Exists(path);
}

RecoveryOutcome RollBack(const FolderJournal& journal)
{
    // When the target is still there, the interruption came before the first rename, or an earlier
    // rollback already put the folder back; either way there is nothing to rename.
    if (!Exists(journal.target) && Exists(journal.aside) && !RenameFolder(journal.aside, journal.target))
        return RecoveryOutcome::Failed;
    if (journal.operation == wxS("restore") && !journal.oldNumbers.empty() && !WriteSaveNumbers(journal.oldNumbers))
        return RecoveryOutcome::Failed;
    // The journal has to go before the incoming folder. If the process ended with the incoming
    // folder deleted and the journal still there, RecoverFolder would take the swap as done and
    // roll forward.
    if (!RemoveJournal(journal.target))
        return RecoveryOutcome::Failed;
    // Only a restore's incoming folder is ours to delete: a move's is the
    // other user's data.
    if (journal.operation == wxS("restore"))
        RemoveFolderTree(journal.incoming);
    return RecoveryOutcome::RolledBack;
}

// Staged folders of restores whose journal is gone: they can never be used.
void RemoveAbandonedStaging(const wxString& target)
{
    // The target must come without a trailing separator, or its last part would be empty as a file
    // name and the prefix below would lose the folder's name.
    const wxFileName name(target);
    wxDir dir(name.GetPath());
    if (!dir.IsOpened())
        return;
    const wxString prefix = name.GetFullName() + wxS(".restoring-");
    // Collected first and deleted afterwards, so the directory does not change while it is being
    // listed.
    wxArrayString abandoned;
    wxString entry;
    for (bool more = dir.GetFirst(&entry, prefix + wxS("*"), wxDIR_DIRS | wxDIR_HIDDEN); more; more = dir.GetNext(&entry))
        abandoned.Add(JoinPath(name.GetPath(), entry));
    for (const wxString& folder : abandoned)
        RemoveFolderTree(folder);
}

} // namespace

wxString JournalPathOf(const wxString& target)
{
    // "x/save/" and "x/save" both give "x/save.journal", which lies beside the folder and so is
    // not renamed along with it.
    return WithoutTrailingSeparator(target) + wxS(".journal");
}

bool WriteJournal(const FolderJournal& journal)
{
    // Flushed to the disk before it takes the journal's name: after a power
    // cut the journal is whole or absent, never empty.
    std::string error;
    if (platform::ReplaceFileContent(JournalPathOf(journal.target).ToStdWstring(), Serialize(journal).utf8_string(),
                                     platform::FileAccess::OwnerOnly, error))
        return true;
    VELTRA_LOG_STATUS("savejournal", "WriteJournal", "cannot write the journal of %s: %s", journal.target,
                      wxString::FromUTF8(error));
    return false;
}

bool ReadJournal(const wxString& target, FolderJournal& journal)
{
    wxLogNull quiet;
    const wxString path = JournalPathOf(target);
    wxFile file;
    if (!wxFileExists(path) || !file.Open(path))
        return false;
    const wxFileOffset length = file.Length();
    // An empty file or one above 65536 bytes is treated as no journal, which also bounds the
    // buffer below.
    if (length <= 0 || length > 64 * 1024)
        return false;
    std::string bytes(static_cast<std::size_t>(length), '\0');
    if (file.Read(bytes.data(), bytes.size()) != ssize_t(bytes.size()))
        return false;
    // Bytes that are not valid UTF-8 convert to an empty string, which Parse refuses at its first
    // line.
    return Parse(wxString::FromUTF8(bytes.data(), bytes.size()), journal);
}

bool RemoveJournal(const wxString& target)
{
    const wxString path = JournalPathOf(target);
    wxLogNull quiet;
    // A journal already gone counts as removed, so a repeated recovery does not fail here.
    return !wxFileExists(path) || wxRemoveFile(path);
}

bool KeepAsBackup(const wxString& aside, const wxString& backup)
{
    wxLogNull quiet;
    const wxString place = JoinPath(backup, wxS("save"));
    // A copy gets this name only once complete, so after an interrupted attempt an existing folder
    // here means the backup is done and just the old folder is left to delete.
    if (Exists(place))
        return DeleteDirectory(aside) || !Exists(aside);
    MakeParentDirectories(place);
    if (RenameFolder(aside, place))
        return true;
    // Another volume: a whole copy, named into place only once complete.
    const wxString partial = place + wxS(".partial");
    // Clears what an interrupted copy left, so that old files do not mix with the new copy.
    RemoveFolderTree(partial);
    if (!CopyDirectory(aside, partial, true) || !RenameFolder(partial, place)) {
        RemoveFolderTree(partial);
        return false;
    }
    DeleteDirectory(aside);
    return true;
}

bool FinishSwap(const FolderJournal& journal)
{
    // The numbers come before the old folder is touched: on failure that folder and the journal
    // are both still there, and the caller can undo the swap or try again.
    if (journal.operation == wxS("restore") && !journal.numbers.empty() && !WriteSaveNumbers(journal.numbers))
        return false;
    if (Exists(journal.aside)) {
        const bool disposed = journal.backup.empty() ? RemoveFolderTree(journal.aside)
                                                     : KeepAsBackup(journal.aside, journal.backup);
        // The old data is never deleted for want of a backup: it stays aside.
        if (!disposed)
            VELTRA_LOG_STATUS(kSaveJournalUnit, "FinishSwap", "the old folder stays at %s", journal.aside);
    }
    // Reached even when the old folder could not be disposed of, so later starts do not retry
    // that. If the journal cannot be deleted, the next recovery repeats this function and writes
    // the same numbers again.
    return RemoveJournal(journal.target);
}

RecoveryOutcome RecoverFolder(const wxString& folder)
{
    wxLogNull quiet;
    const wxString target = WithoutTrailingSeparator(folder);
    FolderJournal journal;
    if (!ReadJournal(target, journal)) {
        // A journal that never got whole was written before any rename.
        wxRemoveFile(JournalPathOf(target) + wxS(".tmp"));
        RemoveAbandonedStaging(target);
        const wxString legacy = target + wxS(".previous");
        // With both folders present the target wins and the older one is left alone.
        if (!Exists(target) && wxDirExists(legacy))
            return RenameFolder(legacy, target) ? RecoveryOutcome::RolledBack : RecoveryOutcome::Failed;
        return RecoveryOutcome::NothingToDo;
    }
    VELTRA_LOG_STATUS(kSaveJournalUnit, "RecoverFolder", "interrupted %s of %s", journal.operation, target);
    // Ended after the first rename: the target is missing, while aside and incoming exist, so
    // aside is renamed back. Ended after the second: incoming is gone, so the numbers and the
    // cleanup are completed.
    if (Exists(journal.incoming))
        return RollBack(journal);
    return FinishSwap(journal) ? RecoveryOutcome::RolledForward : RecoveryOutcome::Failed;
}

SwapOutcome MoveFolderJournaled(const wxString& source, const wxString& folder, const FolderRename& rename,
                                wxString& aside, const std::function<void(MoveStep)>& atStep)
{
    wxLogNull quiet;
    const auto step = [&atStep](MoveStep reached) {
        if (atStep)
            atStep(reached);
    };
    FolderJournal journal;
    journal.operation = wxS("move");
    journal.target = WithoutTrailingSeparator(folder);
    journal.incoming = WithoutTrailingSeparator(source);
    journal.aside = UniqueSiblingPath(journal.target, wxS("replaced"));
    // Set before anything can fail, so the caller has the path whatever the outcome.
    aside = journal.aside;
    if (!WriteJournal(journal))
        return SwapOutcome::NothingChanged;
    step(MoveStep::JournalWritten);
    const SwapOutcome outcome =
        SwapFolder(journal.incoming, journal.target, journal.aside, [&](const wxString& from, const wxString& to) {
            const bool renamed = rename(from, to);
            // The step is reported only for the rename that starts at the target; the one that
            // brings the source in starts at incoming.
            if (renamed && from == journal.target)
                step(MoveStep::TargetAside);
            return renamed;
        });
    // After LeftAside the journal stays on purpose: it holds the aside path that RecoverFolder
    // needs to put the old folder back.
    if (outcome == SwapOutcome::NothingChanged)
        RemoveJournal(journal.target);
    if (outcome != SwapOutcome::Swapped)
        return outcome;
    step(MoveStep::Swapped);
    // A failure here still returns Swapped, since the new folder is in place; the journal remains
    // and the next recovery rolls forward.
    if (FinishSwap(journal))
        step(MoveStep::Finished);
    return outcome;
}

void RecoverSignedInUserData()
{
    wxString userFolder;
    if (!GetSignedInUserDirectory(userFolder))
        return;
    // The outcomes are not passed on. A journaled recovery that fails keeps its journal, so the
    // next call tries it again.
    RecoverFolder(userFolder);
    wxString saveFolder;
    GetSaveDirectory(saveFolder);
    RecoverFolder(saveFolder);
}
