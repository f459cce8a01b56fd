// The POSIX DDE transport's handle table: the process-wide state of every
// instance (ddestate.h) and the string and data handles, with the DDEML
// functions that make, read and free them.

#include "ddestate.h"

#include <algorithm>
#include <cstring>

namespace platform::dde {

namespace detail {

// These objects are allocated and never destroyed, so they can still be used while static objects
// are torn down, as when remaining instances are ended at exit. The helpers in this namespace do
// not lock; their callers hold g_mutex.
std::mutex& g_mutex = *new std::mutex;
std::condition_variable& g_replied = *new std::condition_variable;
std::condition_variable& g_ioEnded = *new std::condition_variable;
std::map<Instance, std::unique_ptr<InstanceState>>& g_instances =
    *new std::map<Instance, std::unique_ptr<InstanceState>>;
std::map<std::uintptr_t, StringEntry>& g_strings = *new std::map<std::uintptr_t, StringEntry>;
std::map<std::uintptr_t, DataEntry>& g_data = *new std::map<std::uintptr_t, DataEntry>;
std::map<ConversationHandle, Conversation>& g_conversations = *new std::map<ConversationHandle, Conversation>;
Instance g_nextInstance = 1;
// String, data and conversation handles draw from this one counter, so a handle of one kind does
// not match an entry of another. It starts above 0, which stands for no handle.
std::uintptr_t g_nextHandle = 0x10001;
std::uint64_t g_nextLink = 1;
std::uint32_t g_nextSeq = 1;

InstanceState* FindInstance(Instance id)
{
    auto it = g_instances.find(id);
    return it == g_instances.end() ? nullptr : it->second.get();
}

// A null state is ignored, so callers may pass on the result of a failed lookup.
void Fail(InstanceState* state, std::uint32_t code, std::string detail)
{
    if (state) {
        state->lastError = code;
        state->lastErrorDetail = std::move(detail);
    }
}

Link* FindLink(InstanceState& state, std::uint64_t id)
{
    auto it = state.links.find(id);
    return it == state.links.end() ? nullptr : it->second.get();
}

// Returns the existing handle with one more reference, or makes a new one. "Progman" followed by
// "PROGMAN" gives the same handle with two references, and the text keeps its first spelling.
StringHandle NewStringHandle(Instance instance, const std::wstring& text)
{
    for (auto& [handle, entry] : g_strings)
        // One handle per name whatever its letter case, like DDEML's atoms.
        if (entry.instance == instance && SameName(entry.text, text)) {
            ++entry.references;
            return handle;
        }
    const StringHandle handle = g_nextHandle++;
    g_strings.emplace(handle, StringEntry{instance, text, 1});
    return handle;
}

// Unknown handles, 0 among them, are ignored. The entry goes with its last reference.
void ReleaseStringHandle(StringHandle handle)
{
    auto it = g_strings.find(handle);
    if (it != g_strings.end() && --it->second.references <= 0)
        g_strings.erase(it);
}

// Returns a copy, which stays usable after the mutex is released.
std::wstring StringOf(StringHandle handle)
{
    auto it = g_strings.find(handle);
    return it == g_strings.end() ? std::wstring() : it->second.text;
}

// Data handles have no reference count: the first erase ends them.
DataHandle NewDataHandle(Instance instance, Bytes bytes, std::uint32_t format)
{
    const DataHandle handle = g_nextHandle++;
    g_data.emplace(handle, DataEntry{instance, std::move(bytes), format});
    return handle;
}

} // namespace detail

using namespace detail;

// ---- strings and data ----

StringHandle CreateStringHandle(Instance instance, const std::wstring& text, int codePage)
{
    std::lock_guard guard(g_mutex);
    InstanceState* state = FindInstance(instance);
    if (!state)
        return 0;
    // The code page is only checked; the text is already wide and is stored as it is.
    if (text.size() > wire::kMaxStringLength || (codePage != CP_WINUNICODE && codePage != CP_WINANSI)) {
        Fail(state, DMLERR_INVALIDPARAMETER);
        return 0;
    }
    return NewStringHandle(instance, text);
}

bool FreeStringHandle(Instance instance, StringHandle handle)
{
    std::lock_guard guard(g_mutex);
    auto it = g_strings.find(handle);
    if (it == g_strings.end() || it->second.instance != instance)
        return false;
    ReleaseStringHandle(handle);
    return true;
}

// Adds a reference that a later FreeStringHandle must give back. It keeps a handle received in a
// callback alive after the job releases its own reference.
bool KeepStringHandle(Instance instance, StringHandle handle)
{
    std::lock_guard guard(g_mutex);
    auto it = g_strings.find(handle);
    if (it == g_strings.end() || it->second.instance != instance)
        return false;
    ++it->second.references;
    return true;
}

// Returns the full length without the terminator even when the copy is cut: "Progman" with max 4
// writes "Pro" and a zero, and returns 7.
std::uint32_t QueryString(Instance instance, StringHandle handle, wchar_t* buffer,
                          std::uint32_t max, int codePage)
{
    std::lock_guard guard(g_mutex);
    auto it = g_strings.find(handle);
    if (it == g_strings.end() || it->second.instance != instance)
        return 0;
    const std::wstring& text = it->second.text;
    if (buffer && max > 0) {
        const std::size_t count = std::min<std::size_t>(text.size(), max - 1);
        std::copy_n(text.begin(), count, buffer);
        buffer[count] = L'\0';
    }
    return static_cast<std::uint32_t>(text.size());
}

DataHandle CreateDataHandle(Instance instance, const void* source, std::uint32_t size,
                            std::uint32_t offset, StringHandle item, std::uint32_t format,
                            std::uint32_t commands)
{
    std::lock_guard guard(g_mutex);
    InstanceState* state = FindInstance(instance);
    if (!state)
        return 0;
    // The offset counts towards the length: size 3 at offset 2 makes 5 bytes, with the source at
    // positions 2 to 4.
    Bytes bytes(std::size_t(offset) + size);
    if (source && size)
        std::memcpy(bytes.data() + offset, source, size);
    return NewDataHandle(instance, std::move(bytes), format);
}

// Without a destination it returns the whole size, whatever the offset. Otherwise it copies what
// is left: of 10 bytes, offset 8 and max 5 give 2.
std::uint32_t GetData(DataHandle data, void* destination, std::uint32_t max, std::uint32_t offset)
{
    std::lock_guard guard(g_mutex);
    auto it = g_data.find(data);
    if (it == g_data.end())
        return 0;
    const Bytes& bytes = it->second.bytes;
    if (!destination)
        return static_cast<std::uint32_t>(bytes.size());
    if (offset >= bytes.size())
        return 0;
    const std::size_t count = std::min<std::size_t>(max, bytes.size() - offset);
    std::memcpy(destination, bytes.data() + offset, count);
    return static_cast<std::uint32_t>(count);
}

// False for a handle that is already gone, such as one a callback returned for a request, which
// RunTransaction frees.
bool FreeDataHandle(DataHandle data)
{
    std::lock_guard guard(g_mutex);
    return g_data.erase(data) > 0;
}

} // namespace platform::dde
