/*
 * Turns the raw callbacks of the DDE library into virtual calls on a server and its single
 * conversation, and sends client transactions the other way. Incoming traffic enters at
 * IPCCallback, which finds the server through the static s_current, packs the arguments into an
 * IPCTransaction and passes it to one step of IPCTransactions. That step copies the payload or
 * reads the strings, calls the matching On... method and turns its answer into a DDE result.
 * Outgoing calls go through Transact, except DoAdvise, which only announces data that a later
 * callback fetches. A server must be constructed, then given its names by Create, before a partner
 * can connect.
 */
#include "launcher/gamelink/ddelayer.h"

#include <cstring>

#include <wx/app.h>

#include "common/logging.h"
#include "platform/system.h"

namespace dde = platform::dde;

IPCServer* IPCActor::s_current = nullptr;

std::function<void(const std::wstring&)> IPCErrorSink;

void InstallIpcErrorLog()
{
    IPCErrorSink = [](const std::wstring& text) {
        VELTRA_LOG_STATUS("ipc_server", "IPCErrorSink", "%s", wxString(text));
    };
}

namespace {



void ReportFailure(dde::Instance instance, const std::wstring& message)
{
    // The code is read from the instance's last error, so this has to run right after the failed
    // call, before another DDE call on that instance. A failed poke with DMLERR_NOTPROCESSED gives
    // "DDE poke request failed: a transaction failed."; an unknown code leaves nothing after the
    // colon.
    const std::wstring text = message + L": " + DDEErrorText(dde::GetLastError(instance));
    if (IPCErrorSink)
        IPCErrorSink(text);
}

std::wstring QueryString(dde::Instance instance, dde::StringHandle handle)
{
    // The first call, without a buffer, only asks for the length, which excludes the terminator.
    // For "game" that is 4, so the buffer gets 5 characters to leave room for the terminator, and
    // the final resize cuts it back to 4 so that comparisons see no trailing null.
    const std::uint32_t length = dde::QueryString(instance, handle, nullptr, 0, dde::CP_WINUNICODE);
    std::wstring text(length + 1, L'\0');
    dde::QueryString(instance, handle, text.data(), length + 1, dde::CP_WINUNICODE);
    text.resize(length);
    return text;
}

dde::StringHandle MakeString(dde::Instance instance, const std::wstring& text)
{
    // Returns 0 after reporting when creation fails. Otherwise the handle is the caller's to free,
    // as Transact, DoAdvise and the server's destructor do; Create keeps its handle on purpose.
    const dde::StringHandle handle = dde::CreateStringHandle(instance, text, dde::CP_WINUNICODE);
    if (!handle)
        ReportFailure(instance, L"Failed to create DDE string");
    return handle;
}

// Copies a transaction's data into the conversation's buffer; the callbacks
// see only the copy. A handle the library passed to the callback stays the
// library's: DDEML frees a poke's data itself once the callback returns, so
// freeing it here as well would free it twice.
void CopyIncoming(std::vector<std::uint8_t>& buffer, dde::DataHandle data)
{
    // Asks for the size first, then copies. The resize also runs for an empty payload, so the
    // buffer never keeps bytes of the previous transaction.
    const std::uint32_t size = dde::GetData(data, nullptr, 0, 0);
    buffer.resize(size);
    if (size > 0)
        dde::GetData(data, buffer.data(), size, 0);
}

// Request replies without an explicit size are sized by their format.
std::size_t SizeByFormat(const void* data, std::uint32_t format)
{
    // The result is in bytes and includes the terminator, so the reply must be null-terminated:
    // "ab" gives 3 here and 6 in the UTF-16 branch below.
    if (format == static_cast<std::uint32_t>(dde::CP_WINANSI))
        return std::strlen(static_cast<const char*>(data)) + 1;
    if (format == static_cast<std::uint32_t>(dde::CP_WINUNICODE)) {
        // UTF-16 units, whatever the width of wchar_t here.
        const auto* unit = static_cast<const std::uint16_t*>(data);
        std::size_t length = 0;
        while (unit[length] != 0)
            ++length;
        return (length + 1) * 2;
    }
    // No length can be derived for other formats, so a handler replying in one of them has to set
    // the size itself.
    return 0;
}

} // namespace

