// The registry on POSIX systems: a folder per key, a file per value.
//
// A value file is
//     "veltra-registry-value 1\n" <type> "\n" <name> "\n" <data>
// where <type> is "text", "number" or "binary", <name> is the value's name as
// written (percent-encoded UTF-8, letter case kept) and <data> is the UTF-8
// text, the number in decimal or the raw bytes. Files are replaced by rename,
// so a reader sees either the old or the new value, whole.

#include "platform/registry.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "filewrite.h"
#include "platform/testoverrides.h"
#include "utf8.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// The newline belongs to the constant, so once it has matched, parsing starts right at the type
// line. Code that needs its length takes sizeof minus one to leave out the terminating NUL.
constexpr char kMagicLine[] = "veltra-registry-value 1\n";
// Encoded names never contain a dot, so a subkey's folder cannot end in this suffix and collide
// with a value file beside it. GetValueNames compares exactly two characters, so a suffix of
// another length needs a change there too.
constexpr char kValueSuffix[] = ".v";

// An unset variable and one set to nothing both come back as an empty string, so callers test only
// for empty.
std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The tests' registry roots; empty in the programs players get.
std::string RootOverride(const char* name)
{
    return HonoursTestOverrides() ? Environment(name) : std::string();
}

// HOME wins over the password database, which is asked for the effective user. The result is empty
// when neither knows a folder.
std::string HomeFolder()
{
    const std::string home = Environment("HOME");
    if (!home.empty())
        return home;
    const passwd* entry = getpwuid(geteuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

// Plain ASCII ranges instead of isalnum keep the process locale from changing which file a name
// maps to.
bool IsSafeNameByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Every byte outside [A-Za-z0-9_-] becomes %XX, so an encoded name never
// holds a separator or a dot and cannot name anything outside its folder.
std::string EncodeName(const std::wstring& name, bool foldCase)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    // The byte must be unsigned: as a negative char, c >> 4 would index before kHex. For example,
    // "é" is the bytes C3 A9 and becomes "%C3%A9".
    for (const unsigned char c : posix::WideToUtf8(name)) {
        if (IsSafeNameByte(c)) {
            // Only ASCII letters are folded, and the hex digits of an escape stay upper case, so
            // "Run" and "run" both give "run".
            encoded += static_cast<char>(foldCase && c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0x0F];
        }
    }
    return encoded;
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reverses EncodeName without case folding: "%41" gives 4 * 16 + 1 = 65, the letter A. The bytes
// are gathered first and converted at the end because one character may span several escapes.
bool DecodeName(const std::string& encoded, std::wstring& name)
{
    std::string bytes;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            bytes += encoded[i];
            continue;
        }
        // An escape needs three characters from i on, so a name cut off as "%4" is refused before
        // anything past its end is read. The subtraction cannot wrap because i is below size().
        if (encoded.size() - i < 3)
            return false;
        const int high = HexDigitValue(encoded[i + 1]);
        const int low = HexDigitValue(encoded[i + 2]);
        if (high < 0 || low < 0)
            return false;
        bytes += static_cast<char>(high * 16 + low);
        // Skips the two digits; the loop's own ++i steps over the percent sign.
        i += 2;
    }
    return posix::Utf8ToWide(bytes, name);
}

// Components are folded, so differently cased spellings of a key reach the same folder: the
// components "Software" and "My App" give "/software/my%20app" below the root. A component ".."
// becomes "%2E%2E" and cannot climb out.
std::string KeyFolder(RegistryRoot root, const std::wstring& subKey)
{
    std::string folder = RegistryRootFolder(root);
    for (const std::wstring& component : SplitRegistrySubKey(subKey))
        folder += '/' + EncodeName(component, true);
    return folder;
}

// The folded name makes value lookup ignore ASCII case. An empty name gives just ".v", which
// GetValueNames accepts as well.
std::string ValueFileName(const std::wstring& name)
{
    return EncodeName(name, true) + kValueSuffix;
}

// These words are written to disk, so changing one makes existing files unreadable. None gives an
// empty word, which TypeFromWord does not map to a stored type.
const char* TypeWord(RegistryValueType type)
{
    switch (type) {
    case RegistryValueType::Text: return "text";
    case RegistryValueType::Number: return "number";
    case RegistryValueType::Binary: return "binary";
    case RegistryValueType::None: break;
    }
    return "";
}

