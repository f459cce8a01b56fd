#pragma once
// Dynamic Data Exchange, shaped like the DDE management library (DDEML) of
// user32 so that code above it reads the same on every platform. Each
// function stands for the DDEML function of the same name with the "Dde"
// prefix dropped (Initialize = DdeInitializeW, ClientTransaction =
// DdeClientTransaction, ...), with the same arguments, results and error
// codes. Windows: a thin mapping onto DDEML. POSIX: our own transport over
// Unix-domain sockets in the runtime folder (platform/runtimedir.h).
//
// Contract both backends keep:
// - An instance belongs to the thread that called Initialize (its owner).
//   Every callback of the instance runs on that thread, never during a call
//   from another thread. Windows delivers them from the owner's message
//   loop. POSIX delivers them from PumpPending(), which the owner calls when
//   the wake hook fires (a GUI layer turns the hook into an event for its
//   loop); on Windows SetWakeHook and PumpPending do nothing.
// - Client calls (Connect, ClientTransaction) are synchronous: they block
//   the calling thread until the partner answers or the time-out passes. A
//   server and a client that talk to each other must therefore not share an
//   owner thread.
// - A server has at most the conversations its callback accepts at
//   XTYP_CONNECT; the transport never blocks the owner thread on a peer
//   (POSIX: all socket I/O runs on a background thread, every peer has a
//   handshake time-out, frames are length-prefixed and bounded, and a peer
//   running as another user is refused).
// - Handles are plain numbers; 0 is "none". Data handles given to a callback
//   are freed by the transport after the callback returns (freeing them in
//   the callback is allowed); string handles likewise.
// - Errors: a failing function sets the instance's last error, which
//   GetLastError returns and resets to DMLERR_NO_ERROR.

#include "platform/windowsmacros.h"

#include <cstdint>
#include <functional>
#include <string>

