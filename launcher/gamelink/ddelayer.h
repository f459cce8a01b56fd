#pragma once
// A small object layer over the DDE functions (IPCActor, IPCServer,
// IPCConnection): one server, one service name and topic, at most one
// conversation, every transaction a virtual callback. The launcher's service
// for the game is built on it (launcher/gamelink/ipc_server.h).
//
// Threads: everything here runs on the thread that constructed the server
// (the GUI thread). The DDE transport calls the layer's callback only from
// there; a server created by the launcher has the toolkit's event loop
// deliver them (see IPCServer's constructor).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/dde.h"

class IPCConnection;
class IPCServer;
// The steps of IPCCallback, one per kind of transaction (ddelayer.cpp).
class IPCTransactions;

// Receives the text of every DDE failure the layer reports; empty unless a
// caller installs one. The launcher installs InstallIpcErrorLog's at start.
extern std::function<void(const std::wstring&)> IPCErrorSink;

// Makes every DDE failure a status-level log record of this unit, so none
// passes silently.
void InstallIpcErrorLog();

// The text of a DDE error code; "" for codes the library does not define.
std::wstring DDEErrorText(std::uint32_t code);

class IPCActor {
public:
    virtual ~IPCActor();

protected:
    platform::dde::Instance m_instance = 0;
    std::wstring m_service;
    std::wstring m_topic;
    IPCConnection* m_connection = nullptr; // owned

    // The process's current server, the one the DDE callback serves (the
    // callback carries no context of its own): set by each new server,
    // cleared by the one it points to when that goes.
    static IPCServer* s_current;

    friend class IPCConnection;
    friend class IPCTransactions;
    friend platform::dde::DataHandle IPCCallback(std::uint32_t, std::uint32_t, platform::dde::ConversationHandle,
                                                 platform::dde::StringHandle, platform::dde::StringHandle,
                                                 platform::dde::DataHandle, std::uintptr_t, std::uintptr_t);
};

class IPCServer : public IPCActor {
public:
    IPCServer();
    ~IPCServer() override;

    // Registers the service name; true without doing anything when another
    // server has become the process's current one since.
    bool Create(const std::wstring& service, const std::wstring& topic);

    virtual IPCConnection* OnAcceptConnection(const std::wstring& topic);

    platform::dde::Instance GetInstanceId() const { return m_instance; }
};

class IPCConnection {
public:
    IPCConnection() = default;
    IPCConnection(const IPCConnection&) = delete;
    IPCConnection& operator=(const IPCConnection&) = delete;
    virtual ~IPCConnection();

    // Client operations on this conversation.
    virtual const void* Request(const std::wstring& item, std::size_t* size, std::uint32_t format);
    virtual bool StartAdvise(const std::wstring& item);
    virtual bool StopAdvise(const std::wstring& item);
    virtual bool Disconnect();

    // Callbacks: the data pointers are valid only until the next transaction.
    virtual bool OnExecute(const std::wstring& topic, const void* data, std::size_t size, std::uint32_t format);
    virtual const void* OnRequest(const std::wstring& topic, const std::wstring& item, std::size_t* size,
                                  std::uint32_t format);
    virtual bool OnPoke(const std::wstring& topic, const std::wstring& item, const void* data,
                        std::size_t size, std::uint32_t format);
    virtual bool OnStartAdvise(const std::wstring& topic, const std::wstring& item);
    virtual bool OnStopAdvise(const std::wstring& topic, const std::wstring& item);
    virtual bool OnAdvise(const std::wstring& topic, const std::wstring& item, const void* data,
                          std::size_t size, std::uint32_t format);
    // Deletes this object.
    virtual bool OnDisconnect();

    virtual bool DoExecute(const void* data, std::size_t size, std::uint32_t format);
    virtual bool DoPoke(const std::wstring& item, const void* data, std::size_t size, std::uint32_t format);
    // The data must stay valid until the transport has fetched it.
    virtual bool DoAdvise(const std::wstring& item, const void* data, std::size_t size, std::uint32_t format);

    platform::dde::ConversationHandle GetHandle() const { return m_conversation; }
    const std::wstring& GetTopic() const { return m_topic; }

protected:
    std::wstring m_topic;
    platform::dde::ConversationHandle m_conversation = 0;
    std::vector<std::uint8_t> m_buffer;
    const void* m_adviseData = nullptr;
    std::size_t m_adviseSize = 0;
    std::uint32_t m_adviseFormat = platform::dde::CF_TEXT;
    IPCServer* m_server = nullptr; // not owned

    friend class IPCTransactions;
    friend class IPCServer;

private:
    // Sends a client transaction; null when it failed (reported as `failure`).
    platform::dde::DataHandle Transact(const std::wstring& item, const void* data, std::size_t size,
                                       std::uint32_t format, std::uint32_t type, const wchar_t* failure);
};

// The layer's DDE callback: routes every transaction to the current server.
platform::dde::DataHandle IPCCallback(std::uint32_t type, std::uint32_t format,
                                      platform::dde::ConversationHandle conversation,
                                      platform::dde::StringHandle hsz1, platform::dde::StringHandle hsz2,
                                      platform::dde::DataHandle data, std::uintptr_t data1,
                                      std::uintptr_t data2);