// Compares against TypeWord so that each word is spelled in one place. A new type has to be added
// both to this list and to that switch.
RegistryValueType TypeFromWord(const std::string& word)
{
    for (const RegistryValueType type : {RegistryValueType::Text, RegistryValueType::Number, RegistryValueType::Binary}) {
        if (word == TypeWord(type))
            return type;
    }
    return RegistryValueType::None;
}

// A value as parsed from its file. The data stays in stored form; QueryText and QueryNumber decode
// it after checking the type.
struct StoredValue {
    RegistryValueType type = RegistryValueType::None;
    std::wstring name;
    std::string data;
};

// Takes the next "\n"-terminated line of content from pos.
bool NextLine(const std::string& content, std::size_t& pos, std::string& line)
{
    const std::size_t end = content.find('\n', pos);
    // A line without its newline counts as missing, so a header cut short is refused. In that case
    // pos and line stay unchanged.
    if (end == std::string::npos)
        return false;
    line = content.substr(pos, end - pos);
    pos = end + 1;
    return true;
}

// Reads the header line by line and takes everything after it as data, which may therefore hold
// newlines and NUL bytes. A newline in a name is stored as "%0A" and cannot upset the header.
// After a failure the value may be partly filled and must not be used.
bool ParseValueFile(const std::string& content, StoredValue& value)
{
    const std::size_t magicLength = sizeof kMagicLine - 1;
    // Content shorter than the magic line compares as unequal, so an empty file is refused here
    // without a length check.
    if (content.compare(0, magicLength, kMagicLine) != 0)
        return false;
    std::size_t pos = magicLength;
    std::string typeWord;
    std::string encodedName;
    if (!NextLine(content, pos, typeWord) || !NextLine(content, pos, encodedName))
        return false;
    value.type = TypeFromWord(typeWord);
    if (value.type == RegistryValueType::None || !DecodeName(encodedName, value.name))
        return false;
    value.data = content.substr(pos);
    return true;
}

// Missing files are not an error worth a text; anything else is.
bool LoadValue(RegistryRoot root, const std::wstring& subKey, const std::wstring& name, StoredValue& value,
               std::string& lastError)
{
    const std::string path = KeyFolder(root, subKey) + '/' + ValueFileName(name);
    std::string content;
    int error = 0;
    if (!posix::ReadWholeFile(path, content, error)) {
        lastError = posix::SystemErrorText(error);
        return false;
    }
    if (!ParseValueFile(content, value)) {
        lastError = "damaged registry value file";
        return false;
    }
    return true;
}

// The current user's keys are the user's alone: every folder from the
// root down is 0700, also one an earlier version made 0755. Machine-wide
// keys keep the default modes, everyone reads them.
void MakePrivateFromRoot(RegistryRoot root, const std::string& folder)
{
    const std::string top = RegistryRootFolder(root);
    if (root != RegistryRoot::CurrentUser || folder.compare(0, top.size(), top) != 0)
        return;
    std::string path = top;
    // The first pass checks the root itself, and each later one extends the path to the next
    // slash. With root "/r" and folder "/r/a/b" the passes see "/r", "/r/a" and "/r/a/b".
    std::size_t next = top.size();
    for (;;) {
        struct stat info {};
        // lstat reports a symbolic link as a link, so the mode of a linked folder's target is left
        // alone. Folders of another owner are skipped, and 077 matches if group or others have any
        // permission bit.
        if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
            (info.st_mode & 077) != 0)
            chmod(path.c_str(), 0700);
        if (next >= folder.size())
            return;
        next = folder.find('/', next + 1);
        if (next == std::string::npos)
            next = folder.size();
        path = folder.substr(0, next);
    }
}

bool CreateKeyFolder(RegistryRoot root, const std::string& folder, std::string& lastError)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        lastError = posix::SystemErrorText(error);
        return false;
    }
    if (!fs::is_directory(folder, error)) {
        lastError = posix::SystemErrorText(ENOTDIR);
        return false;
    }
    // StoreValue comes through here too, so existing folders are tightened on every write and not
    // only when they are created.
    MakePrivateFromRoot(root, folder);
    return true;
}