std::wstring DDEErrorText(std::uint32_t code)
{
    // Some texts contain line breaks, so one failure can span several lines in the sink.
    switch (code) {
    case dde::DMLERR_NO_ERROR: return L"no DDE error.";
    case dde::DMLERR_ADVACKTIMEOUT: return L"a request for a synchronous advise transaction has timed out.";
    case dde::DMLERR_BUSY: return L"the response to the transaction caused the DDE_FBUSY bit to be set.";
    case dde::DMLERR_DATAACKTIMEOUT: return L"a request for a synchronous data transaction has timed out.";
    case dde::DMLERR_DLL_NOT_INITIALIZED:
        return L"a DDEML function was called without first calling the DdeInitialize function,\n"
               L"or an invalid instance identifier\nwas passed to a DDEML function.";
    case dde::DMLERR_DLL_USAGE:
        return L"an application initialized as APPCLASS_MONITOR has\nattempted to perform a DDE transaction,\n"
               L"or an application initialized as APPCMD_CLIENTONLY has \nattempted to perform server transactions.";
    case dde::DMLERR_EXECACKTIMEOUT: return L"a request for a synchronous execute transaction has timed out.";
    case dde::DMLERR_INVALIDPARAMETER: return L"a parameter failed to be validated by the DDEML.";
    case dde::DMLERR_LOW_MEMORY: return L"a DDEML application has created a prolonged race condition.";
    case dde::DMLERR_MEMORY_ERROR: return L"a memory allocation failed.";
    case dde::DMLERR_NOTPROCESSED: return L"a transaction failed.";
    case dde::DMLERR_NO_CONV_ESTABLISHED: return L"a client's attempt to establish a conversation has failed.";
    case dde::DMLERR_POKEACKTIMEOUT: return L"a request for a synchronous poke transaction has timed out.";
    case dde::DMLERR_POSTMSG_FAILED: return L"an internal call to the PostMessage function has failed. ";
    case dde::DMLERR_REENTRANCY: return L"reentrancy problem.";
    case dde::DMLERR_SERVER_DIED:
        return L"a server-side transaction was attempted on a conversation\nthat was terminated by the client, "
               L"or the server\nterminated before completing a transaction.";
    case dde::DMLERR_SYS_ERROR: return L"an internal error has occurred in the DDEML.";
    case dde::DMLERR_UNADVACKTIMEOUT: return L"a request to end an advise transaction has timed out.";
    case dde::DMLERR_UNFOUND_QUEUE_ID:
        return L"an invalid transaction identifier was passed to a DDEML function.\n"
               L"Once the application has returned from an XTYP_XACT_COMPLETE callback,\n"
               L"the transaction identifier for that callback is no longer valid.";
    default: return L"";
    }
}

// ---- actor and server ----

IPCActor::~IPCActor()
{
    // Cleared only if it still points here: when a newer server has taken over, deleting the older
    // one must not cut the newer one off from the callback.
    if (IPCActor::s_current == this)
        IPCActor::s_current = nullptr;
    delete m_connection;
    m_connection = nullptr;
    // Comes last because deleting a conversation may still disconnect it and read the last error
    // through this instance.
    if (m_instance)
        dde::Uninitialize(m_instance);
}

IPCServer::IPCServer()
{
    // Set before the library is initialised, so that a callback finds its server from the first
    // moment. A second server takes the callback over from the first, which then receives no more
    // transactions.
    IPCActor::s_current = this;
    dde::Initialize(m_instance, &IPCCallback, dde::APPCLASS_STANDARD);
    // The transport wakes us from its I/O thread; the callbacks then run from
    // the toolkit's event loop on this (the GUI) thread.
    const dde::Instance instance = m_instance;
    // The hook and the queued call capture the instance number by value, not the server, so a call
    // still waiting in the event queue holds no pointer to a deleted object. Without an
    // application object the wake-up is dropped.
    dde::SetWakeHook(instance, [instance] {
        if (wxAppConsole* app = wxAppConsole::GetInstance())
            app->CallAfter([instance] { dde::PumpPending(instance); });
    });
}

