/*
 * Gives each patch a private folder below the download root and clears such folders away again. A
 * folder is reached through its held parent rather than by a path looked up anew, both when it is
 * prepared and when it is removed. DownloadedPatch then owns the checked file together with its
 * folder: Start() runs the program, Release() closes the file, and the destructor removes the
 * folder.
 */
#include "updater/patchfolder.h"

#include <wx/dir.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "common/folders.h"
#include "common/logging.h"
#include "platform/testoverrides.h"
#include "updater/updatereport.h"

const wchar_t* const kPatchFileName = L"patch.exe";
const wchar_t* const kDownloadFolderName = L"updates";

namespace {
bool IsLowerMd5(const wxString& text)
{
    return text.length() == 32 && text.find_first_not_of(wxS("0123456789abcdef")) == wxString::npos;
}

} // namespace

wxString PatchFolderName(const wxString& expectedMd5)
{
    // The digits must be lower case: an announced digest with capitals is hashed as text and so
    // gets another folder than its lower-case form.
    if (IsLowerMd5(expectedMd5))
        return expectedMd5;
    const wxScopedCharBuffer text = expectedMd5.utf8_str();
    wxString digest;
    GetMD5String(text.data(), text.length(), digest);
    return digest;
}

bool PreparePatchFolder(const wxString& root, const wxString& expectedMd5,
                        std::shared_ptr<platform::PrivateFolder>& folder, wxString& error)
{
    platform::PrivateFolder downloads;
    auto patchFolder = std::make_shared<platform::PrivateFolder>();
    const std::wstring name = PatchFolderName(expectedMd5).ToStdWstring();
    std::string reason;
    if (!downloads.Open(root.ToStdWstring(), reason)) {
        error = root + wxS(": ") + wxString::FromUTF8(reason);
        return false;
    }
    // The child is opened through downloads, so root must be open first. The caller's folder is
    // set only once both have succeeded; on failure it keeps its old value.
    if (!patchFolder->OpenChild(downloads, name, reason)) {
        error = wxString(downloads.Path()) + wxS("/") + wxString(name) + wxS(": ") + wxString::FromUTF8(reason);
        return false;
    }
    folder = std::move(patchFolder);
    return true;
}

void RemovePatchFolder(platform::PrivateFolder& folder)
{
    if (!folder.IsOpen())
        return;
    // Taken before the removal, which also lets go of the folder, so that the log line can still
    // name it.
    const wxString path(folder.Path());
    std::string error;
    if (!folder.RemoveAll(error))
        VELTRA_LOG_STATUS("patchfolder", "RemovePatchFolder", "cannot remove %s: %s", path, wxString::FromUTF8(error));
}

void RemovePulledPatchFolders(const wxString& root, const wxString& offeredMd5)
{
    // Names are gathered first and the listing is closed with this block, so that no folder is
    // removed while root is still being read.
    std::vector<wxString> names;
    {
        wxLogNull quiet; // a missing root has nothing to remove
        wxDir dir(root);
        if (!dir.IsOpened())
            return;
        // No folder has an empty name, so an empty kept spares none.
        const wxString kept = offeredMd5.empty() ? wxString() : PatchFolderName(offeredMd5);
        wxString name;
        for (bool more = dir.GetFirst(&name, wxString(), wxDIR_DIRS | wxDIR_HIDDEN); more; more = dir.GetNext(&name)) {
            // The reports kept for the service are no patch.
            if (name != kept && name != kReportFolderName)
                names.push_back(name);
        }
    }
    platform::PrivateFolder held;
    std::string error;
    if (names.empty() || !held.Open(root.ToStdWstring(), error))
        return;
    // A folder that cannot be opened or removed is logged, and the loop goes on with the next.
    for (const wxString& name : names) {
        platform::PrivateFolder pulled;
        if (pulled.OpenChild(held, name.ToStdWstring(), error))
            RemovePatchFolder(pulled);
        else
            VELTRA_LOG_STATUS("patchfolder", "RemovePulledPatchFolders", "cannot remove %s: %s", name,
                              wxString::FromUTF8(error));
    }
}

DownloadedPatch::DownloadedPatch(std::unique_ptr<platform::HeldFile> file,
                                 std::shared_ptr<platform::PrivateFolder> folder)
    : m_file(std::move(file)), m_folder(std::move(folder))
{
}

DownloadedPatch::~DownloadedPatch()
{
    // The file goes first: while it is held against deletion, its folder could not be emptied.
    if (m_file)
        m_file->Close();
    if (m_folder)
        RemovePatchFolder(*m_folder);
}

wxString DownloadedPatch::Path() const
{
    return m_file ? wxString(m_file->Path()) : wxString();
}

bool DownloadedPatch::Start(platform::Process& process, std::string& error)
{
    if (!IsHeld()) {
        error = "the patch is not held";
        return false;
    }
    if (!m_file->MakeRunnable(error))
        return false;
    // The program itself, no shell, from the bytes that were checked.
    if (!process.Start(*m_file, {})) {
        error = process.LastError();
        return false;
    }
    return true;
}

void DownloadedPatch::Release()
{
    // The folder stays until the destructor, which calls Close() once more; Close() must therefore
    // bear a second call.
    if (m_file)
        m_file->Close();
}
