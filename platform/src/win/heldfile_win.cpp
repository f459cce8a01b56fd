// Private folders and held files on Windows.

#include "platform/heldfile.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "win_error.h"

namespace platform {

namespace {

// Full control for Administrators and SYSTEM, inherited by what is made
// inside; "P": nothing inherited from the parent.
constexpr const wchar_t* kPrivateFolderAccess = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

// Owns the descriptor built from kPrivateFolderAccess, which Windows allocates and LocalFree must
// release; a copy would free it twice.
class LocalSecurityDescriptor {
public:
    LocalSecurityDescriptor()
    {
        m_ok = ConvertStringSecurityDescriptorToSecurityDescriptorW(kPrivateFolderAccess, SDDL_REVISION_1,
                                                                   &m_descriptor, nullptr) != FALSE;
        // Kept at once, because later system calls may overwrite the thread's last error before
        // Failure() is asked.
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

// The attributes are those of the path itself, not of a link's target, so a junction or symbolic
// link to a folder shows the reparse bit and is turned down. A missing path gives false too.
bool IsRealFolder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

} // namespace

// Succeeds for a new folder and for one that already exists, and both end with the same access
// list. Only the last part of the path is created; its parent must exist.
bool MakePrivateFolder(const std::wstring& path, std::string& error)
{
    LocalSecurityDescriptor descriptor;
    if (!descriptor.Ok()) {
        error = win::ErrorText(descriptor.Failure());
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.Get(), FALSE};
    // The access list is given at creation, so the folder never exists with the parent's inherited
    // rights.
    if (CreateDirectoryW(path.c_str(), &attributes))
        return true;
    const DWORD failure = GetLastError();
    if (failure != ERROR_ALREADY_EXISTS) {
        error = win::ErrorText(failure);
        return false;
    }
    // ERROR_ALREADY_EXISTS is also the answer when a file or a link has the name.
    if (!IsRealFolder(path)) {
        error = "not a folder, or a link";
        return false;
    }
    // A folder made earlier (or planted): its access list is set again.
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    // dacl points into the descriptor's own memory: it is not freed separately and is valid only
    // while descriptor lives.
    GetSecurityDescriptorDacl(descriptor.Get(), &present, &dacl, &defaulted);
    // The PROTECTED flag stops inheritance from the parent, as "P" does for a new folder. Owner
    // and group stay as they are. The error code is the return value, not GetLastError.
    const DWORD result = SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                               nullptr, nullptr, dacl, nullptr);
    if (result != ERROR_SUCCESS) {
        error = win::ErrorText(result);
        return false;
    }
    return true;
}

// Returns the access list in the notation of kPrivateFolderAccess. An empty result means failure,
// with the reason in error.
std::string DescribeFolderAccess(const std::wstring& path, std::string& error)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD result = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                               nullptr, nullptr, nullptr, &descriptor);
    if (result != ERROR_SUCCESS) {
        error = win::ErrorText(result);
        return std::string();
    }
    wchar_t* text = nullptr;
    std::string described;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &text, nullptr)) {
        described = WideToUtf8(text);
        LocalFree(text);
    } else {
        // Read before LocalFree below can change the last error.
        error = win::ErrorText(GetLastError());
    }
    LocalFree(descriptor);
    return described;
}

HeldFile::~HeldFile()
{
    Close();
}

bool HeldFile::Create(const std::wstring& path, std::string& error)
{
    // Closed first because our own handle would block a second opening of the same path for
    // writing. The earlier file is therefore let go even if this creation fails.
    Close();
    // Others may read, never write, rename or delete while it is held.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = win::ErrorText(GetLastError());
        return false;
    }
    m_handle = file;
    m_path = path;
    m_sealed = false;
    return true;
}