IPCServer::~IPCServer()
{
    // The conversation still reaches this server while it is deleted, so it
    // goes while the server is whole rather than in the actor's destructor.
    delete m_connection;
    // Keeps the actor's destructor, which runs next and deletes m_connection too, from deleting it
    // a second time.
    m_connection = nullptr;
    // Empty when Create was not called or returned early, in which case no name was registered and
    // there is none to withdraw.
    if (!m_service.empty()) {
        const dde::StringHandle name = MakeString(m_instance, m_service);
        if (!dde::NameService(m_instance, name, 0, dde::DNS_UNREGISTER))
            ReportFailure(m_instance, L"Failed to unregister DDE server '" + m_service + L"'");
        dde::FreeStringHandle(m_instance, name);
    }
}

bool IPCServer::Create(const std::wstring& service, const std::wstring& topic)
{
    // Returns before the names are stored, so the destructor of such a server does not try to
    // unregister a service.
    if (IPCActor::s_current != this)
        return true;
    // Both names are stored before registration, since a partner can connect as soon as the name
    // is known and TopicMatches then compares with m_topic.
    m_service = service;
    m_topic = topic;
    // The handle stays alive while the name is registered (DDEML needs it);
    // Uninitialize releases it.
    const dde::StringHandle name = MakeString(m_instance, service);
    return dde::NameService(m_instance, name, 0, dde::DNS_REGISTER) != 0;
}

IPCConnection* IPCServer::OnAcceptConnection(const std::wstring&)
{
    // An override may return its own subclass, allocated with new: Connect hands it to the server,
    // which owns it, and OnDisconnect deletes it. Returning null refuses the partner.
    return new IPCConnection;
}

// ---- conversation ----

IPCConnection::~IPCConnection()
{
    // Inside a destructor this runs the base version, even if a subclass overrides Disconnect. It
    // does nothing when the handle is already 0, as after the partner hung up.
    Disconnect();
    // The default OnDisconnect deletes the conversation without telling the
    // server; it must not keep a dangling pointer to it.
    if (m_server && m_server->m_connection == this)
        m_server->m_connection = nullptr;
}

dde::DataHandle IPCConnection::Transact(const std::wstring& item, const void* data, std::size_t size,
                                        std::uint32_t format, std::uint32_t type, const wchar_t* failure)
{
    // A conversation not yet attached to a server has no instance; 0 is passed in its place.
    const dde::Instance instance = m_server ? m_server->GetInstanceId() : 0;
    // An empty item means no item handle at all, which is how DoExecute calls this, since an
    // execute command has no item.
    const dde::StringHandle itemHandle = item.empty() ? 0 : MakeString(instance, item);
    // Synchronous: the calling thread waits up to 5000 ms for the partner. For a request the
    // result is a data handle the caller must free; for the other types it only says whether the
    // transaction succeeded.
    const dde::DataHandle result = dde::ClientTransaction(data, static_cast<std::uint32_t>(size), m_conversation,
                                                          itemHandle, format, type, 5000, nullptr);
    // Reported before the item handle is freed, so that the error read is the transaction's own.
    if (!result)
        ReportFailure(instance, failure);
    if (itemHandle)
        dde::FreeStringHandle(instance, itemHandle);
    return result;
}

const void* IPCConnection::Request(const std::wstring& item, std::size_t* size, std::uint32_t format)
{
    const dde::DataHandle reply = Transact(item, nullptr, 0, format, dde::XTYP_REQUEST, L"DDE data request failed");
    if (!reply) {
        if (size)
            *size = 0;
        return nullptr;
    }
    // The reply is moved into the conversation's buffer so that its handle can be freed at once.
    // The returned pointer aims into that buffer and holds only until the next request or incoming
    // payload overwrites it.
    CopyIncoming(m_buffer, reply);
    dde::FreeDataHandle(reply); // a request's reply belongs to the caller
    if (size)
        *size = m_buffer.size();
    // An empty reply gives null and size 0, so callers cannot tell it from a failed request by the
    // result; only the failure is reported to the sink.
    return m_buffer.empty() ? nullptr : m_buffer.data();
}

bool IPCConnection::StartAdvise(const std::wstring& item)
{
    // Once the loop stands, the partner's data arrives as XTYP_ADVDATA and reaches OnAdvise
    // through IncomingData.
    return Transact(item, nullptr, 0, dde::CF_TEXT, dde::XTYP_ADVSTART,
                    L"Failed to establish an advise loop with DDE server") != 0;
}

