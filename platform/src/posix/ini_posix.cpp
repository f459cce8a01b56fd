// Initialization files on POSIX systems: our own reader and writer with the
// rules of the Windows private-profile functions (see platform/ini.h).
//
// The file is kept as its lines of bytes; only section headers and key lines
// are understood, everything else passes through untouched. Names are
// compared on the code page 932 bytes without decoding them: a single byte
// compares with its ASCII letter case folded, a double-byte character
// exactly (its second byte can look like an ASCII letter or "]", which must
// not be folded or taken for the end of a section name).

#include "platform/ini.h"

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include "filewrite.h"
#include "platform/system.h"
#include "utf8.h"

namespace platform {

namespace {

// Blanks as Windows trims them around names and values; a carriage return
// that ends no line (the last byte of a file, or doubled before a line feed)
// is one of them.
constexpr char kBlanks[] = " \t\v\f\r";
constexpr char kNewFileLineEnding[] = "\r\n";

bool IsCp932LeadByte(unsigned char c)
{
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

unsigned char FoldAscii(unsigned char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// fileName: as the file holds it; wanted: the code page 932 form of a name.
bool SameName(const std::string& fileName, const std::string& wanted)
{
    if (fileName.size() != wanted.size())
        return false;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const auto a = static_cast<unsigned char>(fileName[i]);
        const auto b = static_cast<unsigned char>(wanted[i]);
        if (IsCp932LeadByte(b) && i + 1 < wanted.size()) {
            if (a != b || fileName[i + 1] != wanted[i + 1])
                return false;
            ++i;
        } else if (FoldAscii(a) != FoldAscii(b)) {
            return false;
        }
    }
    return true;
}

// [begin, end) of text without the blanks at either end.
std::pair<std::size_t, std::size_t> TrimBlanks(const std::string& text, std::size_t begin, std::size_t end)
{
    while (begin < end && std::char_traits<char>::find(kBlanks, sizeof kBlanks - 1, text[begin]))
        ++begin;
    while (end > begin && std::char_traits<char>::find(kBlanks, sizeof kBlanks - 1, text[end - 1]))
        --end;
    return {begin, end};
}

bool IsBlankLine(const std::string& text)
{
    const auto range = TrimBlanks(text, 0, text.size());
    return range.first == range.second;
}

enum class LineKind { Other, Section, Key };

struct Line {
    std::string text;   // without the line ending
    std::string ending; // "\r\n", "\n" or "" (the last line of a file without one)
    LineKind kind = LineKind::Other;
    std::string name;   // section or key name, blanks removed
    std::size_t valueBegin = 0, valueEnd = 0;
};

// Finds what a line is. A section header is "[" ... the last "]" of the line;
// a key line has a name before its first "=". Anything else (comments,
// "[" without "]", text without "=", an empty name) is never matched.
void ClassifyLine(Line& line)
{
    const std::string& text = line.text;
    line.kind = LineKind::Other;
    line.name.clear();
    const auto [begin, end] = TrimBlanks(text, 0, text.size());
    if (begin == end)
        return;
    if (text[begin] == '[') {
        std::size_t close = std::string::npos;
        for (std::size_t i = begin + 1; i < end; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (IsCp932LeadByte(c))
                ++i;
            else if (c == ']')
                close = i;
        }
        if (close != std::string::npos) {
            const auto [nameBegin, nameEnd] = TrimBlanks(text, begin + 1, close);
            line.kind = LineKind::Section;
            line.name = text.substr(nameBegin, nameEnd - nameBegin);
            return;
        }
    }
    for (std::size_t i = begin; i < end; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (IsCp932LeadByte(c)) {
            ++i;
        } else if (c == '=') {
            const auto [nameBegin, nameEnd] = TrimBlanks(text, begin, i);
            if (nameBegin == nameEnd)
                return;
            line.kind = LineKind::Key;
            line.name = text.substr(nameBegin, nameEnd - nameBegin);
            const auto value = TrimBlanks(text, i + 1, end);
            line.valueBegin = value.first;
            line.valueEnd = value.second;
            return;
        }
    }
}

// The value's bytes as the Windows functions return them: without quotes
// that enclose it, up to its first zero byte, and no more characters than
// maxChars (so a huge value is never decoded whole).
std::string ValueBytes(const Line& line, std::size_t maxChars)
{
    std::size_t begin = line.valueBegin;
    std::size_t end = line.valueEnd;
    if (end - begin >= 2 && (line.text[begin] == '"' || line.text[begin] == '\'') &&
        line.text[end - 1] == line.text[begin]) {
        ++begin;
        --end;
    }
    std::size_t pos = begin;
    for (std::size_t chars = 0; pos < end && chars < maxChars && line.text[pos] != '\0'; ++chars)
        pos += IsCp932LeadByte(static_cast<unsigned char>(line.text[pos])) && pos + 1 < end ? 2 : 1;
    return line.text.substr(begin, pos - begin);
}

class Document {
public:
    explicit Document(const std::string& content)
    {
        std::size_t pos = 0;
        while (pos < content.size()) {
            const std::size_t newline = content.find('\n', pos);
            Line line;
            if (newline == std::string::npos) {
                line.text = content.substr(pos);
                pos = content.size();
            } else {
                const bool crlf = newline > pos && content[newline - 1] == '\r';
                line.text = content.substr(pos, newline - pos - (crlf ? 1 : 0));
                line.ending = crlf ? "\r\n" : "\n";
                pos = newline + 1;
                if (m_lineEnding.empty())
                    m_lineEnding = line.ending;
            }
            ClassifyLine(line);
            m_lines.push_back(std::move(line));
        }
        if (m_lineEnding.empty())
            m_lineEnding = kNewFileLineEnding;
    }

    // The first key line of that name in the first section of that name.
    const Line* Find(const std::string& section, const std::string& key) const
    {
        const std::size_t index = FindKey(section, key);
        return index == std::string::npos ? nullptr : &m_lines[index];
    }

    void Set(const std::string& section, const std::string& key, const std::string& value)
    {
        const std::size_t keyIndex = FindKey(section, key);
        if (keyIndex != std::string::npos) {
            Line& line = m_lines[keyIndex];
            line.text = line.name + "=" + value;
            ClassifyLine(line);
            return;
        }
        const std::size_t header = FindSection(section);
        if (header == std::string::npos) {
            Insert(m_lines.size(), "[" + section + "]");
            Insert(m_lines.size(), key + "=" + value);
            return;
        }
        // After the section's last line that is not blank, so the blank lines
        // that part it from the next section stay where they are.
        std::size_t last = header;
        for (std::size_t i = header + 1; i < m_lines.size() && m_lines[i].kind != LineKind::Section; ++i) {
            if (!IsBlankLine(m_lines[i].text))
                last = i;
        }
        Insert(last + 1, key + "=" + value);
    }

    std::string Bytes() const
    {
        std::string bytes;
        for (const Line& line : m_lines)
            bytes += line.text + line.ending;
        return bytes;
    }

private:
    std::size_t FindSection(const std::string& section) const
    {
        for (std::size_t i = 0; i < m_lines.size(); ++i) {
            if (m_lines[i].kind == LineKind::Section && SameName(m_lines[i].name, section))
                return i;
        }
        return std::string::npos;
    }

    std::size_t FindKey(const std::string& section, const std::string& key) const
    {
        const std::size_t header = FindSection(section);
        if (header == std::string::npos)
            return std::string::npos;
        for (std::size_t i = header + 1; i < m_lines.size() && m_lines[i].kind != LineKind::Section; ++i) {
            if (m_lines[i].kind == LineKind::Key && SameName(m_lines[i].name, key))
                return i;
        }
        return std::string::npos;
    }

    void Insert(std::size_t index, std::string text)
    {
        // The line before a new one must end, also when it was the file's
        // last line without a line ending.
        if (index > 0 && m_lines[index - 1].ending.empty())
            m_lines[index - 1].ending = m_lineEnding;
        Line line;
        line.text = std::move(text);
        line.ending = m_lineEnding;
        ClassifyLine(line);
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(index), std::move(line));
    }

    std::vector<Line> m_lines;
    std::string m_lineEnding;
};

// The default as GetPrivateProfileStringW returns it: without trailing
// blanks, cut to the buffer.
std::wstring DefaultText(std::wstring text, std::size_t bufferChars)
{
    while (!text.empty() && text.back() == L' ')
        text.pop_back();
    if (text.size() >= bufferChars)
        text.resize(bufferChars > 0 ? bufferChars - 1 : 0);
    return text;
}

// Optional sign, then decimal digits, in 32-bit arithmetic that wraps as the
// Windows function's does.
std::int32_t LeadingInteger(const std::wstring& text)
{
    std::size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == L'+' || text[pos] == L'-'))
        negative = text[pos++] == L'-';
    std::uint32_t value = 0;
    for (; pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9'; ++pos)
        value = value * 10u + static_cast<std::uint32_t>(text[pos] - L'0');
    if (negative)
        value = 0u - value;
    return static_cast<std::int32_t>(value);
}

// Longest decimal text of a 32-bit number with its sign, and room to spare:
// what GetPrivateProfileIntW reads of a value.
constexpr std::size_t kIntegerBufferChars = 30;

} // namespace

