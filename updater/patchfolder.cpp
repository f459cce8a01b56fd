#include "updater/patchfolder.h"

#include <wx/dir.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "common/folders.h"
#include "platform/testoverrides.h"

const wchar_t* const kPatchFileName = L"patch.exe";
const wchar_t* const kDownloadFolderName = L"updates";

namespace {
constexpr wxFileOffset kMaxKeyFileBytes = 64 * 1024;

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

TrustedKeys LoadTrustedKeys(const wxString& path)
{
    TrustedKeys trusted;
    if (!wxFileName::Exists(path)) {
        // Only the tests' builds know an installation without keys; for the
        // programs players get a missing key file is a refusal, so that
        // removing it never turns the signature check off.
        if (platform::HonoursTestOverrides()) {
            trusted.state = TrustedKeys::State::Absent;
            return trusted;
        }
        trusted.state = TrustedKeys::State::Unreadable;
        trusted.reason = "no key file " + path.utf8_string() + ": every patch is refused";
        return trusted;
    }
    trusted.state = TrustedKeys::State::Unreadable;
    std::string text;
    {
        wxLogNull quiet; // the reason goes into the result, not into a box
        wxFile file;
        // Key files are a few lines; anything large is no key file.
        const bool opened = wxFileName::FileExists(path) && file.Open(path);
        const wxFileOffset length = opened ? file.Length() : -1;
        if (length >= 0 && length <= kMaxKeyFileBytes) {
            text.resize(static_cast<std::size_t>(length));
            if (file.Read(&text[0], text.size()) != static_cast<ssize_t>(text.size()))
                text.clear();
        }
        if (length < 0 || length > kMaxKeyFileBytes || text.size() != static_cast<std::size_t>(length)) {
            trusted.reason = "cannot read " + path.utf8_string();
            return trusted;
        }
    }
    if (!ParsePublicKeys(text, trusted.keys, trusted.reason))
        return trusted;
    trusted.state = TrustedKeys::State::Loaded;
    return trusted;
}
