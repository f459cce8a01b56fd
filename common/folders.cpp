#include "common/folders.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <wx/dir.h>
#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/time.h>
#include <wx/utils.h>

#include "common/hex.h"
#include "common/valuestore.h"
#include "platform/system.h"

namespace {

constexpr std::size_t kDigestChunkSize = 64 * 1024;

#ifndef __WXMSW__
// The base directory rules: a variable that is unset, empty or relative is
// ignored in favour of the default under the home folder.
wxString XdgBaseFolder(const char* variable, const wxString& defaultBelowHome)
{
    wxString value;
    if (wxGetEnv(variable, &value) && wxIsAbsolutePath(value))
        return value;
    return wxGetHomeDir() + wxFILE_SEP_PATH + defaultBelowHome;
}
#else
// The shell's identifier of the user's local (not roaming) application data
// folder, CSIDL_LOCAL_APPDATA of <shlobj.h>.
constexpr int kLocalAppDataFolder = 0x001c;
#endif

// The folder named after the maker and the game below a base folder. Not the
// toolkit's per-application folders: those follow the program's application
// name, which veltractl and the test programs do not share with the launcher.
wxString VendorFolderBelow(const wxString& base)
{
    return base + wxFILE_SEP_PATH + "TARNHOLME" + wxFILE_SEP_PATH + "Veltra";
}

wxString WithTrailingSeparator(const wxString& path)
{
    if (!path.empty() && wxFileName::IsPathSeparator(path.Last()))
        return path;
    return path + wxFILE_SEP_PATH;
}

bool IsSymbolicLink(const wxString& path)
{
    wxFileName name(path);
    name.DontFollowLink();
    return name.Exists(wxFILE_EXISTS_SYMLINK | wxFILE_EXISTS_NO_FOLLOW);
}

// The entries are listed first: removing or adding entries while the folder
// is being read would make the listing skip or repeat some.
std::vector<wxString> EntryNames(const wxString& folder)
{
    std::vector<wxString> names;
    wxDir dir(folder);
    if (!dir.IsOpened())
        return names;
    wxString name;
    for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN); more;
         more = dir.GetNext(&name))
        names.push_back(name);
    return names;
}

// A folder reached through a link is not part of the tree: following it could
// copy or delete outside the tree, or loop forever.
bool IsRealFolder(const wxString& path)
{
    return wxDirExists(path) && !IsSymbolicLink(path);
}

// UTF-16 code units of the text, whatever the width of wchar_t.
std::size_t Utf16UnitCount(const wxString& text)
{
    std::size_t units = 0;
    for (const wxUniChar c : text)
        units += c.GetValue() > 0xFFFF ? 2 : 1;
    return units;
}

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

} // namespace

wxString JoinPath(const wxString& folder, const wxString& name)
{
    return wxFileName(folder, name).GetFullPath();
}

namespace {

wxString HexOfDigest(const unsigned char* digest, unsigned int length)
{
    return wxString::FromAscii(HexFromBytes(digest, length).c_str());
}

wxString FolderOfUser(const wxString& base, const wxString& userName)
{
    return base + wxFILE_SEP_PATH + GetUserDigest(userName);
}

bool SignedInUserName(wxString& name)
{
    name = SignedInUser();
    return !name.empty();
}

} // namespace

// The store key that names the signed-in user.
constexpr const char* kSignedInUserKey = "LastSignInUser";

wxString SignedInUser()
{
    wxString name;
    if (!GetRegistryValue(kSignedInUserKey, name))
        name.clear();
    return name;
}

bool SetSignedInUser(const wxString& userName)
{
    return SetRegistryValue(kSignedInUserKey, userName);
}

wxString GetApplicationDirectory()
{
#ifdef __WXMSW__
    // The roaming application data folder, %APPDATA%.
    return VendorFolderBelow(wxStandardPaths::Get().GetUserConfigDir());
#else
    return VendorFolderBelow(XdgBaseFolder("XDG_DATA_HOME", ".local/share"));
#endif
}

wxString GetLocalApplicationDirectory()
{
#ifdef __WXMSW__
    return VendorFolderBelow(wxStandardPaths::MSWGetShellDir(kLocalAppDataFolder));
#else
    return VendorFolderBelow(XdgBaseFolder("XDG_STATE_HOME", ".local/state"));
#endif
}

// The code page 932 form cut to the name's UTF-16 length: for double-byte
// characters only the leading part of the multibyte form is digested, which
// is how the folders of existing installations are named. A name that code
// page 932 cannot represent has its whole UTF-8 form digested instead, so
// such names still get folders of their own.
wxString GetUserDigest(const wxString& name)
{
    std::string bytes;
    if (platform::WideToCp932(name.ToStdWstring(), bytes)) {
        bytes.resize(std::min(bytes.size(), Utf16UnitCount(name)));
    } else {
        const wxScopedCharBuffer utf8 = name.ToUTF8();
        bytes.assign(utf8.data(), utf8.length());
    }
    wxString digest;
    GetMD5String(bytes.data(), bytes.size(), digest);
    return digest;
}

bool GetMD5String(const void* bytes, std::size_t length, wxString& out)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(bytes, length, digest, &digestLength, EVP_md5(), nullptr) != 1)
        return false;
    out = HexOfDigest(digest, digestLength);
    return true;
}