struct IniFile::Snapshot {
    explicit Snapshot(const std::string& content) : document(content) {}
    Document document;
};

IniFile::IniFile(const std::wstring& path) : m_path(path)
{
    std::string content;
    int error = 0;
    // A file that cannot be read reads like a missing one: every default.
    if (!posix::ReadWholeFile(posix::WideToUtf8(path), content, error))
        content.clear();
    m_snapshot = std::make_unique<Snapshot>(content);
}

IniFile::~IniFile() = default;

std::wstring IniFile::ReadString(const std::wstring& section, const std::wstring& key,
                                 const std::wstring& defaultValue, std::size_t bufferChars) const
{
    std::string sectionBytes;
    std::string keyBytes;
    // A name code page 932 cannot write cannot be in the file either.
    if (!WideToCp932(section, sectionBytes) || !WideToCp932(key, keyBytes))
        return DefaultText(defaultValue, bufferChars);
    const Line* line = m_snapshot->document.Find(sectionBytes, keyBytes);
    const std::size_t maxChars = bufferChars > 0 ? bufferChars - 1 : 0;
    std::wstring value;
    if (!line || !Cp932ToWide(ValueBytes(*line, maxChars), value))
        return DefaultText(defaultValue, bufferChars);
    return value;
}

std::int32_t IniFile::ReadInt(const std::wstring& section, const std::wstring& key, std::int32_t defaultValue) const
{
    const std::wstring text = ReadString(section, key, std::wstring(), kIntegerBufferChars);
    return text.empty() ? defaultValue : LeadingInteger(text);
}