bool IPCConnection::StopAdvise(const std::wstring& item)
{
    // Uses the same item and format as StartAdvise, because DDE identifies the loop to end by
    // them.
    return Transact(item, nullptr, 0, dde::CF_TEXT, dde::XTYP_ADVSTOP,
                    L"Failed to terminate the advise loop with DDE server") != 0;
}

bool IPCConnection::Disconnect()
{
    // Makes a repeated call harmless: it returns false without reporting anything.
    if (!m_conversation)
        return false;
    const bool ok = dde::Disconnect(m_conversation);
    if (!ok)
        ReportFailure(m_server ? m_server->GetInstanceId() : 0, L"Failed to disconnect from DDE server gracefully");
    // Forgotten even when the library reports a failure, so the destructor does not try the same
    // handle again.
    m_conversation = 0;
    return ok;
}

bool IPCConnection::OnExecute(const std::wstring&, const void*, std::size_t, std::uint32_t)
{
    // The default handlers from here to OnAdvise decline everything, so a subclass overrides only
    // the transactions it serves. A false here makes the callback return 0, which tells the
    // partner that the command was not processed.
    return false;
}

const void* IPCConnection::OnRequest(const std::wstring&, const std::wstring&, std::size_t* size, std::uint32_t)
{
    if (size)
        *size = 0;
    // Null is what refuses the request; a size of 0 with a non-null pointer would instead have the
    // size worked out from the format.
    return nullptr;
}

bool IPCConnection::OnPoke(const std::wstring&, const std::wstring&, const void*, std::size_t, std::uint32_t)
{
    // Unlike the other handlers, this result does not reach the partner: IncomingData acknowledges
    // every poke.
    return false;
}

bool IPCConnection::OnStartAdvise(const std::wstring&, const std::wstring&)
{
    return false;
}

bool IPCConnection::OnStopAdvise(const std::wstring&, const std::wstring&)
{
    return false;
}

bool IPCConnection::OnAdvise(const std::wstring&, const std::wstring&, const void*, std::size_t, std::uint32_t)
{
    return false;
}

bool IPCConnection::OnDisconnect()
{
    // The destructor clears the server's pointer, which lets the next partner connect. Nothing may
    // touch the object after this call, and an override that keeps the object alive also keeps the
    // server's only place occupied.
    delete this;
    return true;
}

bool IPCConnection::DoExecute(const void* data, std::size_t size, std::uint32_t format)
{
    // Other formats go out byte for byte. Execute transactions carry no format, hence the 0 in
    // both calls.
    if (format != dde::CF_TEXT)
        return Transact(L"", data, size, 0, dde::XTYP_EXECUTE, L"DDE execute request failed") != 0;
    // ANSI text goes out as UTF-16 in a buffer of `size` characters.
    const char* text = static_cast<const char*>(data);
    // The input need not be null-terminated: reading stops at the first null or after `size`
    // bytes. A double-byte character becomes one unit, so the text can be shorter than the buffer,
    // and the rest stays zero. "ab" with size 3 is sent as 'a', 'b', 0, which is 6 bytes.
    std::wstring wide;
    platform::Cp932ToWide(std::string(text, strnlen(text, size)), wide);
    std::vector<std::uint16_t> units(size, 0);
    for (std::size_t i = 0; i < wide.size() && i < size; ++i)
        units[i] = static_cast<std::uint16_t>(wide[i] > 0xFFFF ? 0xFFFD : wide[i]);
    // The length is in bytes, two for each unit, and counts the zero padding as well.
    return Transact(L"", units.data(), size * 2, 0, dde::XTYP_EXECUTE, L"DDE execute request failed") != 0;
}

bool IPCConnection::DoPoke(const std::wstring& item, const void* data, std::size_t size, std::uint32_t format)
{
    return Transact(item, data, size, format, dde::XTYP_POKE, L"DDE poke request failed") != 0;
}

