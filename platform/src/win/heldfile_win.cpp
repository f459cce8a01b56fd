// Private folders and held files on Windows. A held folder is open without
// sharing deletion, so nobody renames or removes it (nor, on Windows, a
// folder above it) while the updater works in it; the steps inside go by
// its path, which those handles keep pointing at the folder checked.

#include "platform/heldfile.h"
#include "platform/process.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "win_error.h"

namespace platform {

namespace {

// Administrators own the folder; full control for Administrators and
// SYSTEM, inherited by what is made inside; "P": nothing inherited from the
// parent.
constexpr const wchar_t* kPrivateFolderSecurity = L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

class LocalSecurityDescriptor {
public:
    LocalSecurityDescriptor()
    {
        m_ok = ConvertStringSecurityDescriptorToSecurityDescriptorW(kPrivateFolderSecurity, SDDL_REVISION_1,
                                                                   &m_descriptor, nullptr) != FALSE;
        m_failure = m_ok ? ERROR_SUCCESS : GetLastError();
    }
    ~LocalSecurityDescriptor() { LocalFree(m_descriptor); }
    LocalSecurityDescriptor(const LocalSecurityDescriptor&) = delete;
    LocalSecurityDescriptor& operator=(const LocalSecurityDescriptor&) = delete;

    bool Ok() const { return m_ok; }
    DWORD Failure() const { return m_failure; }
    PSECURITY_DESCRIPTOR Get() const { return m_descriptor; }

private:
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
    bool m_ok = false;
    DWORD m_failure = ERROR_SUCCESS;
};

bool SetWindowsError(std::string& error)
{
    error = win::ErrorText(GetLastError());
    return false;
}

// One name inside a folder: never a path, "." or "..".
bool IsPlainName(const std::wstring& name)
{
    return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"\\/:") == std::wstring::npos;
}

// A plain file (no folder, no reparse point) with exactly one name.
bool IsSingleNamedFile(HANDLE file, BY_HANDLE_FILE_INFORMATION& info)
{
    return GetFileInformationByHandle(file, &info) &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
           info.nNumberOfLinks == 1;
}

// Sets the owner and the access list again through the open folder: one
// planted earlier by someone else becomes Administrators' own.
bool TakeUpFolder(HANDLE folder, std::string& error)
{
    LocalSecurityDescriptor descriptor;
    if (!descriptor.Ok()) {
        error = win::ErrorText(descriptor.Failure());
        return false;
    }
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    PSID owner = nullptr;
    GetSecurityDescriptorDacl(descriptor.Get(), &present, &dacl, &defaulted);
    GetSecurityDescriptorOwner(descriptor.Get(), &owner, &defaulted);
    const DWORD result = SetSecurityInfo(folder, SE_FILE_OBJECT,
                                         OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                             PROTECTED_DACL_SECURITY_INFORMATION,
                                         owner, nullptr, dacl, nullptr);
    if (result != ERROR_SUCCESS) {
        error = win::ErrorText(result);
        return false;
    }
    return true;
}

// Removes everything below path (files, and folders in turn).
bool RemoveEntries(const std::wstring& path, std::string& error)
{
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND || SetWindowsError(error);
    bool ok = true;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const std::wstring entry = path + L"\\" + name;
        const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                            (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
        if (folder ? !(RemoveEntries(entry, error) && RemoveDirectoryW(entry.c_str())) : !DeleteFileW(entry.c_str()))
            ok = error.empty() ? SetWindowsError(error) : false;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return ok;
}

} // namespace

bool MakePrivateFolder(const std::wstring& path, std::string& error)
{
    PrivateFolder folder;
    return folder.Open(path, error);
}

namespace {

// One part of path's security descriptor in SDDL.
std::string DescribeSecurity(const std::wstring& path, SECURITY_INFORMATION part, std::string& error)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD result =
        GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, part, nullptr, nullptr, nullptr, nullptr, &descriptor);
    if (result != ERROR_SUCCESS) {
        error = win::ErrorText(result);
        return std::string();
    }
    wchar_t* text = nullptr;
    std::string described;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, part, &text, nullptr)) {
        described = WideToUtf8(text);
        LocalFree(text);
    } else {
        error = win::ErrorText(GetLastError());
    }
    LocalFree(descriptor);
    return described;
}

} // namespace

std::string DescribeFolderAccess(const std::wstring& path, std::string& error)
{
    return DescribeSecurity(path, DACL_SECURITY_INFORMATION, error);
}

std::string DescribeFolderOwner(const std::wstring& path, std::string& error)
{
    return DescribeSecurity(path, OWNER_SECURITY_INFORMATION, error);
}

bool IsFolderChainProtected(const std::wstring&, std::string& reason)
{
    reason.clear();
    return true;
}

// ---------------------------------------------------------------------------

PrivateFolder::~PrivateFolder()
{
    Close();
}

