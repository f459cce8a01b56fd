// The registry on Windows: the Win32 registry functions.
//
// HKEY_LOCAL_MACHINE is read and written in its 32-bit view: the game's
// installer is a 32-bit program, so the "Version" and "AppKey" it writes land
// under SOFTWARE\WOW6432Node on 64-bit Windows, and this 64-bit program must
// look where that installer wrote. HKEY_CURRENT_USER\SOFTWARE has one view.
//
// Value types beyond the three the programs write (REG_MULTI_SZ, REG_QWORD,
// REG_NONE, ...) are reported as binary, so they are neither hidden from
// HasValue nor mistaken for text or numbers.

#include "platform/registry.h"

#include <windows.h>

#include "win_error.h"

namespace platform {

namespace {

// Gives each RegistryKey call its own short-lived key handle: the object keeps just the parsed
// root, subkey, validity flag and last error text, and a KeyHandle closes the key on return.
// Queries open the key and copy the data out through ReadValue; the setters go through WriteValue,
// which creates a missing key first. OpenKey, CreateKey and Delete apply the same registry view,
// so what one call writes the next one finds. Win32 codes travel up as LONG and become text in
// m_lastError, which a later success does not clear.
const char kInvalidPathText[] = "invalid registry key path";

HKEY RootHandle(RegistryRoot root)
{
    // These are predefined handles, which need no RegCloseKey, so they are passed on without a
    // KeyHandle.
    return root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// Closes the key when it goes out of scope.
class KeyHandle {
public:
    KeyHandle() = default;
    // A copy would hold the same handle, and the second destructor would close it again.
    KeyHandle(const KeyHandle&) = delete;
    KeyHandle& operator=(const KeyHandle&) = delete;
    ~KeyHandle()
    {
        if (m_key)
            RegCloseKey(m_key);
    }

    // Whatever is written here replaces the held handle without closing it, so use a KeyHandle for
    // one open or create.
    HKEY* Receive() { return &m_key; }
    HKEY Get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

REGSAM ViewOf(RegistryRoot root)
{
    // Zero adds nothing to the access mask and leaves the default view.
    return root == RegistryRoot::LocalMachine ? KEY_WOW64_32KEY : 0;
}

LONG OpenKey(RegistryRoot root, const std::wstring& subKey, REGSAM access, KeyHandle& key)
{
    return RegOpenKeyExW(RootHandle(root), subKey.c_str(), 0, access | ViewOf(root), key.Receive());
}

// RegCreateKeyExW creates every missing key on the way down.
LONG CreateKey(RegistryRoot root, const std::wstring& subKey, REGSAM access, KeyHandle& key)
{
    // An existing key is simply opened, with its values untouched, and the call still succeeds. A
    // non-volatile key survives a restart.
    return RegCreateKeyExW(RootHandle(root), subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           access | ViewOf(root), nullptr,
                           key.Receive(), nullptr);
}

RegistryValueType TypeOf(DWORD type)
{
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        // Expandable text counts as text, but its %NAME% parts are returned as stored, because
        // RegQueryValueExW does not expand them.
        return RegistryValueType::Text;
    case REG_DWORD:
        return RegistryValueType::Number;
    default:
        return RegistryValueType::Binary;
    }
}

// Reads a value's type and data. The value can grow between asking for its
// size and reading it, so the read is repeated until the buffer suffices.
LONG ReadValue(HKEY key, const std::wstring& name, DWORD& type, std::vector<BYTE>& data)
{
    DWORD size = 0;
    // Without a buffer this call only reports the type and the size in bytes.
    LONG result = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
    while (result == ERROR_SUCCESS || result == ERROR_MORE_DATA) {
        data.resize(size);
        DWORD got = size;
        // If a 10-byte value has grown to 14, this fails with ERROR_MORE_DATA and sets got to 14;
        // the next round then reads with a 14-byte buffer.
        result = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.empty() ? nullptr : data.data(), &got);
        if (result == ERROR_SUCCESS) {
            // The value may also have shrunk, so drop the unused tail.
            data.resize(got);
            return ERROR_SUCCESS;
        }
        if (result == ERROR_MORE_DATA)
            size = got;
    }
    return result;
}

// Writing the same name in another letter case would keep the stored name;
// remove the old value first so GetValueNames shows the name last written.
void ForgetNameInOtherCase(HKEY key, const std::wstring& name)
{
    DWORD maxNameLength = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxNameLength, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS)
        return;
    // The reported length leaves out the terminating zero, for which RegEnumValueW needs room.
    std::vector<wchar_t> buffer(maxNameLength + 1);
    for (DWORD index = 0;; ++index) {
        // The call overwrites length with the name's own length, so it must be set back to the
        // full buffer size each round.
        DWORD length = static_cast<DWORD>(buffer.size());
        const LONG result = RegEnumValueW(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
        // Reaching the end and failing are treated alike: the caller still writes the value, at
        // worst under the old spelling.
        if (result != ERROR_SUCCESS)
            return;
        const std::wstring stored(buffer.data(), length);
        // With "version" stored and "Version" being written, the two differ exactly but match when
        // case is ignored, so the old value goes. An identical spelling is left alone and simply
        // overwritten by the write that follows.
        if (stored.size() == name.size() && stored != name &&
            CompareStringOrdinal(stored.c_str(), static_cast<int>(stored.size()), name.c_str(),
                                 static_cast<int>(name.size()), TRUE) == CSTR_EQUAL) {
            RegDeleteValueW(key, stored.c_str());
            // Value names are unique within a key regardless of case, so there is no second match
            // to look for. Stopping also avoids enumerating with indexes the deletion has shifted.
            return;
        }
    }
}

} // namespace

RegistryKey::RegistryKey(const std::wstring& path)
{
    // Nothing is opened here. A path that does not parse is only remembered, and the methods test
    // m_valid before they use m_root or m_subKey.
    m_valid = ParseRegistryPath(path, m_root, m_subKey);
}

bool RegistryKey::Exists() const
{
    if (!m_valid)
        return false;
    KeyHandle key;
    // A key that is there but may not be opened for reading also yields false; m_lastError then
    // holds the system's reason.
    const LONG result = OpenKey(m_root, m_subKey, KEY_QUERY_VALUE, key);
    if (result != ERROR_SUCCESS)
        m_lastError = win::ErrorText(static_cast<DWORD>(result));
    return result == ERROR_SUCCESS;
}

bool RegistryKey::Create()
{
    if (!m_valid) {
        m_lastError = kInvalidPathText;
        return false;
    }
    KeyHandle key;
    const LONG result = CreateKey(m_root, m_subKey, KEY_QUERY_VALUE, key);
    if (result != ERROR_SUCCESS) {
        m_lastError = win::ErrorText(static_cast<DWORD>(result));
        return false;
    }
    return true;
}

bool RegistryKey::Delete()
{
    // An empty subkey means the root itself, and going on would empty the whole root.
    if (!m_valid || m_subKey.empty()) {
        m_lastError = m_valid ? "a registry root cannot be deleted" : kInvalidPathText;
        return false;
    }
    // RegDeleteTreeW has no view of its own: empty the key opened in its view,
    // then remove the key itself in that view.
    KeyHandle key;
    // These are the rights RegDeleteTreeW needs on the key it empties. A missing key fails here,
    // so deleting twice reports an error the second time.
    LONG result = OpenKey(m_root, m_subKey, DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE, key);
    if (result == ERROR_SUCCESS)
        result = RegDeleteTreeW(key.Get(), nullptr);
    if (result == ERROR_SUCCESS)
        result = RegDeleteKeyExW(RootHandle(m_root), m_subKey.c_str(), ViewOf(m_root), 0);
    if (result != ERROR_SUCCESS) {
        m_lastError = win::ErrorText(static_cast<DWORD>(result));
        return false;
    }
    return true;
}

RegistryValueType RegistryKey::GetValueType(const std::wstring& name) const
{
    if (!m_valid)
        return RegistryValueType::None;
    KeyHandle key;
    DWORD type = REG_NONE;
    LONG result = OpenKey(m_root, m_subKey, KEY_QUERY_VALUE, key);
    if (result == ERROR_SUCCESS)
        result = RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type, nullptr, nullptr);
    if (result != ERROR_SUCCESS) {
        m_lastError = win::ErrorText(static_cast<DWORD>(result));
        return RegistryValueType::None;
    }
    // A stored REG_NONE comes out as Binary, so None is left to mean that the type could not be
    // read.
    return TypeOf(type);
}

