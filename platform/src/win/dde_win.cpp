// DDE on Windows: the DDE management library of user32, called one to one.
//
// DDEML calls its callback with the system's calling convention and types;
// ours is a plain function of fixed-size integers. Each instance therefore
// gets one of a fixed set of trampolines, which forwards to the callback the
// instance was initialised with (DDEML's callback does not say which
// instance it serves, so one shared trampoline could not tell).

#include "platform/dde.h"

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include <windows.h>
#include <ddeml.h>

namespace platform::dde {

namespace {

constexpr std::size_t kMaxInstances = 16;

std::array<std::atomic<Callback>, kMaxInstances> g_callbacks{};
std::mutex g_mutex;
std::map<DWORD, std::size_t> g_slotOfInstance;

// Callbacks run on their instance's owner thread; PumpPending counts them.
thread_local std::size_t t_callbacksRun = 0;

template <std::size_t Slot>
HDDEDATA CALLBACK Trampoline(UINT type, UINT format, HCONV conversation, HSZ hsz1, HSZ hsz2, HDDEDATA data,
                             ULONG_PTR data1, ULONG_PTR data2)
{
    const Callback callback = g_callbacks[Slot].load();
    if (!callback)
        return nullptr;
    ++t_callbacksRun;
    const DataHandle result =
        callback(type, format, reinterpret_cast<ConversationHandle>(conversation), reinterpret_cast<StringHandle>(hsz1),
                 reinterpret_cast<StringHandle>(hsz2), reinterpret_cast<DataHandle>(data), data1, data2);
    return reinterpret_cast<HDDEDATA>(result);
}

template <std::size_t... Slots>
constexpr std::array<PFNCALLBACK, sizeof...(Slots)> MakeTrampolines(std::index_sequence<Slots...>)
{
    return {&Trampoline<Slots>...};
}

const std::array<PFNCALLBACK, kMaxInstances> kTrampolines = MakeTrampolines(std::make_index_sequence<kMaxInstances>());

// A free slot, claimed for the callback; kMaxInstances when all are taken.
std::size_t ClaimSlot(Callback callback)
{
    for (std::size_t slot = 0; slot < kMaxInstances; ++slot) {
        Callback expected = nullptr;
        if (g_callbacks[slot].compare_exchange_strong(expected, callback))
            return slot;
    }
    return kMaxInstances;
}

HSZ ToHsz(StringHandle handle)
{
    return reinterpret_cast<HSZ>(handle);
}

HCONV ToHconv(ConversationHandle handle)
{
    return reinterpret_cast<HCONV>(handle);
}

HDDEDATA ToHdata(DataHandle handle)
{
    return reinterpret_cast<HDDEDATA>(handle);
}

} // namespace

std::uint32_t Initialize(Instance& instance, Callback callback, std::uint32_t commands)
{
    if (!callback)
        return DMLERR_INVALIDPARAMETER;
    std::lock_guard guard(g_mutex);
    const std::size_t slot = ClaimSlot(callback);
    if (slot == kMaxInstances)
        return DMLERR_SYS_ERROR;
    DWORD id = 0;
    const UINT result = DdeInitializeW(&id, kTrampolines[slot], commands, 0);
    if (result != DMLERR_NO_ERROR) {
        g_callbacks[slot].store(nullptr);
        return result;
    }
    g_slotOfInstance[id] = slot;
    instance = id;
    return DMLERR_NO_ERROR;
}

bool Uninitialize(Instance instance)
{
    const bool done = DdeUninitialize(instance) != FALSE;
    if (done) {
        std::lock_guard guard(g_mutex);
        const auto found = g_slotOfInstance.find(instance);
        if (found != g_slotOfInstance.end()) {
            g_callbacks[found->second].store(nullptr);
            g_slotOfInstance.erase(found);
        }
    }
    return done;
}

std::uint32_t GetLastError(Instance instance)
{
    return DdeGetLastError(instance);
}

StringHandle CreateStringHandle(Instance instance, const std::wstring& text, int codePage)
{
    return reinterpret_cast<StringHandle>(DdeCreateStringHandleW(instance, text.c_str(), codePage));
}

bool FreeStringHandle(Instance instance, StringHandle handle)
{
    return DdeFreeStringHandle(instance, ToHsz(handle)) != FALSE;
}

bool KeepStringHandle(Instance instance, StringHandle handle)
{
    return DdeKeepStringHandle(instance, ToHsz(handle)) != FALSE;
}

std::uint32_t QueryString(Instance instance, StringHandle handle, wchar_t* buffer, std::uint32_t max, int codePage)
{
    return DdeQueryStringW(instance, ToHsz(handle), buffer, max, codePage);
}

DataHandle NameService(Instance instance, StringHandle service, StringHandle reserved, std::uint32_t command)
{
    return reinterpret_cast<DataHandle>(DdeNameService(instance, ToHsz(service), ToHsz(reserved), command));
}

bool PostAdvise(Instance instance, StringHandle topic, StringHandle item)
{
    return DdePostAdvise(instance, ToHsz(topic), ToHsz(item)) != FALSE;
}

ConversationHandle Connect(Instance instance, StringHandle service, StringHandle topic)
{
    return reinterpret_cast<ConversationHandle>(DdeConnect(instance, ToHsz(service), ToHsz(topic), nullptr));
}

bool Disconnect(ConversationHandle conversation)
{
    return DdeDisconnect(ToHconv(conversation)) != FALSE;
}

DataHandle ClientTransaction(const void* data, std::uint32_t size, ConversationHandle conversation,
                             StringHandle item, std::uint32_t format, std::uint32_t type, std::uint32_t timeoutMs,
                             std::uint32_t* result)
{
    DWORD flags = 0;
    // DDEML only reads the data of a synchronous transaction.
    const HDDEDATA answer =
        DdeClientTransaction(static_cast<LPBYTE>(const_cast<void*>(data)), size, ToHconv(conversation), ToHsz(item),
                             format, type, timeoutMs, &flags);
    if (result)
        *result = flags;
    return reinterpret_cast<DataHandle>(answer);
}

DataHandle CreateDataHandle(Instance instance, const void* source, std::uint32_t size, std::uint32_t offset,
                            StringHandle item, std::uint32_t format, std::uint32_t commands)
{
    return reinterpret_cast<DataHandle>(DdeCreateDataHandle(
        instance, static_cast<LPBYTE>(const_cast<void*>(source)), size, offset, ToHsz(item), format, commands));
}

std::uint32_t GetData(DataHandle data, void* destination, std::uint32_t max, std::uint32_t offset)
{
    return DdeGetData(ToHdata(data), static_cast<LPBYTE>(destination), max, offset);
}

bool FreeDataHandle(DataHandle data)
{
    return DdeFreeDataHandle(ToHdata(data)) != FALSE;
}

void SetWakeHook(Instance, WakeHook)
{
    // DDEML posts to the owner thread's message queue: the thread's message
    // loop is the wake-up.
}

// The owner thread normally runs a message loop that delivers the
// callbacks. A thread without one (a console tool, a test) calls this to
// dispatch what is queued for it, which includes the DDE traffic.
std::size_t PumpPending(Instance)
{
    const std::size_t before = t_callbacksRun;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return t_callbacksRun - before;
}

std::string GetLastErrorDetail(Instance)
{
    // DDEML keeps only its code, and reading it would reset it.
    return std::string();
}

} // namespace platform::dde