bool StoreValue(RegistryRoot root, const std::wstring& subKey, const std::wstring& name, RegistryValueType type,
                const std::string& data, std::string& lastError)
{
    const std::string folder = KeyFolder(root, subKey);
    if (!CreateKeyFolder(root, folder, lastError))
        return false;
    // The order of these pieces must match what ParseValueFile reads back.
    std::string content = kMagicLine;
    content += TypeWord(type);
    content += '\n';
    // The file name is folded, so the spelling survives only in this line: "Path" is stored in
    // "path.v" with "Path" inside. Setting "PATH" later replaces that same file and its spelling.
    content += EncodeName(name, false);
    content += '\n';
    content += data;
    // Machine-wide values are written by an administrator and read by everyone.
    const mode_t mode = root == RegistryRoot::LocalMachine ? 0644 : 0600;
    return posix::ReplaceFileAtomically(folder, ValueFileName(name), content, mode, lastError);
}

bool ParseNumber(const std::string& text, std::uint32_t& out)
{
    // Ten digits are enough for 4294967295 and far too few to overflow the 64-bit sum. The later
    // range check turns away the rest, such as 4294967296. The output is written only on success.
    if (text.empty() || text.size() > 10)
        return false;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 0xFFFFFFFFull)
        return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

const char kInvalidPathText[] = "invalid registry key path";

} // namespace

std::string RegistryRootFolder(RegistryRoot root)
{
    if (root == RegistryRoot::LocalMachine) {
        const std::string folder = RootOverride("VELTRA_REGISTRY_HKLM");
        return folder.empty() ? "/var/lib/veltra/registry" : folder;
    }
    const std::string folder = RootOverride("VELTRA_REGISTRY_HKCU");
    if (!folder.empty())
        return folder;
    std::string configHome = Environment("XDG_CONFIG_HOME");
    // The base directory rules ignore a relative XDG_CONFIG_HOME.
    if (configHome.empty() || configHome.front() != '/')
        configHome = HomeFolder() + "/.config";
    return configHome + "/veltra/registry";
}

// Touches nothing on disk. A path that does not parse still gives an object, whose methods then
// fail or return nothing because they test m_valid first.
RegistryKey::RegistryKey(const std::wstring& path)
{
    m_valid = ParseRegistryPath(path, m_root, m_subKey);
}

bool RegistryKey::Exists() const
{
    if (!m_valid)
        return false;
    std::error_code error;
    // The error_code overload makes an unreadable path count as absent instead of throwing.
    return fs::is_directory(KeyFolder(m_root, m_subKey), error);
}

bool RegistryKey::Create()
{
    if (!m_valid) {
        m_lastError = kInvalidPathText;
        return false;
    }
    return CreateKeyFolder(m_root, KeyFolder(m_root, m_subKey), m_lastError);
}

bool RegistryKey::Delete()
{
    // An empty subkey stands for the root itself, and removing that would wipe every key below it.
    if (!m_valid || m_subKey.empty()) {
        m_lastError = m_valid ? "a registry root cannot be deleted" : kInvalidPathText;
        return false;
    }
    const std::string folder = KeyFolder(m_root, m_subKey);
    std::error_code error;
    // remove_all treats a missing folder as success, so absence has to be detected beforehand.
    if (!fs::is_directory(folder, error)) {
        m_lastError = posix::SystemErrorText(ENOENT);
        return false;
    }
    // Subkeys are nested folders, so they go together with the key's own values.
    fs::remove_all(folder, error);
    if (error) {
        m_lastError = posix::SystemErrorText(error);
        return false;
    }
    return true;
}

// Loads and parses the whole file, so None also covers a value that is missing or damaged.
RegistryValueType RegistryKey::GetValueType(const std::wstring& name) const
{
    StoredValue value;
    if (!m_valid || !LoadValue(m_root, m_subKey, name, value, m_lastError))
        return RegistryValueType::None;
    return value.type;
}

bool RegistryKey::QueryText(const std::wstring& name, std::wstring& out) const
{
    StoredValue value;
    if (!m_valid || !LoadValue(m_root, m_subKey, name, value, m_lastError))
        return false;
    std::wstring text;
    if (value.type != RegistryValueType::Text || !posix::Utf8ToWide(value.data, text)) {
        m_lastError = "the value is not a text";
        return false;
    }
    // Text ends at its first NUL, so stored "abc", NUL, "def" reads as "abc". Without a NUL, find
    // returns npos and substr keeps everything.
    out = text.substr(0, text.find(L'\0'));
    return true;
}