namespace {

// The data is copied into the caller's vector, so the key can be closed before the data is
// examined. The result is the first error met, from opening or from reading.
LONG ReadValueOfKey(RegistryRoot root, const std::wstring& subKey, const std::wstring& name, DWORD& type,
                    std::vector<BYTE>& data)
{
    KeyHandle key;
    const LONG result = OpenKey(root, subKey, KEY_QUERY_VALUE, key);
    return result == ERROR_SUCCESS ? ReadValue(key.Get(), name, type, data) : result;
}

} // namespace

bool RegistryKey::QueryText(const std::wstring& name, std::wstring& out) const
{
    if (!m_valid) {
        m_lastError = kInvalidPathText;
        return false;
    }
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    const LONG result = ReadValueOfKey(m_root, m_subKey, name, type, data);
    if (result != ERROR_SUCCESS) {
        m_lastError = win::ErrorText(static_cast<DWORD>(result));
        return false;
    }
    if (TypeOf(type) != RegistryValueType::Text) {
        m_lastError = "the value is not a text";
        return false;
    }
    // Stored texts need not end with a zero (nor have an even size).
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    // Seven stored bytes make three characters: six bytes are copied and the odd one is dropped.
    if (!text.empty())
        memcpy(&text[0], data.data(), text.size() * sizeof(wchar_t));
    // Without a zero, find gives npos and the whole text is kept; otherwise it ends at the first
    // zero. As out is assigned only here, a failed query leaves it unchanged.
    out = text.substr(0, text.find(L'\0'));
    return true;
}

