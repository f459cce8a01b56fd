#pragma once
// Initialization files ("config.ini"), read and written key by key with the
// rules of the Windows private-profile functions.
//
// Windows: GetPrivateProfileStringW, GetPrivateProfileIntW and
// WritePrivateProfileStringW themselves. Elsewhere: our own reader and
// writer, which keep the same observable rules:
// - A file is section header lines ("[Name]") followed by key lines
//   ("Key=Value"). Section and key names match without regard to ASCII
//   letter case; blanks around names and values do not count; a value in
//   matching single or double quotes reads without them. The first section
//   of a name, and in it the first key of a name, is the one read and
//   written.
// - A missing file, section or key reads the default (trailing blanks of
//   the default removed). A text read holds at most bufferChars - 1
//   characters, as from a buffer of that size.
// - ReadInt takes an optional sign and the leading decimal digits of the
//   value ("12abc" is 12, "abc" 0, "-5" -5); an empty or missing value
//   reads the default.
// - A write replaces the value of an existing key in place, or adds the key
//   after the last line of its section, or adds the section with the key at
//   the end of the file. Every other line - comments, blank lines, unknown
//   sections and keys, lines we cannot read - is kept byte for byte, and so
//   are the line endings (new lines take the file's first line ending, CR LF
//   in a new file).
//
// Encoding: the file holds text in the system's ANSI code page, code page 932
// on the systems the game is made for; that is what WritePrivateProfileStringW
// writes into a file without a byte order mark. The POSIX side reads and
// writes code page 932; a value whose bytes are not code page 932 reads as
// missing (its default), and the line stays in the file untouched.
//
// Writes are staged and reach the disk together in Commit: all of them go into
// a temporary file beside the file (a copy of it, or an empty one), which then
// replaces the file by one rename. A failure leaves the file as it was and
// tells why; there is never a half-written file. Reads always see the file,
// never the staged writes: on Windows the file as it is at the read, elsewhere
// as it was when the object was made.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class IniFile {
public:
    // path: an absolute path.
    explicit IniFile(const std::wstring& path);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    std::wstring ReadString(const std::wstring& section, const std::wstring& key, const std::wstring& defaultValue,
                            std::size_t bufferChars) const;
    std::int32_t ReadInt(const std::wstring& section, const std::wstring& key, std::int32_t defaultValue) const;

    // Staged until Commit.
    void WriteString(const std::wstring& section, const std::wstring& key, const std::wstring& value);

    // Writes every staged write at once (see above) and clears them. False,
    // with the reason in LastError(), when the folder is missing or not
    // writable, the disk is full, or a name or value cannot be written: one
    // with a line break or a zero character, a key with "=", a section with
    // "]", or text the file's code page has no form for. The staged writes
    // are kept after a failure.
    bool Commit();

    const std::string& LastError() const { return m_lastError; }
    const std::wstring& Path() const { return m_path; }

    struct StagedWrite {
        std::wstring section;
        std::wstring key;
        std::wstring value;
    };

private:
    struct Snapshot;

    std::wstring m_path;
    std::vector<StagedWrite> m_writes;
    std::unique_ptr<Snapshot> m_snapshot;
    std::string m_lastError;
};

// Why a write of these names and this value cannot go into a file (a line
// break or zero character anywhere, "=" in the key, "]" in the section, an
// empty section or key); empty when it can. Shared by both backends.
std::wstring CheckIniWrite(const IniFile::StagedWrite& write);

} // namespace platform
