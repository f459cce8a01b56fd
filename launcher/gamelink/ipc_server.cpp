#include "launcher/gamelink/ipc_server.h"

#include <algorithm>
#include <cstring>

#include <wx/base64.h>

#include "common/logging.h"
#include "platform/system.h"

namespace dde = platform::dde;

namespace {
const char* const kIpcServerUnit = "ipc_server";
}

const wchar_t* const kAchievementItem = L"Achievement";
const wchar_t* const kDungeonResultItem = L"DungeonResult";
const wchar_t* const kAchievementCategory = L"Achivement";
const wchar_t* const kDungeonResultCategory = L"DungeonResult";

// ---- payload decoding ----

bool DecodeGamePayload(const void* data, std::size_t size, std::uint32_t format, wxMemoryBuffer& out)
{
    std::wstring text;
    if (format == dde::CF_TEXT) {
        const char* bytes = static_cast<const char*>(data);
        // The text ends at the first zero byte or after size bytes, so a missing terminator is
        // allowed. With size 0 the data pointer is not read.
        const std::string ansi(bytes, size ? strnlen(bytes, size) : 0);
        if (!platform::Cp932ToWide(ansi, text)) {
            // Not valid code page 932: no Base64 text can hide in the broken
            // characters, so only the plain ASCII bytes are worth keeping.
            text.clear();
            for (unsigned char c : ansi)
                text += c < 0x80 ? wchar_t(c) : L'_';
        }
    } else if (format == dde::CF_UNICODETEXT) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        // Joins the bytes as little-endian pairs, so 0x51 0x00 becomes "Q" on any platform and at
        // any alignment. An odd last byte is ignored: size 5 reads the pairs at 0 and 2.
        for (std::size_t i = 0; i + 1 < size; i += 2)
            text += static_cast<wchar_t>(bytes[i] | bytes[i + 1] << 8);
    }
    std::string ascii;
    ascii.reserve(text.size());
    for (wchar_t c : text)
        ascii += (c >= 0 && c < 0x80) ? static_cast<char>(c) : '_';

    // Relaxed: skips line breaks, blanks and the "_" stand-ins; a dangling
    // final character still fails.
    const std::size_t room = std::max(size, wxBase64DecodedSize(ascii.size())) + 3;
    wxMemoryBuffer decoded(room);
    // Empty text skips the decoder and counts as a length of 0, not as a failure.
    const std::size_t length = ascii.empty() ? 0
        : wxBase64Decode(decoded.GetWriteBuf(room), room, ascii.data(), ascii.size(), wxBase64DecodeMode_Relaxed);
    if (length == wxCONV_FAILED)
        return false;
    decoded.SetDataLen(length);
    out = decoded;
    return true;
}

// ---- the game's service ----

namespace {
MyServer* g_server = nullptr;
}

// Made at first use with the default receivers, no handlers and no registered name; Create must
// follow. There is no lock, so use it from the GUI thread only.
MyServer* MyServer::GetInstance()
{
    if (!g_server)
        g_server = new MyServer;
    return g_server;
}

void MyServer::DestroyInstance()
{
    // The global stays set during the deletion, so a disconnect handler that calls GetInstance
    // gets the old server and does not create a new one.
    delete g_server;
    g_server = nullptr;
}

MyServer::MyServer() = default;

MyServer::~MyServer()
{
    // Done here, while the object is still a MyServer, so that the disconnect handlers run for an
    // open conversation. The base destructors then find no conversation left.
    Disconnect();
    m_connectHandlers.clear();
    m_disconnectHandlers.clear();
}

// Handlers add up and run in the order they were added; there is no way to remove one, so what
// they capture must live as long as the server.
void MyServer::AddConnectHandler(Handler handler)
{
    m_connectHandlers.push_back(std::move(handler));
}

void MyServer::AddDisconnectHandler(Handler handler)
{
    m_disconnectHandlers.push_back(std::move(handler));
}

// Replaces the receiver instead of adding one. An empty receiver is allowed and makes the server
// drop the item.
void MyServer::SetAchievementReceiver(ItemReceiver receiver)
{
    m_receiveAchievement = std::move(receiver);
}

void MyServer::SetDungeonResultReceiver(ItemReceiver receiver)
{
    m_addDungeonResult = std::move(receiver);
}

void MyServer::ReceiveAchievement(const wxMemoryBuffer& bytes)
{
    if (m_receiveAchievement)
        m_receiveAchievement(bytes);
}

void MyServer::AddDungeonResult(const wxMemoryBuffer& bytes)
{
    if (m_addDungeonResult)
        m_addDungeonResult(bytes);
}

IPCConnection* MyServer::OnAcceptConnection(const std::wstring& topic)
{
    VELTRA_LOG_STATUS(kIpcServerUnit, "MyServer::OnAcceptConnection", "OnAcceptConnection(\"%s\")", wxString(topic));
    VELTRA_LOG_STATUS(kIpcServerUnit, "MyServer::OnAcceptConnection", "Connection accepted");
    // Runs before the caller has stored the new conversation, so a handler cannot use it yet.
    for (const Handler& handler : m_connectHandlers)
        handler();
    return new MyConnection;
}

void MyServer::Disconnect()
{
    // With no conversation the handlers stay silent, so each conversation is reported as ended
    // once.
    if (!m_connection)
        return;
    delete m_connection;
    // Cleared before the handlers run, so they already see a server without a conversation.
    m_connection = nullptr;
    VELTRA_LOG_STATUS(kIpcServerUnit, "MyServer::Disconnect", "Disconnected client");
    for (const Handler& handler : m_disconnectHandlers)
        handler();
}

// Accepted so that the partner gets its acknowledgement; the command itself is ignored.
bool MyConnection::OnExecute(const std::wstring&, const void*, std::size_t, std::uint32_t)
{
    VELTRA_LOG_STATUS(kIpcServerUnit, "MyConnection::OnExecute", "OnExecute");
    return true;
}

bool MyConnection::OnPoke(const std::wstring&, const std::wstring& item, const void* data, std::size_t size,
                          std::uint32_t format)
{
    VELTRA_LOG_STATUS(kIpcServerUnit, "MyConnection::OnPoke", "OnPoke");
    auto* server = static_cast<MyServer*>(m_server);
    // Item names are DDE names: on Windows an "achievement" poke arrives as
    // "Achievement" whenever the system's atom table knows that spelling, so
    // letter case cannot tell items apart on any platform.
    const bool achievement = dde::SameName(item, kAchievementItem);
    if (!achievement && !dde::SameName(item, kDungeonResultItem))
        return true;
    wxMemoryBuffer bytes;
    if (!DecodeGamePayload(data, size, format, bytes))
        return false;
    if (achievement) {
        server->ReceiveAchievement(bytes);
        VELTRA_LOG_STATUS(kIpcServerUnit, "MyConnection::OnPoke", " ReceiveAchievement");
    } else {
        server->AddDungeonResult(bytes);
        VELTRA_LOG_STATUS(kIpcServerUnit, "MyConnection::OnPoke", " AddDungeonResult");
    }
    return true;
}

// Goes through the server instead of the base version, which would delete the conversation without
// running the disconnect handlers.
bool MyConnection::OnDisconnect()
{
    VELTRA_LOG_STATUS(kIpcServerUnit, "MyConnection::OnDisconnect", "OnDisconnect");
    // Deletes this object: nothing of it may be touched afterwards.
    static_cast<MyServer*>(m_server)->Disconnect();
    return true;
}
