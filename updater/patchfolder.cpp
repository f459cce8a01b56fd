#include "updater/patchfolder.h"

#include <wx/dir.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "common/folders.h"
#include "common/logging.h"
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
    const wxString path(folder.Path());
    std::string error;
    if (!folder.RemoveAll(error))
        VELTRA_LOG_STATUS("patchfolder", "RemovePatchFolder", "cannot remove %s: %s", path, wxString::FromUTF8(error));
}

DownloadedPatch::DownloadedPatch(std::unique_ptr<platform::HeldFile> file,
                                 std::shared_ptr<platform::PrivateFolder> folder)
    : m_file(std::move(file)), m_folder(std::move(folder))
{
}

DownloadedPatch::~DownloadedPatch()
{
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