bool IPCConnection::DoAdvise(const std::wstring& item, const void* data, std::size_t size, std::uint32_t format)
{
    const dde::Instance instance = m_server ? m_server->GetInstanceId() : 0;
    // Stored before PostAdvise because the library may ask for the data, through AdviseRequest,
    // while that call is still running. Only the pointer is kept, and a second DoAdvise before the
    // fetch replaces the first one's data.
    m_adviseData = data;
    m_adviseSize = size;
    m_adviseFormat = format;
    const dde::StringHandle itemHandle = MakeString(instance, item);
    // The topic was copied from the server in Connect, so it names the same topic on which the
    // partner started its loop.
    const dde::StringHandle topicHandle = MakeString(instance, m_topic);
    const bool ok = dde::PostAdvise(instance, topicHandle, itemHandle);
    if (!ok)
        ReportFailure(instance, L"Failed to send DDE advise notification");
    dde::FreeStringHandle(instance, itemHandle);
    dde::FreeStringHandle(instance, topicHandle);
    return ok;
}

// ---- the callback ----

// One transaction as the callback received it, for the current server.
struct IPCTransaction {
    // Lives only for the duration of one callback, so a reference to the server is enough.
    IPCServer& actor;
    std::uint32_t type;
    std::uint32_t format;
    dde::ConversationHandle conversation;
    dde::StringHandle hsz1; // the topic
    dde::StringHandle hsz2; // the item
    dde::DataHandle data;
};

// The callback's steps, one per kind of transaction; each answers as the
// DDE library expects (0 refuses).
class IPCTransactions {
public:
    static bool TopicMatches(const IPCTransaction& t)
    {
        // Compares the names as text through the library's SameName rather than comparing handles.
        return dde::SameName(QueryString(t.actor.m_instance, t.hsz1), t.actor.m_topic);
    }

    // The one conversation of the server's topic is accepted.
    static dde::DataHandle Connect(const IPCTransaction& t)
    {
        IPCServer& actor = t.actor;
        // A second partner is turned away until the first conversation has been deleted and
        // m_connection is null again.
        if (actor.m_connection || !TopicMatches(t))
            return 0;
        IPCConnection* accepted = actor.OnAcceptConnection(actor.m_topic);
        if (!accepted)
            return 0;
        // The conversation has no handle yet; it arrives with XTYP_CONNECT_CONFIRM. Until then
        // m_conversation is 0, and client calls have no partner to go to.
        actor.m_connection = accepted;
        accepted->m_topic = actor.m_topic;
        accepted->m_server = &actor;
        return 1;
    }

    static dde::DataHandle ConfirmConnect(const IPCTransaction& t)
    {
        IPCConnection* connection = t.actor.m_connection;
        if (!connection || !TopicMatches(t))
            return 0;
        connection->m_conversation = t.conversation;
        return 1;
    }

    static dde::DataHandle Disconnect(const IPCTransaction& t)
    {
        IPCConnection* connection = t.actor.m_connection;
        // A disconnect for a different handle must not delete the current conversation.
        if (!connection || connection->m_conversation != t.conversation)
            return 0;
        // The partner has ended the conversation already: the handle is dead,
        // and disconnecting it again when the object goes would only report
        // a failure that is none.
        connection->m_conversation = 0;
        // With the default handler the object is gone after this line, so only the constant is
        // returned.
        connection->OnDisconnect();
        return 1;
    }

    static dde::DataHandle Execute(const IPCTransaction& t)
    {
        IPCConnection* connection = t.actor.m_connection;
        if (!connection)
            return 0;
        CopyIncoming(connection->m_buffer, t.data);
        const auto& buffer = connection->m_buffer;
        // The format is fixed because an execute command arrives without one; the handler is told
        // to read UTF-16, the form in which DoExecute sends text. The size is in bytes.
        const bool handled = connection->OnExecute(connection->m_topic, buffer.data(), buffer.size(),
                                                   dde::CF_UNICODETEXT);
        return handled ? dde::DDE_FACK : 0;
    }

    // A poke, or the data of an advise loop this side started.
    static dde::DataHandle IncomingData(const IPCTransaction& t)
    {
        IPCConnection* connection = t.actor.m_connection;
        if (!connection)
            return 0;
        const dde::Instance instance = t.actor.m_instance;
        const std::wstring topic = QueryString(instance, t.hsz1);
        const std::wstring item = QueryString(instance, t.hsz2);
        // The handler's pointer aims into this buffer, so a handler that calls Request on the same
        // conversation overwrites the data it is reading. For an empty payload the size is 0 and
        // the pointer may be null.
        CopyIncoming(connection->m_buffer, t.data);
        const auto& buffer = connection->m_buffer;
        if (t.type == dde::XTYP_POKE) {
            // Acknowledged whatever the handler says: the game only needs to
            // know that the launcher got it.
            connection->OnPoke(topic, item, buffer.data(), buffer.size(), t.format);
            return dde::DDE_FACK;
        }
        return connection->OnAdvise(topic, item, buffer.data(), buffer.size(), t.format) ? dde::DDE_FACK : 0;
    }