namespace platform::dde {

using Instance = std::uint32_t;            // DWORD idInst
using StringHandle = std::uintptr_t;       // HSZ
using ConversationHandle = std::uintptr_t; // HCONV
using DataHandle = std::uintptr_t;         // HDDEDATA

// The DDE callback (PFNCALLBACK): type, format, conversation, hsz1, hsz2,
// data, dwData1, dwData2. The result is a data handle, a boolean (TRUE = 1)
// or a DDE_F* flag word, depending on the transaction type.
using Callback = DataHandle (*)(std::uint32_t type, std::uint32_t format,
                                ConversationHandle conversation, StringHandle hsz1,
                                StringHandle hsz2, DataHandle data,
                                std::uintptr_t data1, std::uintptr_t data2);

// Transaction types (XTYP_*).
constexpr std::uint32_t XTYP_ERROR = 0x8002;
constexpr std::uint32_t XTYP_ADVDATA = 0x4010;
constexpr std::uint32_t XTYP_ADVREQ = 0x2022;
constexpr std::uint32_t XTYP_ADVSTART = 0x1030;
constexpr std::uint32_t XTYP_ADVSTOP = 0x8040;
constexpr std::uint32_t XTYP_EXECUTE = 0x4050;
constexpr std::uint32_t XTYP_CONNECT = 0x1062;
constexpr std::uint32_t XTYP_CONNECT_CONFIRM = 0x8072;
constexpr std::uint32_t XTYP_XACT_COMPLETE = 0x8080;
constexpr std::uint32_t XTYP_POKE = 0x4090;
constexpr std::uint32_t XTYP_REGISTER = 0x80A2;
constexpr std::uint32_t XTYP_REQUEST = 0x20B0;
constexpr std::uint32_t XTYP_DISCONNECT = 0x80C2;
constexpr std::uint32_t XTYP_UNREGISTER = 0x80D2;
constexpr std::uint32_t XTYP_WILDCONNECT = 0x20E2;
constexpr std::uint32_t XTYP_MASK = 0x00F0;
constexpr std::uint32_t XTYPF_NODATA = 0x0004;
constexpr std::uint32_t XTYPF_ACKREQ = 0x0008;

// Transaction results.
constexpr std::uint32_t DDE_FACK = 0x8000;
constexpr std::uint32_t DDE_FBUSY = 0x4000;
constexpr std::uint32_t DDE_FNOTPROCESSED = 0x0000;

// Clipboard formats and code pages the layer uses.
constexpr std::uint32_t CF_TEXT = 1;
constexpr std::uint32_t CF_UNICODETEXT = 13;
constexpr int CP_WINANSI = 1004;
constexpr int CP_WINUNICODE = 1200;

// Initialize flags (APPCLASS_STANDARD and the filters are all 0 here) and
// NameService commands.
constexpr std::uint32_t APPCLASS_STANDARD = 0;
constexpr std::uint32_t DNS_REGISTER = 0x0001;
constexpr std::uint32_t DNS_UNREGISTER = 0x0002;

// Error codes (DMLERR_*).
constexpr std::uint32_t DMLERR_NO_ERROR = 0;
constexpr std::uint32_t DMLERR_ADVACKTIMEOUT = 0x4000;
constexpr std::uint32_t DMLERR_BUSY = 0x4001;
constexpr std::uint32_t DMLERR_DATAACKTIMEOUT = 0x4002;
constexpr std::uint32_t DMLERR_DLL_NOT_INITIALIZED = 0x4003;
constexpr std::uint32_t DMLERR_DLL_USAGE = 0x4004;
constexpr std::uint32_t DMLERR_EXECACKTIMEOUT = 0x4005;
constexpr std::uint32_t DMLERR_INVALIDPARAMETER = 0x4006;
constexpr std::uint32_t DMLERR_LOW_MEMORY = 0x4007;
constexpr std::uint32_t DMLERR_MEMORY_ERROR = 0x4008;
constexpr std::uint32_t DMLERR_NOTPROCESSED = 0x4009;
constexpr std::uint32_t DMLERR_NO_CONV_ESTABLISHED = 0x400A;
constexpr std::uint32_t DMLERR_POKEACKTIMEOUT = 0x400B;
constexpr std::uint32_t DMLERR_POSTMSG_FAILED = 0x400C;
constexpr std::uint32_t DMLERR_REENTRANCY = 0x400D;
constexpr std::uint32_t DMLERR_SERVER_DIED = 0x400E;
constexpr std::uint32_t DMLERR_SYS_ERROR = 0x400F;
constexpr std::uint32_t DMLERR_UNADVACKTIMEOUT = 0x4010;
constexpr std::uint32_t DMLERR_UNFOUND_QUEUE_ID = 0x4011;

// Whether two DDE names (service, topic, item) are the same name. DDEML's
// string handles are atoms, which the system compares without letter case
// and reports in the spelling it saw first; the POSIX transport's handles do
// the same. DDE names are ASCII, so ASCII letters are what is folded.
inline bool SameName(const std::wstring& a, const std::wstring& b)
{
    auto fold = [](wchar_t c) { return c >= L'a' && c <= L'z' ? wchar_t(c - L'a' + L'A') : c; };
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

// Time a client waits for a partner to accept a conversation (Connect).
constexpr std::uint32_t kConnectTimeoutMs = 5000;

// Instance. Initialize returns DMLERR_NO_ERROR and sets `instance`, or an
// error code. The calling thread becomes the owner.
std::uint32_t Initialize(Instance& instance, Callback callback, std::uint32_t commands);
bool Uninitialize(Instance instance);
std::uint32_t GetLastError(Instance instance);

// String handles.
StringHandle CreateStringHandle(Instance instance, const std::wstring& text, int codePage);
bool FreeStringHandle(Instance instance, StringHandle handle);
bool KeepStringHandle(Instance instance, StringHandle handle);
// Copies up to max - 1 characters and a terminating zero into `buffer`
// and returns the text's length; with a null buffer only returns the
// length. 0 for an unknown handle.
std::uint32_t QueryString(Instance instance, StringHandle handle, wchar_t* buffer,
                          std::uint32_t max, int codePage);

// Servers. DNS_REGISTER makes the service reachable, DNS_UNREGISTER ends
// that (conversations already open go on). Non-zero on success. POSIX: a
// service name held by another live process cannot be registered.
DataHandle NameService(Instance instance, StringHandle service, StringHandle reserved,
                       std::uint32_t command);
// Sends XTYP_ADVREQ to the instance's own callback for each conversation
// with an advise loop on topic and item, and the data it returns to the
// client as XTYP_ADVDATA. Owner thread only.
bool PostAdvise(Instance instance, StringHandle topic, StringHandle item);

// Conversations.
ConversationHandle Connect(Instance instance, StringHandle service, StringHandle topic);
// Ends a conversation from either side; the partner gets XTYP_DISCONNECT,
// the caller does not.
bool Disconnect(ConversationHandle conversation);
// A synchronous client transaction (timeout in ms). For XTYP_REQUEST the
// result is a data handle the caller frees; for the others 1 on DDE_FACK
// and 0 otherwise. `result`, when given, receives the partner's flag word.
DataHandle ClientTransaction(const void* data, std::uint32_t size,
                             ConversationHandle conversation, StringHandle item,
                             std::uint32_t format, std::uint32_t type,
                             std::uint32_t timeoutMs, std::uint32_t* result);

// Data handles.
DataHandle CreateDataHandle(Instance instance, const void* source, std::uint32_t size,
                            std::uint32_t offset, StringHandle item, std::uint32_t format,
                            std::uint32_t commands);
// Copies up to `max` bytes from `offset` into `destination` and returns the
// number copied; with a null destination returns the data's size.
std::uint32_t GetData(DataHandle data, void* destination, std::uint32_t max,
                      std::uint32_t offset);
bool FreeDataHandle(DataHandle data);

// Delivery to the owner thread (POSIX; no-ops on Windows). The hook is
// called from a background thread whenever callbacks start waiting; it must
// only arrange for PumpPending to run soon on the owner thread. PumpPending
// runs every waiting callback and returns how many ran; call it only on the
// owner thread.
using WakeHook = std::function<void()>;
void SetWakeHook(Instance instance, WakeHook hook);
std::size_t PumpPending(Instance instance);

// The operating system's text for the instance's last failure ("" when it
// had none), for logs; GetLastError keeps the DDEML code.
std::string GetLastErrorDetail(Instance instance);

} // namespace platform::dde