// Streams the file through the digest, so a patch of any size needs only one
// chunk of memory.
bool GetFileMD5String(const wxString& path, wxString& out)
{
    out.clear();
    if (!wxFileName::FileExists(path))
        return false;
    wxLogNull noOpenMessage; // failure is reported by the result alone
    wxFFile file(path, "rb");
    DigestContext context(EVP_MD_CTX_new());
    if (!file.IsOpened() || !context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1)
        return false;
    std::vector<unsigned char> chunk(kDigestChunkSize);
    for (;;) {
        const std::size_t got = file.Read(chunk.data(), chunk.size());
        if (file.Error())
            return false;
        if (got > 0 && EVP_DigestUpdate(context.get(), chunk.data(), got) != 1)
            return false;
        if (got < chunk.size())
            break;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &digestLength) != 1)
        return false;
    out = HexOfDigest(digest, digestLength);
    return true;
}

bool GetUserDirectory(wxString& out, const wxString& userName)
{
    if (userName.empty())
        return false;
    out = FolderOfUser(GetApplicationDirectory(), userName);
    return true;
}

bool GetSignedInUserDirectory(wxString& out)
{
    wxString name;
    return SignedInUserName(name) && GetUserDirectory(out, name);
}

bool GetSignedInUserLocalDirectory(wxString& out)
{
    wxString name;
    if (!SignedInUserName(name))
        return false;
    out = FolderOfUser(GetLocalApplicationDirectory(), name);
    return true;
}

bool GetSaveDirectory(wxString& out)
{
    wxString userFolder;
    if (!GetSignedInUserDirectory(userFolder))
        return false;
    out = userFolder + wxFILE_SEP_PATH + "save" + wxFILE_SEP_PATH;
    return wxDirExists(out);
}

bool DeleteSaveDirectory()
{
    wxString folder;
    if (!GetSaveDirectory(folder))
        return false;
    return DeleteDirectory(folder);
}

bool CopyDirectory(const wxString& source, const wxString& destination, bool overwrite)
{
    const wxString from = WithTrailingSeparator(source);
    const wxString to = WithTrailingSeparator(destination);
    if (!wxDirExists(from))
        return false;
    if (!wxDirExists(to) && !wxFileName::Mkdir(to, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL))
        return false;
    for (const wxString& name : EntryNames(from)) {
        // A link, to a folder or to a file, may lead out of the tree: the
        // copy never follows one.
        if (IsSymbolicLink(from + name))
            continue;
        if (wxDirExists(from + name)) {
            if (!CopyDirectory(from + name, to + name, overwrite))
                return false;
        } else if (overwrite || !wxFileExists(to + name)) {
            if (!wxCopyFile(from + name, to + name, overwrite))
                return false;
        }
    }
    return true;
}

bool DeleteDirectory(const wxString& folder)
{
    const wxString path = WithTrailingSeparator(folder);
    // Asked about without its separator, a link to a folder shows as a link.
    const wxString bare = path.length() > 1 ? path.substr(0, path.length() - 1) : path;
    if (!IsRealFolder(bare))
        return false;
    for (const wxString& name : EntryNames(path)) {
        if (IsRealFolder(path + name)) {
            DeleteDirectory(path + name);
        } else if (!wxRemoveFile(path + name)) {
            return false; // also a link, which is removed, never followed
        }
    }
    // The folder itself goes last; it stays when something inside could not
    // be deleted, and then the caller hears of it.
    return wxRmdir(path);
}

void MakeParentDirectories(const wxString& path)
{
    wxString folder;
    if (!path.empty() && wxFileName::IsPathSeparator(path.Last()))
        folder = path.substr(0, path.length() - 1);
    else
        folder = wxFileName(path).GetPath();
    if (!folder.empty() && !wxDirExists(folder))
        wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
}

wxString WithoutTrailingSeparator(const wxString& folder)
{
    wxString bare = folder;
    while (bare.length() > 1 && wxFileName::IsPathSeparator(bare.Last()))
        bare.RemoveLast();
    return bare;
}

bool RemoveFolderTree(const wxString& path)
{
    const wxString bare = WithoutTrailingSeparator(path);
    if (IsSymbolicLink(bare))
        return wxRemoveFile(bare);
    if (!wxFileName::Exists(bare))
        return true;
    return DeleteDirectory(bare);
}

bool RenameFolder(const wxString& from, const wxString& to)
{
    return wxRename(from, to) == 0;
}

wxString UniqueSiblingPath(const wxString& folder, const wxString& tag)
{
    static std::atomic<unsigned> s_counter{0};
    static const unsigned long s_process = wxGetProcessId();
    for (;;) {
        const wxString candidate = wxString::Format(wxS("%s.%s-%lu-%u-%lld"), folder, tag, s_process,
                                                    s_counter.fetch_add(1), wxGetUTCTimeMillis().GetValue());
        if (!wxFileName::Exists(candidate) && !IsSymbolicLink(candidate))
            return candidate;
    }
}

SwapOutcome SwapFolder(const wxString& replacement, const wxString& target, const wxString& aside,
                       const FolderRename& rename)
{
    wxLogNull quiet; // the outcome is the caller's to report
    const bool hadTarget = wxFileName::Exists(target) || IsSymbolicLink(target);
    if (hadTarget && !rename(target, aside))
        return SwapOutcome::NothingChanged;
    if (rename(replacement, target))
        return SwapOutcome::Swapped;
    if (!hadTarget || rename(aside, target))
        return SwapOutcome::NothingChanged;
    return SwapOutcome::LeftAside;
}
