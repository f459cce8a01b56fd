#include "updater/patchfolder.h"

#include <wx/dir.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "common/folders.h"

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
    if (IsLowerMd5(expectedMd5))
        return expectedMd5;
    const wxScopedCharBuffer text = expectedMd5.utf8_str();
    wxString digest;
    GetMD5String(text.data(), text.length(), digest);
    return digest;
}

bool PreparePatchFolder(const wxString& root, const wxString& expectedMd5, wxString& folder, wxString& error)
{
    const wxString patchFolder = wxFileName(root, PatchFolderName(expectedMd5)).GetFullPath();
    std::string reason;
    for (const wxString& path : {root, patchFolder}) {
        if (!platform::MakePrivateFolder(path.ToStdWstring(), reason)) {
            error = path + wxS(": ") + wxString::FromUTF8(reason);
            return false;
        }
    }
    folder = patchFolder;
    return true;
}

void RemovePatchFolder(const wxString& folder)
{
    if (!folder.empty() && wxDirExists(folder))
        wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
}

void RemovePulledPatchFolders(const wxString& root, const wxString& offeredMd5)
{
    wxLogNull quiet; // a missing root has nothing to remove
    wxDir dir(root);
    if (!dir.IsOpened())
        return;
    const wxString kept = offeredMd5.empty() ? wxString() : PatchFolderName(offeredMd5);
    std::vector<wxString> pulled;
    wxString name;
    for (bool more = dir.GetFirst(&name, wxString(), wxDIR_DIRS | wxDIR_HIDDEN); more; more = dir.GetNext(&name)) {
        if (name != kept)
            pulled.push_back(wxFileName(root, name).GetFullPath());
    }
    dir.Close();
    for (const wxString& folder : pulled)
        RemovePatchFolder(folder);
}

DownloadedPatch::DownloadedPatch(std::unique_ptr<platform::HeldFile> file, const wxString& folder)
    : m_file(std::move(file)), m_folder(folder)
{
}

DownloadedPatch::~DownloadedPatch()
{
    if (m_file)
        m_file->Close();
    RemovePatchFolder(m_folder);
}

wxString DownloadedPatch::Path() const
{
    return m_file ? wxString(m_file->Path()) : wxString();
}

void DownloadedPatch::Release()
{
    if (m_file)
        m_file->Close();
}