    static dde::DataHandle Request(const IPCTransaction& t)
    {
        IPCConnection* connection = t.actor.m_connection;
        if (!connection)
            return 0;
        const dde::Instance instance = t.actor.m_instance;
        // Starts at 0 so that a handler which leaves it alone gets the size worked out from the
        // format below.
        std::size_t size = 0;
        const void* reply = connection->OnRequest(QueryString(instance, t.hsz1), QueryString(instance, t.hsz2),
                                                  &size, t.format);
        if (!reply)
            return 0;
        if (size == 0)
            size = SizeByFormat(reply, t.format);
        return dde::CreateDataHandle(instance, reply, static_cast<std::uint32_t>(size), 0, t.hsz2, t.format, 0);
    }

    // The partner starts or stops an advise loop.
    static dde::DataHandle AdviseLoop(const IPCTransaction& t)
    {
        IPCConnection* connection = t.actor.m_connection;
        if (!connection || !TopicMatches(t))
            return 0;
        const std::wstring topic = QueryString(t.actor.m_instance, t.hsz1);
        const std::wstring item = QueryString(t.actor.m_instance, t.hsz2);
        // Both types share this path and differ only in the handler asked; the default handlers
        // return false, so a plain IPCConnection accepts no loops.
        const bool ok = t.type == dde::XTYP_ADVSTART ? connection->OnStartAdvise(topic, item)
                                                      : connection->OnStopAdvise(topic, item);
        return ok ? 1 : 0;
    }

    // The data of the last DoAdvise, fetched once.
    static dde::DataHandle AdviseRequest(const IPCTransaction& t)
    {
        IPCConnection* connection = t.actor.m_connection;
        if (!connection || !connection->m_adviseData)
            return 0;
        // Uses the size and format given to DoAdvise, not the format in the transaction.
        const dde::DataHandle handle = dde::CreateDataHandle(t.actor.m_instance, connection->m_adviseData,
                                                             static_cast<std::uint32_t>(connection->m_adviseSize),
                                                             0, t.hsz2, connection->m_adviseFormat, 0);
        // Marks the data as fetched: a further XTYP_ADVREQ is refused until DoAdvise supplies new
        // data, and the old pointer, whose memory the caller may since have released, is not read
        // again.
        connection->m_adviseData = nullptr;
        return handle;
    }
};

dde::DataHandle IPCCallback(std::uint32_t type, std::uint32_t format, dde::ConversationHandle conversation,
                            dde::StringHandle hsz1, dde::StringHandle hsz2, dde::DataHandle data,
                            std::uintptr_t, std::uintptr_t)
{
    // Null before the first server exists and after the current one is destroyed; every
    // transaction is then refused.
    IPCServer* actor = IPCActor::s_current;
    if (!actor)
        return 0;
    const IPCTransaction transaction{*actor, type, format, conversation, hsz1, hsz2, data};
    switch (type) {
    case dde::XTYP_CONNECT:
        return IPCTransactions::Connect(transaction);
    case dde::XTYP_CONNECT_CONFIRM:
        return IPCTransactions::ConfirmConnect(transaction);
    case dde::XTYP_DISCONNECT:
        return IPCTransactions::Disconnect(transaction);
    case dde::XTYP_EXECUTE:
        return IPCTransactions::Execute(transaction);
    case dde::XTYP_POKE:
    case dde::XTYP_ADVDATA:
        return IPCTransactions::IncomingData(transaction);
    case dde::XTYP_REQUEST:
        return IPCTransactions::Request(transaction);
    case dde::XTYP_ADVSTART:
    case dde::XTYP_ADVSTOP:
        return IPCTransactions::AdviseLoop(transaction);
    case dde::XTYP_ADVREQ:
        return IPCTransactions::AdviseRequest(transaction);
    default:
        // Transaction types the layer does not handle, such as notices that a service was
        // registered, get 0 and have no effect.
        return 0;
    }
}
