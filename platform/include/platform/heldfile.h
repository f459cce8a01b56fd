#pragma once
// A file nobody else can change while this program uses it, in a folder
// only this program's account can write: where the updater keeps a patch
// from the first byte received until the patch program has started.
//
// Windows: the folder gets Administrators as its owner and an explicit,
// protected access list (full control for Administrators and SYSTEM,
// nothing inherited), and is held open so that it cannot be renamed or
// removed; the file is made new (never written through a link planted
// there) and opened so that other handles may read it but never write,
// rename or delete it; a file with more than one link is refused.
// POSIX: the folder has mode 0700 and must belong to this account; it is
// held by a descriptor from its check on, and every step inside it goes
// through that descriptor (a rename of any folder on its path changes
// nothing); the file is created with mode 0700, never follows a link and
// must have exactly one. POSIX has no sharing modes: there the folder alone
// keeps others out.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class Process;

// Makes path (one level; its parent must exist) a folder only this account
// (Windows: Administrators and SYSTEM) can enter and write. An existing
// folder is accepted only when it is a real folder (no link) and, on POSIX,
// this account owns it; its permissions (Windows: its owner too) are then
// set again. False with the reason.
bool MakePrivateFolder(const std::wstring& path, std::string& error);

// Windows: the access list MakePrivateFolder sets, in the system's SDDL
// text ("D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)"), as read back from path; POSIX:
// the mode in octal ("700"). For tests and support; empty with the reason
// in error when it cannot be read.
std::string DescribeFolderAccess(const std::wstring& path, std::string& error);
// Windows: the owner of path in SDDL ("O:BA" for Administrators); POSIX: the
// owner's user id in decimal. For tests and support, like the above.
std::string DescribeFolderOwner(const std::wstring& path, std::string& error);

// Whether a program with raised rights may trust what lies in folder: POSIX,
// as OpenSSH's StrictModes, the folder and every folder above it up to the
// root belong to root or to this account and none can be written by its
// group or by others unless it is sticky; false with the first folder that
// fails and why. Windows: true (there the download folder's own owner and
// access list, and the held handles below, keep others out).
bool IsFolderChainProtected(const std::wstring& folder, std::string& reason);

// A private folder (as MakePrivateFolder makes it), held from its check on.
class PrivateFolder {
public:
    PrivateFolder() = default;
    ~PrivateFolder(); // lets go of the folder, leaves it
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // Makes path or takes up the folder there, and holds it.
    bool Open(const std::wstring& path, std::string& error);
    // The same for name inside parent, reached through the held parent.
    bool OpenChild(const PrivateFolder& parent, const std::wstring& name, std::string& error);

    // The size of the plain file name inside (no link, one name only);
    // false when there is none.
    bool FileSize(const std::wstring& name, std::uint64_t& size) const;
    // Reads the plain file name inside, when it holds at most maxBytes.
    bool ReadFile(const std::wstring& name, std::size_t maxBytes, std::string& bytes, std::string& error) const;
    // Replaces name in one step: a new file beside it renamed over it.
    bool ReplaceFile(const std::wstring& name, const std::string& bytes, std::string& error) const;
    // Removes the file name inside; one that is not there is no failure.
    bool RemoveFile(const std::wstring& name, std::string& error) const;
    // Removes what the folder holds, then the folder itself while it is
    // still the one held, and lets go of it.
    bool RemoveAll(std::string& error);
    void Close();

    bool IsOpen() const;
    // Where the folder was found (for messages, and the Windows calls).
    const std::wstring& Path() const { return m_path; }

private:
    friend class HeldFile;
    std::wstring m_path;
    std::wstring m_name; // in the parent
#ifdef _WIN32
    void* m_handle = nullptr;
#else
    int m_fd = -1;
    int m_parentFd = -1; // -1: opened by its path
#endif
};

class HeldFile {
public:
    HeldFile() = default;
    ~HeldFile(); // closes, leaves the file
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // Creates name in folder anew (removing a file or link of that name
    // first) for writing.
    bool Create(const PrivateFolder& folder, const std::wstring& name, std::string& error);
    // Opens the file this program left as name in folder (a plain file of
    // its own with one name, never through a link) to go on writing it: the
    // file is cut to keepBytes and read from its start (Read) up to there,
    // where writing then goes on. False when it is shorter than keepBytes.
    bool Reopen(const PrivateFolder& folder, const std::wstring& name, std::uint64_t keepBytes,
                std::string& error);
    // Reads on from the current position; got 0 at the end.
    bool Read(void* buffer, std::size_t length, std::size_t& got, std::string& error);
    bool Write(const void* bytes, std::size_t length, std::string& error);
    // Ends the writing: the file stays held for reading only, still denying
    // others to write or delete it (the way a program can be started from
    // it, Process::Start). False when the file is not the one written any
    // more, or has gained another name.
    bool Seal(std::string& error);
    // Lets the sealed file run as a program: POSIX gives its owner read,
    // write and execute permission through the held descriptor; Windows
    // needs nothing.
    bool MakeRunnable(std::string& error);
    // Lets go of the file.
    void Close();

    bool IsOpen() const;
    bool IsSealed() const { return m_sealed; }
    const std::wstring& Path() const { return m_path; }

private:
    friend class Process;
    std::wstring m_path;
    bool m_sealed = false;
#ifdef _WIN32
    void* m_handle = nullptr;
#else
    int m_fd = -1;
    int m_folderFd = -1; // a copy of the folder's, for the reopening
    std::string m_name;
#endif
};

} // namespace platform
