#pragma once
// A file nobody else can change while this program uses it, in a folder
// only this program's account can write: where the updater keeps a patch
// from the first byte received until the patch program has started.
//
// Windows: the folder gets an explicit, protected access list (full control
// for Administrators and SYSTEM, nothing inherited); the file is opened so
// that other handles may read it but never write, rename or delete it.
// POSIX: the folder has mode 0700 and must belong to this account; the file
// is created with mode 0700 and never follows a link. POSIX has no sharing
// modes: there the folder alone keeps others out.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Makes path (one level; its parent must exist) a folder only this account
// (Windows: Administrators and SYSTEM) can enter and write. An existing
// folder is accepted only when it is a real folder (no link) that this
// account owns; its permissions are then set again. False with the reason.
bool MakePrivateFolder(const std::wstring& path, std::string& error);

// Windows: the access list MakePrivateFolder sets, in the system's SDDL
// text ("D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)"), as read back from path; POSIX:
// the mode in octal ("700"). For tests and support; empty with the reason
// in error when it cannot be read.
std::string DescribeFolderAccess(const std::wstring& path, std::string& error);

class HeldFile {
public:
    HeldFile() = default;
    ~HeldFile(); // closes, leaves the file
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // Creates path anew (replacing a file of that name) for writing.
    bool Create(const std::wstring& path, std::string& error);
    // Opens the file this program left at path (a regular file of its own,
    // never through a link) to go on writing it: the file is cut to
    // keepBytes and read from its start (Read) up to there, where writing
    // then goes on. False when it is shorter than keepBytes.
    bool Reopen(const std::wstring& path, std::uint64_t keepBytes, std::string& error);
    // Reads on from the current position; got 0 at the end.
    bool Read(void* buffer, std::size_t length, std::size_t& got, std::string& error);
    bool Write(const void* bytes, std::size_t length, std::string& error);
    // Ends the writing: the file stays held for reading only, still denying
    // others to write or delete it (the way a program can be started from
    // it). False when the file is not the one written any more.
    bool Seal(std::string& error);
    // Lets go of the file.
    void Close();

    bool IsOpen() const;
    bool IsSealed() const { return m_sealed; }
    const std::wstring& Path() const { return m_path; }

private:
    std::wstring m_path;
    bool m_sealed = false;
#ifdef _WIN32
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};

} // namespace platform