// Keeps the first keepBytes of an existing file, cuts off the rest and leaves the position at the
// start. With 1000 bytes and keepBytes 600, the pointer goes to 600, SetEndOfFile drops 400 bytes,
// and the pointer returns to 0. A caller that reads those 600 bytes then writes on from there.
bool HeldFile::Reopen(const std::wstring& path, std::uint64_t keepBytes, std::string& error)
{
    Close();
    // Never through a link; others may read, never write, rename or delete.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = win::ErrorText(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER keep{};
    keep.QuadPart = static_cast<LONGLONG>(keepBytes);
    const LARGE_INTEGER start{};
    // Asked of the open handle, so the answer is about the very file that would be cut. The size
    // test must precede the cut: SetEndOfFile past the end would lengthen the file instead.
    if (!GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        error = "not a plain file";
    } else if (((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow) < keepBytes) {
        error = "the file is shorter than what was kept";
    } else if (!SetFilePointerEx(file, keep, nullptr, FILE_BEGIN) || !SetEndOfFile(file) ||
               !SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
        error = win::ErrorText(GetLastError());
    } else {
        // The handle is stored only once every step has worked; the other branches fall through to
        // CloseHandle and leave the object closed.
        m_handle = file;
        m_path = path;
        m_sealed = false;
        return true;
    }
    CloseHandle(file);
    return false;
}

// Makes one read, so got may be less than length and callers have to loop. True with got 0 for a
// nonzero length means the end of the file. Works on a sealed file too.
bool HeldFile::Read(void* buffer, std::size_t length, std::size_t& got, std::string& error)
{
    got = 0;
    if (!m_handle) {
        error = "the file is not open";
        return false;
    }
    DWORD read = 0;
    // ReadFile takes a 32-bit count. Without the limit a length of 4 GiB would be cast to 0 and
    // look like the end of the file.
    const DWORD chunk = static_cast<DWORD>(length < (1u << 30) ? length : (1u << 30));
    if (!ReadFile(static_cast<HANDLE>(m_handle), buffer, chunk, &read, nullptr)) {
        error = win::ErrorText(GetLastError());
        return false;
    }
    got = read;
    return true;
}

// Loops until everything is written. After a failure, part of the bytes may already be in the
// file. A length of 0 succeeds even when nothing is open.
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
        // Zero bytes written counts as a failure, otherwise the loop might never end.
        if (!WriteFile(static_cast<HANDLE>(m_handle), from, chunk, &written, nullptr) || written == 0) {
            error = win::ErrorText(GetLastError());
            return false;
        }
        from += written;
        length -= written;
    }
    return true;
}

// Swaps the writing handle for a read-only one. Afterwards Write refuses and Read starts from the
// first byte. If the reopening fails, the object is left closed.
bool HeldFile::Seal(std::string& error)
{
    if (!m_handle) {
        error = "the file is not open";
        return false;
    }
    // A program cannot start from a file someone holds open for writing, and
    // no handle that denies writing can open while one writes: the write
    // handle goes, and a read-only one of the same file takes its place at
    // once (another opener in between makes the reopening fail).
    const HANDLE written = static_cast<HANDLE>(m_handle);
    // The file's identity is taken while the writing handle is still open, for comparison after
    // the reopening.
    BY_HANDLE_FILE_INFORMATION before{};
    GetFileInformationByHandle(written, &before);
    CloseHandle(written);
    // Cleared at once, so that no error return below leaves a closed handle for Close to close
    // again.
    m_handle = nullptr;
    const HANDLE reopened = CreateFileW(m_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (reopened == INVALID_HANDLE_VALUE) {
        error = win::ErrorText(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION after{};
    // The path could name another file by now. Volume serial number and file index together tell
    // whether it is the same one.
    if (!GetFileInformationByHandle(reopened, &after) || after.dwVolumeSerialNumber != before.dwVolumeSerialNumber ||
        after.nFileIndexHigh != before.nFileIndexHigh || after.nFileIndexLow != before.nFileIndexLow) {
        CloseHandle(reopened);
        error = "the file was replaced";
        return false;
    }
    m_handle = reopened;
    m_sealed = true;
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

} // namespace platform