bool RegistryKey::QueryNumber(const std::wstring& name, std::uint32_t& out) const
{
    if (!m_valid) {
        m_lastError = kInvalidPathText;
        return false;
    }
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    const LONG result = ReadValueOfKey(m_root, m_subKey, name, type, data);
    if (result != ERROR_SUCCESS) {
        m_lastError = win::ErrorText(static_cast<DWORD>(result));
        return false;
    }
    // The registry does not force REG_DWORD data to be four bytes long, and the memcpy below would
    // read past a shorter buffer.
    if (type != REG_DWORD || data.size() != sizeof(DWORD)) {
        m_lastError = "the value is not a number";
        return false;
    }
    DWORD value = 0;
    memcpy(&value, data.data(), sizeof value);
    out = value;
    return true;
}

bool RegistryKey::QueryBinary(const std::wstring& name, std::vector<std::uint8_t>& out) const
{
    if (!m_valid) {
        m_lastError = kInvalidPathText;
        return false;
    }
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    const LONG result = ReadValueOfKey(m_root, m_subKey, name, type, data);
    if (result != ERROR_SUCCESS) {
        m_lastError = win::ErrorText(static_cast<DWORD>(result));
        return false;
    }
    if (TypeOf(type) != RegistryValueType::Binary) {
        m_lastError = "the value is not binary";
        return false;
    }
    // A value of zero length succeeds and leaves out empty.
    out.assign(data.begin(), data.end());
    return true;
}