void IniFile::WriteString(const std::wstring& section, const std::wstring& key, const std::wstring& value)
{
    m_writes.push_back({section, key, value});
}

bool IniFile::Commit()
{
    struct EncodedWrite {
        std::string section, key, value;
    };
    std::vector<EncodedWrite> encoded;
    for (const StagedWrite& write : m_writes) {
        m_lastError = posix::WideToUtf8(CheckIniWrite(write));
        if (!m_lastError.empty())
            return false;
        EncodedWrite bytes;
        if (!WideToCp932(write.section, bytes.section) || !WideToCp932(write.key, bytes.key) ||
            !WideToCp932(write.value, bytes.value)) {
            m_lastError = posix::WideToUtf8(L"code page 932 has no form for the text of [" + write.section + L"] " +
                                            write.key);
            return false;
        }
        encoded.push_back(std::move(bytes));
    }

    // The writes go onto the file as it is now, so nothing another program
    // wrote since this object was made is lost.
    const std::string path = posix::WideToUtf8(m_path);
    std::string content;
    int error = 0;
    if (!posix::ReadWholeFile(path, content, error) && error != ENOENT) {
        // Replacing a file we cannot read would lose what it holds.
        m_lastError = posix::SystemErrorText(error);
        return false;
    }
    Document document(content);
    for (const EncodedWrite& write : encoded)
        document.Set(write.section, write.key, write.value);

    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
    // An existing file keeps its permissions; a new one is the user's and
    // readable by others, as files the user makes are.
    struct stat status {};
    const mode_t mode = stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0644;
    if (!posix::ReplaceFileAtomically(folder, fileName, document.Bytes(), mode, m_lastError))
        return false;
    m_writes.clear();
    m_lastError.clear();
    return true;
}

} // namespace platform