bool PrivateFolder::Open(const std::wstring& path, std::string& error)
{
    Close();
    LocalSecurityDescriptor descriptor;
    if (!descriptor.Ok()) {
        error = win::ErrorText(descriptor.Failure());
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.Get(), FALSE};
    if (!CreateDirectoryW(path.c_str(), &attributes) && GetLastError() != ERROR_ALREADY_EXISTS)
        return SetWindowsError(error);
    // Held without FILE_SHARE_DELETE: it cannot be renamed or removed meanwhile.
    const HANDLE folder = CreateFileW(path.c_str(),
                                      READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_LIST_DIRECTORY | FILE_TRAVERSE |
                                          FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return SetWindowsError(error);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(folder, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        error = "not a folder, or a link";
        CloseHandle(folder);
        return false;
    }
    if (!TakeUpFolder(folder, error)) {
        CloseHandle(folder);
        return false;
    }
    m_handle = folder;
    m_path = path;
    return true;
}

bool PrivateFolder::OpenChild(const PrivateFolder& parent, const std::wstring& name, std::string& error)
{
    if (!parent.IsOpen() || !IsPlainName(name)) {
        error = parent.IsOpen() ? "not a name inside the folder" : "the parent folder is not open";
        return false;
    }
    if (!Open(parent.m_path + L"\\" + name, error))
        return false;
    m_name = name;
    return true;
}

bool PrivateFolder::FileSize(const std::wstring& name, std::uint64_t& size) const
{
    if (!IsOpen() || !IsPlainName(name))
        return false;
    const HANDLE file = CreateFileW((m_path + L"\\" + name).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool plain = IsSingleNamedFile(file, info);
    CloseHandle(file);
    if (plain)
        size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return plain;
}

bool PrivateFolder::ReadFile(const std::wstring& name, std::size_t maxBytes, std::string& bytes,
                             std::string& error) const
{
    if (!IsOpen() || !IsPlainName(name)) {
        error = "not a name inside an open folder";
        return false;
    }
    const HANDLE file = CreateFileW((m_path + L"\\" + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return SetWindowsError(error);
    BY_HANDLE_FILE_INFORMATION info{};
    bool ok = IsSingleNamedFile(file, info) && info.nFileSizeHigh == 0 && info.nFileSizeLow <= maxBytes;
    if (!ok)
        error = "not a plain file of at most " + std::to_string(maxBytes) + " bytes";
    std::string text(ok ? info.nFileSizeLow : 0, '\0');
    DWORD read = 0;
    if (ok && !text.empty() &&
        (!::ReadFile(file, &text[0], static_cast<DWORD>(text.size()), &read, nullptr) || read != text.size()))
        ok = error.empty() ? SetWindowsError(error) : false;
    CloseHandle(file);
    if (ok)
        bytes = std::move(text);
    return ok;
}

bool PrivateFolder::ReplaceFile(const std::wstring& name, const std::string& bytes, std::string& error) const
{
    if (!IsOpen() || !IsPlainName(name)) {
        error = "not a name inside an open folder";
        return false;
    }
    const std::wstring target = m_path + L"\\" + name;
    const std::wstring fresh = target + L".new";
    if (!DeleteFileW(fresh.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        return SetWindowsError(error);
    const HANDLE file = CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return SetWindowsError(error);
    DWORD written = 0;
    bool ok = bytes.empty() || (::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                                written == bytes.size());
    if (!ok)
        SetWindowsError(error);
    CloseHandle(file);
    if (ok && !MoveFileExW(fresh.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
        ok = SetWindowsError(error);
    if (!ok)
        DeleteFileW(fresh.c_str());
    return ok;
}

bool PrivateFolder::RemoveFile(const std::wstring& name, std::string& error) const
{
    if (!IsOpen() || !IsPlainName(name)) {
        error = "not a name inside an open folder";
        return false;
    }
    if (!DeleteFileW((m_path + L"\\" + name).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        return SetWindowsError(error);
    return true;
}

bool PrivateFolder::RemoveAll(std::string& error)
{
    if (!IsOpen()) {
        error = "the folder is not open";
        return false;
    }
    const std::wstring path = m_path;
    const bool emptied = RemoveEntries(path, error);
    // The folder itself goes only once nothing of ours holds it.
    Close();
    if (emptied && !RemoveDirectoryW(path.c_str()))
        return SetWindowsError(error);
    return emptied;
}

void PrivateFolder::Close()
{
    if (m_handle)
        CloseHandle(static_cast<HANDLE>(m_handle));
    m_handle = nullptr;
}

bool PrivateFolder::IsOpen() const
{
    return m_handle != nullptr;
}

// ---------------------------------------------------------------------------

HeldFile::~HeldFile()
{
    Close();
}

bool HeldFile::Create(const PrivateFolder& folder, const std::wstring& name, std::string& error)
{
    Close();
    if (!folder.IsOpen() || !IsPlainName(name)) {
        error = "not a name inside an open folder";
        return false;
    }
    const std::wstring path = folder.Path() + L"\\" + name;
    // A file left there, or a link planted there, is removed (only that
    // name goes) and the file is made new: nothing is written through a
    // name that another file shares.
    if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        return SetWindowsError(error);
    // Others may read, never write, rename or delete while it is held.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return SetWindowsError(error);
    m_handle = file;
    m_path = path;
    m_sealed = false;
    return true;
}

bool HeldFile::Reopen(const PrivateFolder& folder, const std::wstring& name, std::uint64_t keepBytes,
                      std::string& error)
{
    Close();
    if (!folder.IsOpen() || !IsPlainName(name)) {
        error = "not a name inside an open folder";
        return false;
    }
    const std::wstring path = folder.Path() + L"\\" + name;
    // Never through a link; others may read, never write, rename or delete.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return SetWindowsError(error);
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER keep{};
    keep.QuadPart = static_cast<LONGLONG>(keepBytes);
    const LARGE_INTEGER start{};
    // A second name would let the cut and the writes reach another file.
    if (!IsSingleNamedFile(file, info)) {
        error = "not a plain file with one name";
    } else if (((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow) < keepBytes) {
        error = "the file is shorter than what was kept";
    } else if (!SetFilePointerEx(file, keep, nullptr, FILE_BEGIN) || !SetEndOfFile(file) ||
               !SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
        SetWindowsError(error);
    } else {
        m_handle = file;
        m_path = path;
        m_sealed = false;
        return true;
    }
    CloseHandle(file);
    return false;
}

bool HeldFile::Read(void* buffer, std::size_t length, std::size_t& got, std::string& error)
{
    got = 0;
    if (!m_handle) {
        error = "the file is not open";
        return false;
    }
    DWORD read = 0;
    const DWORD chunk = static_cast<DWORD>(length < (1u << 30) ? length : (1u << 30));
    if (!::ReadFile(static_cast<HANDLE>(m_handle), buffer, chunk, &read, nullptr))
        return SetWindowsError(error);
    got = read;
    return true;
}

bool HeldFile::Write(const void* bytes, std::size_t length, std::string& error)
{
    const char* from = static_cast<const char*>(bytes);
    while (length > 0) {
        if (!m_handle || m_sealed) {
            error = "the file is not open for writing";
            return false;
        }
        const DWORD chunk = static_cast<DWORD>(length < (1u << 30) ? length : (1u << 30));
        DWORD written = 0;
        if (!::WriteFile(static_cast<HANDLE>(m_handle), from, chunk, &written, nullptr) || written == 0)
            return SetWindowsError(error);
        from += written;
        length -= written;
    }
    return true;
}

bool HeldFile::Seal(std::string& error)
{
    if (!m_handle) {
        error = "the file is not open";
        return false;
    }
    // A program cannot start from a file someone holds open for writing, and
    // no handle that denies writing can open while one writes: the write
    // handle goes, and a read-only one of the same file takes its place at
    // once (another opener in between makes the reopening fail). The file
    // must be the one written, by its file ID, and have that one name.
    const HANDLE written = static_cast<HANDLE>(m_handle);
    BY_HANDLE_FILE_INFORMATION before{};
    GetFileInformationByHandle(written, &before);
    CloseHandle(written);
    m_handle = nullptr;
    const HANDLE reopened = CreateFileW(m_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (reopened == INVALID_HANDLE_VALUE)
        return SetWindowsError(error);
    BY_HANDLE_FILE_INFORMATION after{};
    if (!IsSingleNamedFile(reopened, after) || after.dwVolumeSerialNumber != before.dwVolumeSerialNumber ||
        after.nFileIndexHigh != before.nFileIndexHigh || after.nFileIndexLow != before.nFileIndexLow) {
        CloseHandle(reopened);
        error = "the file was replaced or has another name";
        return false;
    }
    m_handle = reopened;
    m_sealed = true;
    return true;
}

bool HeldFile::MakeRunnable(std::string& error)
{
    if (!m_handle) {
        error = "the file is not open";
        return false;
    }
    return true;
}

// May be called repeatedly. Null is the only mark for "not open"; m_sealed keeps its value until
// Create or Reopen resets it.
void HeldFile::Close()
{
    if (m_handle)
        CloseHandle(static_cast<HANDLE>(m_handle));
    m_handle = nullptr;
}

bool HeldFile::IsOpen() const
{
    return m_handle != nullptr;
}

bool Process::Start(const HeldFile& program, const std::vector<std::wstring>& arguments,
                    const std::wstring& workingDirectory)
{
    if (!program.IsSealed() || !program.m_handle) {
        m_lastError = "the file is not sealed";
        return false;
    }
    // The held handle keeps the file from being written, renamed or deleted;
    // a name added since the seal would still share its bytes.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!IsSingleNamedFile(static_cast<HANDLE>(program.m_handle), info)) {
        m_lastError = "the file has another name";
        return false;
    }
    return Start(program.m_path, arguments, workingDirectory);
}

} // namespace platform