namespace {

LONG WriteValue(RegistryRoot root, const std::wstring& subKey, const std::wstring& name, DWORD type,
                const void* data, std::size_t size)
{
    // RegSetValueExW takes a DWORD size, and the cast below would silently cut a larger one.
    if (size > MAXDWORD)
        return ERROR_INVALID_PARAMETER;
    KeyHandle key;
    // KEY_QUERY_VALUE is for the enumeration in ForgetNameInOtherCase, KEY_SET_VALUE for its
    // deletion and for the write itself.
    LONG result = CreateKey(root, subKey, KEY_QUERY_VALUE | KEY_SET_VALUE, key);
    if (result != ERROR_SUCCESS)
        return result;
    ForgetNameInOtherCase(key.Get(), name);
    return RegSetValueExW(key.Get(), name.c_str(), 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size));
}

} // namespace

bool RegistryKey::SetText(const std::wstring& name, const std::wstring& value)
{
    if (!m_valid) {
        m_lastError = kInvalidPathText;
        return false;
    }
    // REG_SZ data carries its terminating zero.
    const LONG result =
        WriteValue(m_root, m_subKey, name, REG_SZ, value.c_str(), (value.size() + 1) * sizeof(wchar_t));
    if (result != ERROR_SUCCESS) {
        m_lastError = win::ErrorText(static_cast<DWORD>(result));
        return false;
    }
    return true;
}

bool RegistryKey::SetNumber(const std::wstring& name, std::uint32_t value)
{
    if (!m_valid) {
        m_lastError = kInvalidPathText;
        return false;
    }
    const DWORD number = value;
    const LONG result = WriteValue(m_root, m_subKey, name, REG_DWORD, &number, sizeof number);
    if (result != ERROR_SUCCESS) {
        m_lastError = win::ErrorText(static_cast<DWORD>(result));
        return false;
    }
    return true;
}

bool RegistryKey::SetBinary(const std::wstring& name, const void* data, std::size_t size)
{
    if (!m_valid) {
        m_lastError = kInvalidPathText;
        return false;
    }
    // With size 0 the pointer is not passed on, and an empty value is stored.
    const LONG result = WriteValue(m_root, m_subKey, name, REG_BINARY, size ? data : nullptr, size);
    if (result != ERROR_SUCCESS) {
        m_lastError = win::ErrorText(static_cast<DWORD>(result));
        return false;
    }
    return true;
}

bool RegistryKey::DeleteValue(const std::wstring& name)
{
    if (!m_valid) {
        m_lastError = kInvalidPathText;
        return false;
    }
    KeyHandle key;
    // Unlike the setters this does not create the key; a missing key or value is reported as a
    // failure.
    LONG result = OpenKey(m_root, m_subKey, KEY_SET_VALUE, key);
    if (result == ERROR_SUCCESS)
        result = RegDeleteValueW(key.Get(), name.c_str());
    if (result != ERROR_SUCCESS) {
        m_lastError = win::ErrorText(static_cast<DWORD>(result));
        return false;
    }
    return true;
}

std::vector<std::wstring> RegistryKey::GetValueNames() const
{
    std::vector<std::wstring> names;
    if (!m_valid)
        return names;
    KeyHandle key;
    DWORD maxNameLength = 0;
    LONG result = OpenKey(m_root, m_subKey, KEY_QUERY_VALUE, key);
    if (result == ERROR_SUCCESS)
        result = RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  &maxNameLength, nullptr, nullptr, nullptr);
    if (result != ERROR_SUCCESS) {
        m_lastError = win::ErrorText(static_cast<DWORD>(result));
        return names;
    }
    std::vector<wchar_t> buffer(maxNameLength + 1);
    // The index moves on only after a name was taken, so a retry with a larger buffer asks for the
    // same value again.
    for (DWORD index = 0;;) {
        DWORD length = static_cast<DWORD>(buffer.size());
        result = RegEnumValueW(key.Get(), index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_MORE_DATA) {
            // A longer name was written since the size was asked for.
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (result != ERROR_SUCCESS)
            break;
        names.emplace_back(buffer.data(), length);
        ++index;
    }
    // Running out of items is the normal end. After another error the names gathered so far are
    // still returned, with the reason in m_lastError.
    if (result != ERROR_NO_MORE_ITEMS)
        m_lastError = win::ErrorText(static_cast<DWORD>(result));
    return names;
}

} // namespace platform