bool RegistryKey::QueryNumber(const std::wstring& name, std::uint32_t& out) const
{
    StoredValue value;
    if (!m_valid || !LoadValue(m_root, m_subKey, name, value, m_lastError))
        return false;
    if (value.type != RegistryValueType::Number || !ParseNumber(value.data, out)) {
        m_lastError = "the value is not a number";
        return false;
    }
    return true;
}

bool RegistryKey::QueryBinary(const std::wstring& name, std::vector<std::uint8_t>& out) const
{
    StoredValue value;
    if (!m_valid || !LoadValue(m_root, m_subKey, name, value, m_lastError))
        return false;
    if (value.type != RegistryValueType::Binary) {
        m_lastError = "the value is not binary";
        return false;
    }
    out.assign(value.data.begin(), value.data.end());
    return true;
}

// StoreValue creates the key's folder when needed, so the setters work without an earlier Create.
bool RegistryKey::SetText(const std::wstring& name, const std::wstring& value)
{
    if (!m_valid) {
        m_lastError = kInvalidPathText;
        return false;
    }
    return StoreValue(m_root, m_subKey, name, RegistryValueType::Text, posix::WideToUtf8(value), m_lastError);
}

bool RegistryKey::SetNumber(const std::wstring& name, std::uint32_t value)
{
    if (!m_valid) {
        m_lastError = kInvalidPathText;
        return false;
    }
    // Decimal text does not depend on byte order, and the largest value has exactly the ten digits
    // ParseNumber allows.
    return StoreValue(m_root, m_subKey, name, RegistryValueType::Number, std::to_string(value), m_lastError);
}

bool RegistryKey::SetBinary(const std::wstring& name, const void* data, std::size_t size)
{
    if (!m_valid) {
        m_lastError = kInvalidPathText;
        return false;
    }
    // Built with an explicit size so that NUL bytes within the data are kept.
    const std::string bytes(static_cast<const char*>(data), size);
    return StoreValue(m_root, m_subKey, name, RegistryValueType::Binary, bytes, m_lastError);
}

bool RegistryKey::DeleteValue(const std::wstring& name)
{
    if (!m_valid) {
        m_lastError = kInvalidPathText;
        return false;
    }
    const std::string folder = KeyFolder(m_root, m_subKey);
    // The name is folded as on storing, so any ASCII casing finds the file. Deleting a value that
    // does not exist fails with the system's error text.
    if (unlink((folder + '/' + ValueFileName(name)).c_str()) != 0) {
        m_lastError = posix::SystemErrorText(errno);
        return false;
    }
    // Removing a file changes the folder's entries, so it is the folder that is synced.
    posix::SyncFolder(folder);
    return true;
}

std::vector<std::wstring> RegistryKey::GetValueNames() const
{
    std::vector<std::wstring> names;
    if (!m_valid)
        return names;
    std::error_code error;
    // increment(error) reports failure without throwing; the names found so far are then returned.
    // Their order is whatever the file system yields.
    for (fs::directory_iterator it(KeyFolder(m_root, m_subKey), error), end; !error && it != end; it.increment(error)) {
        const std::string fileName = it->path().filename().string();
        // Temporary files are left out by their prefix even if their names end in the value
        // suffix.
        const bool isValueFile = fileName.size() >= 2 && fileName.compare(fileName.size() - 2, 2, kValueSuffix) == 0 &&
                                 fileName.rfind(posix::kTempFilePrefix, 0) != 0;
        // A separate error code, so that one entry whose type cannot be read is skipped without
        // ending the loop.
        std::error_code typeError;
        if (!isValueFile || !it->is_regular_file(typeError))
            continue;
        std::string content;
        int readError = 0;
        StoredValue value;
        // The name comes from the file's content because the file name has lost its letter case.
        // Damaged or unreadable files are passed over.
        if (posix::ReadWholeFile(it->path().string(), content, readError) && ParseValueFile(content, value))
            names.push_back(value.name);
    }
    return names;
}

} // namespace platform
