#pragma once
// The launcher's DDE service for the running game (MyServer, MyConnection),
// built on the DDE object layer (launcher/gamelink/ddelayer.h): the game
// connects on "IPC_CONNECTION" and pokes "Achievement" and "DungeonResult",
// which go to the receivers the game session installs.
//
// Threads: the GUI thread only, like the layer.

#include <functional>
#include <string>
#include <vector>

#include <wx/buffer.h>

#include "launcher/gamelink/ddelayer.h"

// Turns a poke's data into the bytes of its Base64 text (CF_TEXT in code
// page 932 or CF_UNICODETEXT; characters outside the Base64 alphabet are
// skipped). False when the text does not decode.
bool DecodeGamePayload(const void* data, std::size_t size, std::uint32_t format, wxMemoryBuffer& out);

// The two items the game pokes, and the pool categories their payloads are
// kept under (the achievement's category is one letter shorter, as the pool
// files have always had it).
extern const wchar_t* const kAchievementItem;   // "Achievement"
extern const wchar_t* const kDungeonResultItem; // "DungeonResult"
extern const wchar_t* const kAchievementCategory;   // "Achivement"
extern const wchar_t* const kDungeonResultCategory; // "DungeonResult"

class MyServer : public IPCServer {
public:
    using Handler = std::function<void()>;
    using ItemReceiver = std::function<void(const wxMemoryBuffer&)>;

    static MyServer* GetInstance();
    static void DestroyInstance();

    IPCConnection* GetConnection() const { return m_connection; }
    void AddConnectHandler(Handler handler);
    void AddDisconnectHandler(Handler handler);

    // Where decoded kAchievementItem and kDungeonResultItem pokes go; the
    // game session installs both, and until then a poke goes nowhere.
    void SetAchievementReceiver(ItemReceiver receiver);
    void SetDungeonResultReceiver(ItemReceiver receiver);
    void ReceiveAchievement(const wxMemoryBuffer& bytes);
    void AddDungeonResult(const wxMemoryBuffer& bytes);

    IPCConnection* OnAcceptConnection(const std::wstring& topic) override;
    // Ends the current conversation, if any, and tells the disconnect handlers.
    void Disconnect();

    ~MyServer() override;

private:
    MyServer();

    std::vector<Handler> m_connectHandlers;
    std::vector<Handler> m_disconnectHandlers;
    ItemReceiver m_receiveAchievement;
    ItemReceiver m_addDungeonResult;
};

class MyConnection : public IPCConnection {
public:
    bool OnExecute(const std::wstring& topic, const void* data, std::size_t size, std::uint32_t format) override;
    bool OnPoke(const std::wstring& topic, const std::wstring& item, const void* data, std::size_t size,
                std::uint32_t format) override;
    bool OnDisconnect() override;
};
